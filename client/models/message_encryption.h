#pragma once

#include "models/json.h"

#include <QString>

#include <string>

#include <cstdint>

namespace tavelin {

// Parameters of an encrypted message text; the strings are produced and read by the
// encryption service, this record only carries them.
struct MessageEncryption {
    std::int64_t version = 1;
    QString algorithm = QStringLiteral("aes-256-gcm");
    std::int64_t keyVersion = 0;
    QString nonce;
    QString ciphertext;
    QString mac;

    static MessageEncryption fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool operator==(const MessageEncryption&) const = default;
};

} // namespace tavelin
