#pragma once

#include "models/instant.h"
#include "models/json.h"

#include <QString>

#include <string>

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
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool operator==(const LastMessage&) const = default;
};

} // namespace tavelin
