#pragma once

#include "models/instant.h"
#include "models/json.h"

#include <QString>

#include <string>

#include <optional>

namespace tavelin {

struct PublicUserChanges {
    std::optional<bool> online;
    std::optional<bool> isContact;
    std::optional<Instant> lastSeenAt;
};

// A user as others see them: chat peer, contact, group member, search hit, message sender.
struct PublicUser {
    QString id;
    QString username;
    QString displayName;
    std::optional<QString> avatarUrl;
    QString bio;
    bool online = false;
    bool isContact = false;
    bool blocked = false;
    bool isBot = false;
    // Within a group's member list: "owner", "admin", anything else is an ordinary member.
    std::optional<QString> role;
    std::optional<Instant> lastSeenAt;

    static PublicUser fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;
    // Arguments left empty keep the current value, so lastSeenAt cannot be cleared this way.
    PublicUser copyWith(const PublicUserChanges& changes) const;

    // Stand-in for a message sender the service did not describe: only the id is known.
    static PublicUser placeholder(const QString& id);

    bool operator==(const PublicUser&) const = default;
};

} // namespace tavelin
