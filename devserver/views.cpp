#include "views.h"

#include "json_helpers.h"

#include <algorithm>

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

namespace tavelin::devserver {

namespace {
Json parsedOrNull(const std::optional<std::string>& text)
{
    if (!text)
        return nullptr;
    Json j = Json::parse(*text, nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
}
}  // namespace

Json reactionsJson(Service& service, const std::string& viewerId, const std::string& messageId)
{
    Statement q = service.db().query(
        "SELECT emoji, COUNT(*), SUM(user_id = ?), MIN(created_at) FROM reactions WHERE message_id = ? "
        "GROUP BY emoji ORDER BY MIN(created_at), emoji",
        viewerId, messageId);
    Json list = Json::array();
    while (q.step())
        list.push_back(Json{{"emoji", q.text(0)}, {"count", q.integer(1)}, {"mine", q.integer(2) > 0}});
    return list;
}

Json messageFromRow(Service& service, const std::string& viewerId, const Statement& row)
{
    const std::string id = row.text(0);
    const std::string chatId = row.text(2);
    const std::string senderId = row.text(3);
    const std::int64_t seq = row.integer(15);
    Json m;
    m["id"] = id;
    m["clientId"] = row.text(1);
    m["chatId"] = chatId;
    m["senderId"] = senderId;
    m["type"] = row.text(4);
    m["text"] = row.text(5);
    m["encryption"] = parsedOrNull(row.optionalText(6));
    m["attachment"] = parsedOrNull(row.optionalText(7));
    m["replyToId"] = optionalText(row.optionalText(8));
    m["forwardedFromId"] = optionalText(row.optionalText(9));
    m["createdAt"] = isoTime(row.integer(11));
    m["editedAt"] = optionalTime(row.optionalInteger(12));
    m["deletedAt"] = optionalTime(row.optionalInteger(13));
    m["pinnedAt"] = optionalTime(row.optionalInteger(14));
    m["sender"] = publicUserJson(service, viewerId, senderId);
    m["reactions"] = reactionsJson(service, viewerId, id);
    Json readBy = Json::array();
    {
        Statement r = service.db().query(
            "SELECT user_id FROM chat_members WHERE chat_id = ? AND user_id <> ? AND read_seq >= ? ORDER BY user_id",
            chatId, senderId, seq);
        while (r.step())
            readBy.push_back(r.text(0));
    }
    m["readBy"] = readBy;
    Json markup = parsedOrNull(row.optionalText(10));
    if (markup.is_object())
        m["replyMarkup"] = markup;
    return m;
}

Json messageJson(Service& service, const std::string& viewerId, const std::string& messageId)
{
    Statement q = service.db().query(std::string("SELECT ") + kMessageColumns + " FROM messages m WHERE m.id = ?",
                                     messageId);
    if (!q.step())
        notFound(texts::messageNotFound);
    return messageFromRow(service, viewerId, q);
}

Membership requireMember(Service& service, const std::string& chatId, const std::string& userId)
{
    Statement q = service.db().query(
        "SELECT c.type, m.role FROM chat_members m JOIN chats c ON c.id = m.chat_id "
        "WHERE m.chat_id = ? AND m.user_id = ?",
        chatId, userId);
    if (!q.step())
        notFound(texts::chatNotFound);
    return Membership{q.text(0), q.text(1)};
}

std::set<std::string> chatMemberIds(Service& service, const std::string& chatId)
{
    std::set<std::string> out;
    Statement q = service.db().query("SELECT user_id FROM chat_members WHERE chat_id = ?", chatId);
    while (q.step())
        out.insert(q.text(0));
    return out;
}

std::string directPeer(Service& service, const std::string& chatId, const std::string& userId)
{
    Statement q = service.db().query(
        "SELECT m.user_id FROM chat_members m JOIN chats c ON c.id = m.chat_id "
        "WHERE m.chat_id = ? AND c.type = 'direct' AND m.user_id <> ?",
        chatId, userId);
    return q.step() ? q.text(0) : std::string();
}

bool chatHasBot(Service& service, const std::string& chatId)
{
    return service.db()
        .query("SELECT 1 FROM chat_members m JOIN users u ON u.id = m.user_id WHERE m.chat_id = ? AND u.is_bot = 1",
               chatId)
        .step();
}

Json chatJson(Service& service, const std::string& viewerId, const std::string& chatId)
{
    Statement q = service.db().query(
        "SELECT c.id, c.type, c.title, c.description, c.avatar_url, c.created_at, c.updated_at, m.role, "
        "m.archived_at, m.pinned_at, m.read_seq, m.cleared_seq, "
        "(SELECT COUNT(*) FROM chat_members x WHERE x.chat_id = c.id) "
        "FROM chats c JOIN chat_members m ON m.chat_id = c.id WHERE c.id = ? AND m.user_id = ?",
        chatId, viewerId);
    if (!q.step())
        notFound(texts::chatNotFound);
    const std::string type = q.text(1);
    const std::int64_t readSeq = q.integer(10);
    const std::int64_t clearedSeq = q.integer(11);
    Json chat;
    chat["id"] = q.text(0);
    chat["type"] = type;
    Json peer = nullptr;
    std::optional<std::string> title = q.optionalText(2);
    std::optional<std::string> avatar = q.optionalText(4);
    if (type == "direct") {
        const std::string peerId = directPeer(service, chatId, viewerId);
        if (!peerId.empty()) {
            peer = publicUserJson(service, viewerId, peerId);
            title = peer["displayName"].get<std::string>();
            avatar = peer["avatarUrl"].is_string() ? std::optional<std::string>(peer["avatarUrl"].get<std::string>())
                                                   : std::nullopt;
        }
    }
    chat["title"] = title.value_or("Чат");
    chat["avatarUrl"] = optionalText(avatar);
    chat["description"] = q.text(3);
    chat["role"] = q.text(7);
    chat["peer"] = peer;
    chat["memberCount"] = q.integer(12);

    Statement unread = service.db().query(
        "SELECT COUNT(*) FROM messages m WHERE m.chat_id = ? AND m.seq > ? AND m.seq > ? AND m.sender_id <> ? "
        "AND m.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM message_hidden h WHERE h.message_id = m.id AND "
        "h.user_id = ?)",
        chatId, readSeq, clearedSeq, viewerId, viewerId);
    unread.step();
    chat["unreadCount"] = unread.integer(0);

    Statement last = service.db().query(
        "SELECT m.id, m.sender_id, m.type, m.text, m.created_at FROM messages m WHERE m.chat_id = ? AND m.seq > ? "
        "AND m.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM message_hidden h WHERE h.message_id = m.id AND "
        "h.user_id = ?) ORDER BY m.seq DESC LIMIT 1",
        chatId, clearedSeq, viewerId);
    Micros updatedAt = q.integer(6);
    if (last.step()) {
        chat["lastMessage"] = Json{{"id", last.text(0)},         {"senderId", last.text(1)},
                                   {"type", last.text(2)},       {"text", last.text(3)},
                                   {"createdAt", isoTime(last.integer(4))}, {"deleted", false}};
        updatedAt = std::max(updatedAt, last.integer(4));
    } else {
        chat["lastMessage"] = nullptr;
    }
    chat["createdAt"] = isoTime(q.integer(5));
    chat["updatedAt"] = isoTime(updatedAt);
    chat["archivedAt"] = optionalTime(q.optionalInteger(8));
    chat["pinnedAt"] = optionalTime(q.optionalInteger(9));
    return chat;
}

}  // namespace tavelin::devserver
