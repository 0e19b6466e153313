#pragma once

#include "models/attachment_encryption.h"
#include "models/json.h"

#include <QString>

#include <string>

#include <cstdint>
#include <optional>

namespace tavelin {

// A file attached to a message; pictures, videos, voice messages and video notes included.
struct MessageAttachment {
    QString url; // where the (possibly encrypted) bytes are downloaded from
    QString name;
    QString mimeType;
    std::int64_t size = 0; // of the plain file, in bytes
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<AttachmentEncryption> encryption;

    static MessageAttachment fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;
    // The form sent inside a new message. An encrypted attachment hides its real name, type
    // and dimensions here; they travel only inside the encrypted metadata.
    Json toWireJson() const;

    bool operator==(const MessageAttachment&) const = default;
};

} // namespace tavelin
