#include "file_access.h"
#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

#include <algorithm>

namespace tavelin::devserver {

namespace {

const std::string kNotAGroup = "Это действие доступно только в группах.";
const std::string kManagersOnly = "Управлять группой могут только владелец и администраторы.";

void touchChat(Service& service, const std::string& chatId)
{
    service.db().query("UPDATE chats SET updated_at = ? WHERE id = ?", nowMicros(), chatId).run();
}

void requireGroupManager(const Membership& m)
{
    if (m.chatType != "group")
        badRequest(kNotAGroup);
    if (m.role != "owner" && m.role != "admin")
        forbidden(kManagersOnly);
}

bool registered(Service& service, const std::string& userId)
{
    return service.db()
        .query("SELECT 1 FROM users WHERE id = ? AND username IS NOT NULL AND suspended_at IS NULL", userId)
        .step();
}

HttpResponse listChats(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string archived = ctx.query("archived", "false");
    if (archived != "true" && archived != "false")
        badRequest("Некорректный параметр archived.");
    const int limit = limitParam(ctx, 100, 500);
    Statement q = ctx.service.db().query(
        "SELECT m.chat_id, m.pinned_at, MAX(c.updated_at, COALESCE((SELECT MAX(x.created_at) FROM messages x "
        "WHERE x.chat_id = c.id AND x.seq > m.cleared_seq AND x.deleted_at IS NULL), 0)) AS activity "
        "FROM chat_members m JOIN chats c ON c.id = m.chat_id "
        "WHERE m.user_id = ? AND m.hidden = 0 AND (m.archived_at IS NOT NULL) = ? "
        "ORDER BY m.pinned_at IS NULL, m.pinned_at DESC, activity DESC LIMIT ?",
        auth.userId, archived == "true" ? 1 : 0, limit);
    std::vector<std::string> ids;
    while (q.step())
        ids.push_back(q.text(0));
    q.finish();
    Json list = Json::array();
    for (const std::string& id : ids)
        list.push_back(chatJson(ctx.service, auth.userId, id));
    return jsonResponse(list);
}

HttpResponse getChat(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    return jsonResponse(chatJson(ctx.service, auth.userId, ctx.param("chatId")));
}

HttpResponse createDirect(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string userId = requireString(ctx.body(), "userId", "Не указан собеседник.");
    if (userId == auth.userId)
        badRequest("Нельзя создать чат с самим собой.");
    if (!registered(ctx.service, userId))
        notFound(texts::userNotFound);
    if (hasBlocked(ctx.service, userId, auth.userId))
        forbidden("Пользователь ограничил круг общения.");
    Database& db = ctx.service.db();
    const std::string key = std::min(userId, auth.userId) + "|" + std::max(userId, auth.userId);
    Transaction tx(db);
    std::string chatId;
    {
        Statement q = db.query("SELECT id FROM chats WHERE direct_key = ?", key);
        if (q.step())
            chatId = q.text(0);
    }
    const bool created = chatId.empty();
    const Micros now = nowMicros();
    if (created) {
        chatId = newId();
        db.query("INSERT INTO chats(id, type, direct_key, created_by, created_at, updated_at) "
                 "VALUES (?, 'direct', ?, ?, ?, ?)",
                 chatId, key, auth.userId, now, now)
            .run();
        for (const std::string& member : {auth.userId, userId})
            db.query("INSERT INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'member', ?)", chatId,
                     member, now)
                .run();
    } else {
        // Asking again brings back a chat that was deleted for this user.
        db.query("UPDATE chat_members SET hidden = 0 WHERE chat_id = ? AND user_id = ?", chatId, auth.userId).run();
    }
    tx.commit();
    if (created)
        ctx.service.publish(std::set<std::string>{auth.userId, userId}, Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return jsonResponse(chatJson(ctx.service, auth.userId, chatId), created ? 201 : 200);
}

std::vector<std::string> readMemberIds(const Json& body)
{
    std::vector<std::string> out;
    auto it = body.find("memberIds");
    if (it == body.end() || it->is_null())
        return out;
    if (!it->is_array() || it->size() > 500)
        badRequest("Некорректный список участников.");
    for (const Json& id : *it) {
        if (!id.is_string())
            badRequest("Некорректный список участников.");
        out.push_back(id.get<std::string>());
    }
    return out;
}

std::string readTitle(const Json& body)
{
    const std::string title = trim(requireString(body, "title", "Введите название группы."));
    if (title.empty())
        badRequest("Введите название группы.");
    if (codePointCount(title) > 100)
        badRequest("Название группы должно быть не длиннее 100 символов.");
    return title;
}

std::string readDescription(const Json& body)
{
    const std::string d = trim(optionalString(body, "description", "Некорректное описание.").value_or(""));
    if (codePointCount(d) > 1000)
        badRequest("Описание должно быть не длиннее 1000 символов.");
    return d;
}

const std::string kNotOwnPicture = "Картинкой группы может быть только загруженное вами фото.";

struct GroupPicture {
    std::optional<std::string> url;
    std::optional<std::string> fileId;
};

// The picture a group manager chose: none, or a file of their own upload.
GroupPicture readAvatar(Service& service, const std::string& userId, const Json& body)
{
    GroupPicture picture;
    picture.url = optionalString(body, "avatarUrl", "Некорректный адрес картинки.");
    if (picture.url && picture.url->empty())
        picture.url.reset();
    if (picture.url)
        picture.fileId = pictureFileId(service, userId, *picture.url, kNotOwnPicture);
    return picture;
}

HttpResponse createGroup(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const Json& body = ctx.body();
    const std::string title = readTitle(body);
    const std::string description = readDescription(body);
    const GroupPicture avatar = readAvatar(ctx.service, auth.userId, body);
    std::vector<std::string> memberIds = readMemberIds(body);
    for (const std::string& id : memberIds)
        if (id != auth.userId && !registered(ctx.service, id))
            notFound(texts::userNotFound);
    Database& db = ctx.service.db();
    const std::string chatId = newId();
    const Micros now = nowMicros();
    Transaction tx(db);
    db.query("INSERT INTO chats(id, type, title, description, avatar_url, avatar_file_id, created_by, created_at, "
             "updated_at) VALUES (?, 'group', ?, ?, ?, ?, ?, ?, ?)",
             chatId, title, description, avatar.url, avatar.fileId, auth.userId, now, now)
        .run();
    db.query("INSERT INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)", chatId,
             auth.userId, now)
        .run();
    for (const std::string& id : memberIds)
        if (id != auth.userId)
            db.query("INSERT OR IGNORE INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'member', ?)",
                     chatId, id, now)
                .run();
    tx.commit();
    ctx.service.publish(chatMemberIds(ctx.service, chatId), Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return jsonResponse(chatJson(ctx.service, auth.userId, chatId), 201);
}

HttpResponse listMembers(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    Statement q = ctx.service.db().query(
        "SELECT m.user_id, m.role, COALESCE(u.display_name, u.username, '') FROM chat_members m "
        "JOIN users u ON u.id = m.user_id WHERE m.chat_id = ?",
        chatId);
    struct Row {
        int rank;
        std::string name, id, role;
    };
    std::vector<Row> rows;
    while (q.step()) {
        const std::string role = q.text(1);
        rows.push_back(Row{role == "owner" ? 0 : role == "admin" ? 1 : 2, foldCase(q.text(2)), q.text(0), role});
    }
    q.finish();
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return std::tie(a.rank, a.name, a.id) < std::tie(b.rank, b.name, b.id); });
    Json list = Json::array();
    for (const Row& r : rows)
        list.push_back(publicUserJson(ctx.service, auth.userId, r.id, r.role));
    return jsonResponse(list);
}

HttpResponse addMember(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireGroupManager(requireMember(ctx.service, chatId, auth.userId));
    const std::string userId = requireString(ctx.body(), "userId", "Не указан пользователь.");
    if (!registered(ctx.service, userId))
        notFound(texts::userNotFound);
    ctx.service.db()
        .query("INSERT OR IGNORE INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'member', ?)",
               chatId, userId, nowMicros())
        .run();
    touchChat(ctx.service, chatId);
    ctx.service.publish(chatMemberIds(ctx.service, chatId), Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return jsonResponse(publicUserJson(ctx.service, auth.userId, userId, std::string("member")));
}

void removeMemberRows(Service& service, const std::string& chatId, const std::string& userId)
{
    service.db().query("DELETE FROM chat_members WHERE chat_id = ? AND user_id = ?", chatId, userId).run();
    // Envelopes of that user's devices must not outlive the membership.
    service.db()
        .query("DELETE FROM key_envelopes WHERE chat_id = ? AND session_id IN (SELECT id FROM sessions WHERE user_id = ?)",
               chatId, userId)
        .run();
}

HttpResponse removeMember(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const std::string& userId = ctx.param("userId");
    requireGroupManager(requireMember(ctx.service, chatId, auth.userId));
    Statement target = ctx.service.db().query("SELECT role FROM chat_members WHERE chat_id = ? AND user_id = ?",
                                              chatId, userId);
    if (!target.step())
        notFound(texts::userNotFound);
    if (target.text(0) == "owner")
        forbidden("Владельца группы нельзя удалить.");
    target.finish();
    const std::set<std::string> before = chatMemberIds(ctx.service, chatId);
    removeMemberRows(ctx.service, chatId, userId);
    touchChat(ctx.service, chatId);
    ctx.service.publish(userId, Json{{"type", "chat.removed"}, {"chatId", chatId}});
    std::set<std::string> rest = before;
    rest.erase(userId);
    ctx.service.publish(rest, Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return okResponse();
}

HttpResponse setRole(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const std::string& userId = ctx.param("userId");
    requireGroupManager(requireMember(ctx.service, chatId, auth.userId));
    const std::string role = requireString(ctx.body(), "role", "Некорректная роль.");
    if (role != "admin" && role != "member")
        badRequest("Некорректная роль.");
    Statement target = ctx.service.db().query("SELECT role FROM chat_members WHERE chat_id = ? AND user_id = ?",
                                              chatId, userId);
    if (!target.step())
        notFound(texts::userNotFound);
    if (target.text(0) == "owner")
        forbidden("Роль владельца группы изменить нельзя.");
    target.finish();
    ctx.service.db().query("UPDATE chat_members SET role = ? WHERE chat_id = ? AND user_id = ?", role, chatId, userId).run();
    ctx.service.publish(chatMemberIds(ctx.service, chatId), Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return okResponse();
}

HttpResponse updateGroup(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireGroupManager(requireMember(ctx.service, chatId, auth.userId));
    const Json& body = ctx.body();
    Database& db = ctx.service.db();
    Transaction tx(db);
    if (hasKey(body, "title"))
        db.query("UPDATE chats SET title = ? WHERE id = ?", readTitle(body), chatId).run();
    if (hasKey(body, "description"))
        db.query("UPDATE chats SET description = ? WHERE id = ?", readDescription(body), chatId).run();
    if (hasKey(body, "avatarUrl")) {
        // Saving the group sends its picture back as it was; only a new one is checked.
        Statement current = db.query("SELECT avatar_url FROM chats WHERE id = ?", chatId);
        const std::optional<std::string> held = current.step() ? current.optionalText(0) : std::nullopt;
        current.finish();
        const Json& sent = body.at("avatarUrl");
        if (!(held && sent.is_string() && sent.get<std::string>() == *held)) {
            const GroupPicture avatar = readAvatar(ctx.service, auth.userId, body);
            db.query("UPDATE chats SET avatar_url = ?, avatar_file_id = ? WHERE id = ?", avatar.url, avatar.fileId,
                     chatId)
                .run();
        }
    }
    db.query("UPDATE chats SET updated_at = ? WHERE id = ?", nowMicros(), chatId).run();
    tx.commit();
    ctx.service.publish(chatMemberIds(ctx.service, chatId), Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return jsonResponse(chatJson(ctx.service, auth.userId, chatId));
}

void deleteChatRows(Service& service, const std::string& chatId)
{
    Database& db = service.db();
    const char* statements[] = {
        "DELETE FROM reactions WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?1)",
        "DELETE FROM message_hidden WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?1)",
        "DELETE FROM messages WHERE chat_id = ?1",
        "DELETE FROM key_envelopes WHERE chat_id = ?1",
        "DELETE FROM chat_keys WHERE chat_id = ?1",
        "DELETE FROM call_participants WHERE call_id IN (SELECT id FROM calls WHERE chat_id = ?1)",
        "DELETE FROM calls WHERE chat_id = ?1",
        "DELETE FROM chat_members WHERE chat_id = ?1",
        "DELETE FROM chats WHERE id = ?1",
    };
    for (const char* sql : statements)
        db.query(sql, chatId).run();
}

HttpResponse deleteGroup(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const Membership m = requireMember(ctx.service, chatId, auth.userId);
    if (m.chatType != "group")
        badRequest(kNotAGroup);
    if (m.role != "owner")
        forbidden("Удалить группу может только её владелец.");
    const std::set<std::string> members = chatMemberIds(ctx.service, chatId);
    Transaction tx(ctx.service.db());
    deleteChatRows(ctx.service, chatId);
    tx.commit();
    ctx.service.publish(members, Json{{"type", "chat.removed"}, {"chatId", chatId}});
    return okResponse();
}

void hideForUser(Service& service, const std::string& chatId, const std::string& userId)
{
    service.db()
        .query("UPDATE chat_members SET hidden = 1, archived_at = NULL, pinned_at = NULL, "
               "cleared_seq = COALESCE((SELECT MAX(seq) FROM messages WHERE chat_id = ?1), 0), "
               "read_seq = MAX(read_seq, COALESCE((SELECT MAX(seq) FROM messages WHERE chat_id = ?1), 0)) "
               "WHERE chat_id = ?1 AND user_id = ?2",
               chatId, userId)
        .run();
}

HttpResponse leave(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const Membership m = requireMember(ctx.service, chatId, auth.userId);
    if (m.chatType != "group") {
        hideForUser(ctx.service, chatId, auth.userId);
        ctx.service.publish(auth.userId, Json{{"type", "chat.removed"}, {"chatId", chatId}});
        return okResponse();
    }
    Database& db = ctx.service.db();
    Transaction tx(db);
    removeMemberRows(ctx.service, chatId, auth.userId);
    std::set<std::string> rest = chatMemberIds(ctx.service, chatId);
    if (rest.empty()) {
        deleteChatRows(ctx.service, chatId);
    } else if (m.role == "owner") {
        // A group always keeps an owner: the longest-standing admin, else the longest-standing member.
        Statement heir = db.query(
            "SELECT user_id FROM chat_members WHERE chat_id = ? ORDER BY role <> 'admin', joined_at, user_id LIMIT 1",
            chatId);
        heir.step();
        const std::string heirId = heir.text(0);
        heir.finish();
        db.query("UPDATE chat_members SET role = 'owner' WHERE chat_id = ? AND user_id = ?", chatId, heirId).run();
    }
    tx.commit();
    ctx.service.publish(auth.userId, Json{{"type", "chat.removed"}, {"chatId", chatId}});
    ctx.service.publish(rest, Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return okResponse();
}

HttpResponse deleteForMe(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    hideForUser(ctx.service, chatId, auth.userId);
    ctx.service.publish(auth.userId, Json{{"type", "chat.removed"}, {"chatId", chatId}});
    return okResponse();
}

HttpResponse preferences(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    const Json& body = ctx.body();
    Database& db = ctx.service.db();
    const Micros now = nowMicros();
    for (const char* key : {"archived", "pinned"}) {
        auto it = body.find(key);
        if (it == body.end())
            continue;
        if (!it->is_boolean())
            badRequest("Некорректные настройки чата.");
        const std::optional<std::int64_t> at = it->get<bool>() ? std::optional<std::int64_t>(now) : std::nullopt;
        db.query(std::string("UPDATE chat_members SET ") + (std::string(key) == "archived" ? "archived_at" : "pinned_at") +
                     " = CASE WHEN ?1 IS NULL THEN NULL ELSE COALESCE(" +
                     (std::string(key) == "archived" ? "archived_at" : "pinned_at") +
                     ", ?1) END WHERE chat_id = ?2 AND user_id = ?3",
                 at, chatId, auth.userId)
            .run();
    }
    ctx.service.publish(auth.userId, Json{{"type", "chat.changed"}, {"chatId", chatId}});
    return jsonResponse(chatJson(ctx.service, auth.userId, chatId));
}

HttpResponse markRead(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    const std::optional<std::string> messageId = optionalString(ctx.body(), "messageId", "Некорректное сообщение.");
    Database& db = ctx.service.db();
    std::int64_t seq = 0;
    Micros readAt = 0;
    {
        Statement q = messageId
                          ? db.query("SELECT seq, created_at FROM messages WHERE id = ? AND chat_id = ?", *messageId, chatId)
                          : db.query("SELECT seq, created_at FROM messages WHERE chat_id = ? ORDER BY seq DESC LIMIT 1",
                                     chatId);
        if (q.step()) {
            seq = q.integer(0);
            readAt = q.integer(1);
        } else if (messageId) {
            notFound(texts::messageNotFound);
        }
    }
    if (seq == 0)
        return okResponse();
    db.query("UPDATE chat_members SET read_seq = MAX(read_seq, ?) WHERE chat_id = ? AND user_id = ?", seq, chatId,
             auth.userId)
        .run();
    ctx.service.publish(chatMemberIds(ctx.service, chatId),
                        Json{{"type", "chat.read"}, {"chatId", chatId}, {"userId", auth.userId}, {"readAt", isoTime(readAt)}});
    return okResponse();
}

}  // namespace

void registerChatRoutes(Router& router)
{
    router.add("GET", "/chats", listChats);
    router.add("POST", "/chats/direct", createDirect);
    router.add("POST", "/chats/groups", createGroup);
    router.add("GET", "/chats/{chatId}", getChat);
    router.add("DELETE", "/chats/{chatId}", deleteForMe);
    router.add("GET", "/chats/{chatId}/members", listMembers);
    router.add("POST", "/chats/{chatId}/members", addMember);
    router.add("DELETE", "/chats/{chatId}/members/{userId}", removeMember);
    router.add("PATCH", "/chats/{chatId}/members/{userId}/role", setRole);
    router.add("PATCH", "/chats/{chatId}/group", updateGroup);
    router.add("DELETE", "/chats/{chatId}/group", deleteGroup);
    router.add("POST", "/chats/{chatId}/leave", leave);
    router.add("PATCH", "/chats/{chatId}/preferences", preferences);
    router.add("POST", "/chats/{chatId}/read", markRead);
}

}  // namespace tavelin::devserver
