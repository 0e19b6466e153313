#pragma once

#include "models/instant.h"
#include "models/json.h"
#include "models/last_message.h"
#include "models/public_user.h"

#include <QString>

#include <string>

#include <cstdint>
#include <optional>

namespace tavelin {

struct ChatModelChanges {
    std::optional<PublicUser> peer;
    std::optional<std::int64_t> unreadCount;
};

// One chat of the chat list.
struct ChatModel {
    QString id;
    QString type; // "direct" or "group"
    QString title = QStringLiteral("Чат");
    std::optional<QString> avatarUrl;
    QString description;
    QString role = QStringLiteral("member"); // also "owner", "admin"
    std::optional<PublicUser> peer;           // the other side of a direct chat
    std::int64_t memberCount = 0;
    std::int64_t unreadCount = 0;
    std::optional<LastMessage> lastMessage;
    Instant createdAt;
    Instant updatedAt;
    std::optional<Instant> archivedAt;
    std::optional<Instant> pinnedAt;

    static ChatModel fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;
    ChatModel copyWith(const ChatModelChanges& changes) const;

    bool operator==(const ChatModel&) const = default;
};

} // namespace tavelin
