#pragma once

#include "models/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tavelin {

// An encrypted message text or call signal, as it travels inside a message's `encryption`
// object. The strings are standard Base64 with padding.
struct E2eePayload {
    std::int64_t keyVersion = 0;
    QString nonce;
    QString ciphertext;
    QString mac;

    // `version` 1 and `algorithm` "aes-256-gcm" first, then the four fields.
    Json toJson() const;
    // Reads keyVersion (integer) and nonce, ciphertext, mac (strings), all required; raises
    // E2eeError for anything else. `version` and `algorithm` are not looked at.
    static E2eePayload fromJson(const Json& json);

    bool operator==(const E2eePayload&) const = default;
};

// An encrypted file: the body (as long as the plain file, tag kept apart) and everything the
// attachment's `encryption` record needs.
struct E2eeFilePayload {
    QByteArray ciphertext;
    std::int64_t keyVersion = 0;
    QString fileId;
    QString nonce;
    QString mac;
    QString metadataNonce;
    QString metadataCiphertext;
    QString metadataMac;
};

namespace e2ee_json {

// Field readers shared by every format here: a missing field or one of the wrong type raises
// E2eeError naming the field.
const Json& field(const Json& object, const char* key);
QString requireString(const Json& object, const char* key);
// An integer, or a number truncated to one (JSON numbers read as integers are truncated);
// out of the 64-bit range raises.
std::int64_t requireInteger(const Json& object, const char* key);
std::int64_t toInteger(const Json& value, const char* key);
void requireObject(const Json& value, const char* what);

} // namespace e2ee_json

} // namespace tavelin
