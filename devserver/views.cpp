#include "views.h"

#include "json_helpers.h"

namespace tavelin::devserver {

namespace {
Json optionalTime(const std::optional<std::int64_t>& t)
{
    return t ? Json(isoTime(*t)) : Json(nullptr);
}
Json optionalText(const std::optional<std::string>& t)
{
    return t ? Json(*t) : Json(nullptr);
}
}  // namespace

Json publicUserJson(Service& service, const std::string& viewerId, const std::string& userId,
                    const std::optional<std::string>& role)
{
    Statement q = service.db().query(
        "SELECT u.id, u.username, u.display_name, u.avatar_url, u.bio, u.is_bot, u.last_seen_at, "
        "EXISTS(SELECT 1 FROM contacts c WHERE c.owner_id = ?1 AND c.contact_id = u.id), "
        "EXISTS(SELECT 1 FROM blocks b WHERE b.blocker_id = ?1 AND b.blocked_id = u.id) "
        "FROM users u WHERE u.id = ?2",
        viewerId, userId);
    if (!q.step())
        notFound(texts::userNotFound);
    const std::optional<std::string> username = q.optionalText(1);
    const std::optional<std::string> displayName = q.optionalText(2);
    const bool online = service.isOnline(userId);
    Json user;
    user["id"] = q.text(0);
    user["username"] = username.value_or("");
    user["displayName"] = displayName ? *displayName : username.value_or("");
    user["avatarUrl"] = optionalText(q.optionalText(3));
    user["bio"] = q.text(4);
    user["online"] = online;
    user["isContact"] = q.integer(7) != 0;
    user["blocked"] = q.integer(8) != 0;
    user["isBot"] = q.integer(5) != 0;
    user["role"] = optionalText(role);
    user["lastSeenAt"] = online ? Json(nullptr) : optionalTime(q.optionalInteger(6));
    return user;
}

Json profileJson(Service& service, const std::string& userId)
{
    Statement q = service.db().query(
        "SELECT id, email, username, display_name, avatar_url, bio, created_at FROM users WHERE id = ?", userId);
    if (!q.step())
        notFound(texts::userNotFound);
    Json profile;
    profile["id"] = q.text(0);
    profile["email"] = optionalText(q.optionalText(1));
    profile["username"] = optionalText(q.optionalText(2));
    profile["displayName"] = optionalText(q.optionalText(3));
    profile["avatarUrl"] = optionalText(q.optionalText(4));
    profile["bio"] = q.text(5);
    profile["isAdmin"] = service.isAdmin(userId);
    profile["createdAt"] = isoTime(q.integer(6));
    return profile;
}

bool userExists(Service& service, const std::string& userId)
{
    return service.db().query("SELECT 1 FROM users WHERE id = ?", userId).step();
}

bool hasBlocked(Service& service, const std::string& blockerId, const std::string& blockedId)
{
    return service.db()
        .query("SELECT 1 FROM blocks WHERE blocker_id = ? AND blocked_id = ?", blockerId, blockedId)
        .step();
}

bool eitherBlocked(Service& service, const std::string& a, const std::string& b)
{
    return hasBlocked(service, a, b) || hasBlocked(service, b, a);
}

}  // namespace tavelin::devserver
