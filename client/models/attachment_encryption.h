#pragma once

#include "models/json.h"

#include <QString>

#include <string>

#include <cstdint>

namespace tavelin {

// Parameters of an encrypted attachment. The format version and the algorithm are fixed
// (1, "aes-256-gcm"): they are written but never read.
struct AttachmentEncryption {
    std::int64_t keyVersion = 0;
    QString fileId;
    QString nonce;
    QString mac;
    QString metadataNonce;
    QString metadataCiphertext;
    QString metadataMac;

    static AttachmentEncryption fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool operator==(const AttachmentEncryption&) const = default;
};

} // namespace tavelin
