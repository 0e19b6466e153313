#pragma once

#include "models/instant.h"
#include "models/json.h"

#include <QString>

namespace tavelin {

// The newest message of a chat as the chat list shows it.
struct LastMessage {
    QString id;
    QString senderId;
    QString type; // as ChatMessage::type
    QString text;
    Instant createdAt;
    bool deleted = false;

    static LastMessage fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const LastMessage&) const = default;
};

} // namespace tavelin
