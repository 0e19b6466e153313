#include "bot.h"
#include "file_access.h"
#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

#include <algorithm>

namespace tavelin::devserver {

namespace {

const std::string kBlocked = "Вы не можете отправлять сообщения этому пользователю.";
const std::string kBadMessage = "Некорректное сообщение.";
constexpr std::size_t kMaxTextCodePoints = 10000;
constexpr std::size_t kMaxEmbeddedJson = 64 * 1024;

bool isAllowedType(const std::string& type)
{
    if (type.empty() || type.size() > 24)
        return false;
    return std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::optional<std::string> embeddedObject(const Json& body, const char* key)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        badRequest(kBadMessage);
    std::string text = it->dump();
    if (text.size() > kMaxEmbeddedJson)
        badRequest(kBadMessage);
    return text;
}

// The stored file an attachment names, if any; its chat's members may then download it.
std::optional<std::string> attachedFileId(Service& service, const std::optional<std::string>& attachment)
{
    if (!attachment)
        return std::nullopt;
    const Json a = Json::parse(*attachment, nullptr, false);
    if (!a.is_object() || !a.contains("url") || !a["url"].is_string())
        return std::nullopt;
    return storedFileId(service, a["url"].get<std::string>());
}

// Checks the attachment's form. A sender can only pass on a file they may read themselves:
// attaching another user's private file would open it to everyone in the chat.
void validateAttachment(Service& service, const std::string& senderId, const std::optional<std::string>& text)
{
    if (!text)
        return;
    const Json a = Json::parse(*text);
    if (!a.contains("url") || !a["url"].is_string() || !a.contains("name") || !a["name"].is_string() ||
        !a.contains("mimeType") || !a["mimeType"].is_string() || !a.contains("size") || !a["size"].is_number())
        badRequest("Некорректное вложение.");
    const std::optional<std::string> fileId = storedFileId(service, a["url"].get<std::string>());
    if (fileId && !mayReadFile(service, senderId, *fileId))
        notFound("Файл не найден.");
}

// In a direct chat a block in either direction stops messages (and calls).
void requireNotBlocked(Service& service, const Membership& m, const std::string& chatId, const std::string& userId)
{
    if (m.chatType != "direct")
        return;
    const std::string peer = directPeer(service, chatId, userId);
    if (!peer.empty() && eitherBlocked(service, userId, peer))
        forbidden(kBlocked);
}


}  // namespace

// Stores a message (or finds the one already stored under the sender's clientId) and pushes
// "message.created" to every member, the sender's own connections included.
std::string storeMessage(Service& service, const NewMessageInput& in, bool& created)
{
    Database& db = service.db();
    Transaction tx(db);
    {
        Statement existing = db.query("SELECT id, chat_id FROM messages WHERE sender_id = ? AND client_id = ?",
                                      in.senderId, in.clientId);
        if (existing.step()) {
            if (existing.text(1) != in.chatId)
                conflict("Этот clientId уже использован в другом чате.");
            created = false;
            return existing.text(0);
        }
    }
    const std::string id = newId();
    const Micros now = nowMicros();
    db.query("INSERT INTO messages(id, chat_id, sender_id, client_id, type, text, encryption, attachment, file_id, "
             "reply_to_id, forwarded_from_id, reply_markup, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             id, in.chatId, in.senderId, in.clientId, in.type, in.text, in.encryption, in.attachment,
             attachedFileId(service, in.attachment), in.replyToId, in.forwardedFromId, in.replyMarkup, now)
        .run();
    // A new message brings a chat deleted "for me" back, without its old history. Only rows that
    // change are touched: rewriting every member's row would write their pages on each message.
    db.query("UPDATE chat_members SET hidden = 0 WHERE chat_id = ? AND hidden <> 0", in.chatId).run();
    db.query("UPDATE chat_members SET read_seq = (SELECT seq FROM messages WHERE id = ?) WHERE chat_id = ? AND user_id = ?",
             id, in.chatId, in.senderId)
        .run();
    db.query("UPDATE chats SET updated_at = ? WHERE id = ?", now, in.chatId).run();
    tx.commit();
    created = true;
    ReadTransaction read(db);
    service.publish(chatMemberIds(service, in.chatId),
                    Json{{"type", "message.created"}, {"chatId", in.chatId}, {"message", messageJson(service, "", id)}});
    return id;
}

namespace {

HttpResponse sendMessage(RequestContext& ctx)
{
    std::optional<ReadTransaction> checks(std::in_place, ctx.service.db());
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const Membership m = requireMember(ctx.service, chatId, auth.userId);
    requireNotBlocked(ctx.service, m, chatId, auth.userId);
    const Json& body = ctx.body();
    NewMessageInput in;
    in.chatId = chatId;
    in.senderId = auth.userId;
    in.clientId = requireString(body, "clientId", "Не указан clientId сообщения.");
    if (in.clientId.empty() || in.clientId.size() > 100)
        badRequest("Некорректный clientId сообщения.");
    in.type = optionalString(body, "type", kBadMessage).value_or("text");
    if (!isAllowedType(in.type))
        badRequest("Неизвестный тип сообщения.");
    in.text = optionalString(body, "text", kBadMessage).value_or("");
    if (codePointCount(in.text) > kMaxTextCodePoints)
        badRequest("Сообщение слишком длинное.");
    in.encryption = embeddedObject(body, "encryption");
    in.attachment = embeddedObject(body, "attachment");
    validateAttachment(ctx.service, auth.userId, in.attachment);
    in.replyToId = optionalString(body, "replyToId", kBadMessage);
    if (trim(in.text).empty() && !in.encryption && !in.attachment)
        badRequest("Пустое сообщение.");
    if (in.replyToId &&
        !ctx.service.db().query("SELECT 1 FROM messages WHERE id = ? AND chat_id = ?", *in.replyToId, chatId).step())
        badRequest("Сообщение для ответа не найдено.");
    checks.reset();
    bool created = false;
    const std::string id = storeMessage(ctx.service, in, created);
    Json answer;
    {
        ReadTransaction read(ctx.service.db());
        answer = messageJson(ctx.service, auth.userId, id);
    }
    if (created)
        onMessageForBot(ctx.service, chatId, id);
    return jsonResponse(answer, created ? 201 : 200);
}

std::optional<Micros> beforeParam(RequestContext& ctx)
{
    const std::string before = ctx.query("before");
    if (before.empty())
        return std::nullopt;
    auto t = parseIsoTime(before);
    if (!t)
        badRequest("Некорректный параметр before.");
    return t;
}

std::int64_t clearedSeq(Service& service, const std::string& chatId, const std::string& userId)
{
    Statement q = service.db().query("SELECT cleared_seq FROM chat_members WHERE chat_id = ? AND user_id = ?", chatId,
                                     userId);
    return q.step() ? q.integer(0) : 0;
}

HttpResponse listMessages(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    const int limit = limitParam(ctx, 50, 200);
    const std::optional<Micros> before = beforeParam(ctx);
    Statement q = ctx.service.db().query(
        std::string("SELECT ") + kMessageColumns +
            " FROM messages m WHERE m.chat_id = ?1 AND m.seq > ?2 AND m.deleted_at IS NULL "
            "AND (?3 IS NULL OR m.created_at < ?3) "
            "AND NOT EXISTS (SELECT 1 FROM message_hidden h WHERE h.message_id = m.id AND h.user_id = ?4) "
            "ORDER BY m.created_at DESC, m.seq DESC LIMIT ?5",
        chatId, clearedSeq(ctx.service, chatId, auth.userId), before, auth.userId, limit + 1);
    Json items = Json::array();
    while (q.step())
        items.push_back(messageFromRow(ctx.service, auth.userId, q));
    Json nextCursor = nullptr;
    if (static_cast<int>(items.size()) > limit) {
        items.erase(items.end() - 1);
        nextCursor = items.back()["createdAt"];
    }
    std::reverse(items.begin(), items.end());  // oldest first
    return jsonResponse(Json{{"items", items}, {"nextCursor", nextCursor}});
}

HttpResponse searchMessages(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    const std::string needle = foldCase(trim(ctx.query("q")));
    const int limit = limitParam(ctx, 50, 200);
    Json items = Json::array();
    if (codePointCount(needle) < 2)
        return jsonResponse(items);
    // Only plain texts can be searched here; encrypted ones are found on the devices.
    Statement q = ctx.service.db().query(
        std::string("SELECT ") + kMessageColumns +
            " FROM messages m WHERE m.chat_id = ?1 AND m.seq > ?2 AND m.deleted_at IS NULL AND m.encryption IS NULL "
            "AND NOT EXISTS (SELECT 1 FROM message_hidden h WHERE h.message_id = m.id AND h.user_id = ?3) "
            "ORDER BY m.seq DESC",
        chatId, clearedSeq(ctx.service, chatId, auth.userId), auth.userId);
    while (q.step() && static_cast<int>(items.size()) < limit)
        if (foldCase(q.text(5)).find(needle) != std::string::npos)
            items.push_back(messageFromRow(ctx.service, auth.userId, q));
    return jsonResponse(items);
}

struct MessageRef {
    std::string id;
    std::string chatId;
    std::string senderId;
    bool encrypted = false;
    Membership membership;
};

// The message, if the caller is a member of its chat and it is not deleted; else 404.
MessageRef requireMessage(RequestContext& ctx, const std::string& userId)
{
    Statement q = ctx.service.db().query(
        "SELECT m.id, m.chat_id, m.sender_id, m.encryption IS NOT NULL FROM messages m WHERE m.id = ? "
        "AND m.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM message_hidden h WHERE h.message_id = m.id AND "
        "h.user_id = ?)",
        ctx.param("messageId"), userId);
    if (!q.step())
        notFound(texts::messageNotFound);
    MessageRef ref{q.text(0), q.text(1), q.text(2), q.integer(3) != 0, {}};
    q.finish();
    {
        Statement member = ctx.service.db().query(
            "SELECT c.type, m.role, m.cleared_seq >= (SELECT seq FROM messages WHERE id = ?3) FROM chat_members m "
            "JOIN chats c ON c.id = m.chat_id WHERE m.chat_id = ?1 AND m.user_id = ?2",
            ref.chatId, userId, ref.id);
        if (!member.step() || member.integer(2) != 0)
            notFound(texts::messageNotFound);
        ref.membership = Membership{member.text(0), member.text(1)};
    }
    return ref;
}

HttpResponse editMessage(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const MessageRef ref = requireMessage(ctx, auth.userId);
    if (ref.senderId != auth.userId)
        forbidden("Можно редактировать только свои сообщения.");
    const Json& body = ctx.body();
    const std::string text = optionalString(body, "text", kBadMessage).value_or("");
    const std::optional<std::string> encryption = embeddedObject(body, "encryption");
    if (codePointCount(text) > kMaxTextCodePoints)
        badRequest("Сообщение слишком длинное.");
    if (trim(text).empty() && !encryption)
        badRequest("Пустое сообщение.");
    const Micros now = nowMicros();
    ctx.service.db()
        .query("UPDATE messages SET text = ?, encryption = COALESCE(?, encryption), edited_at = ? WHERE id = ?", text,
               encryption, now, ref.id)
        .run();
    Json stored = messageJson(ctx.service, auth.userId, ref.id);
    ctx.service.publish(chatMemberIds(ctx.service, ref.chatId),
                        Json{{"type", "message.edited"},
                             {"chatId", ref.chatId},
                             {"messageId", ref.id},
                             {"text", text},
                             {"encryption", stored["encryption"]},
                             {"editedAt", isoTime(now)}});
    return jsonResponse(stored);
}

HttpResponse deleteMessage(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string scope = ctx.query("scope");
    if (scope != "me" && scope != "everyone")
        badRequest("Укажите scope=me или scope=everyone.");
    const MessageRef ref = requireMessage(ctx, auth.userId);
    Database& db = ctx.service.db();
    const Json event{{"type", "message.deleted"}, {"chatId", ref.chatId}, {"messageId", ref.id}};
    if (scope == "me") {
        db.query("INSERT OR IGNORE INTO message_hidden(message_id, user_id) VALUES (?, ?)", ref.id, auth.userId).run();
        ctx.service.publish(auth.userId, event);
        return okResponse();
    }
    if (ref.senderId != auth.userId)
        forbidden("Удалить у всех можно только свои сообщения.");
    // The content goes; the row stays as a tombstone so that the clientId stays taken.
    db.query("UPDATE messages SET deleted_at = ?, text = '', encryption = NULL, attachment = NULL, file_id = NULL, "
             "reply_markup = NULL, pinned_at = NULL WHERE id = ?",
             nowMicros(), ref.id)
        .run();
    db.query("DELETE FROM reactions WHERE message_id = ?", ref.id).run();
    ctx.service.publish(chatMemberIds(ctx.service, ref.chatId), event);
    return okResponse();
}

HttpResponse pin(RequestContext& ctx, bool pinned)
{
    const AuthInfo auth = ctx.auth();
    const MessageRef ref = requireMessage(ctx, auth.userId);
    ctx.service.db()
        .query("UPDATE messages SET pinned_at = ? WHERE id = ?",
               pinned ? std::optional<std::int64_t>(nowMicros()) : std::nullopt, ref.id)
        .run();
    ctx.service.publish(chatMemberIds(ctx.service, ref.chatId),
                        Json{{"type", "message.pinned"}, {"chatId", ref.chatId}, {"messageId", ref.id}, {"pinned", pinned}});
    return okResponse();
}

HttpResponse forward(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const MessageRef ref = requireMessage(ctx, auth.userId);
    if (ref.encrypted)
        badRequest("Зашифрованное сообщение пересылается заново с устройства.");
    auto targets = ctx.body().find("targets");
    if (targets == ctx.body().end() || !targets->is_array() || targets->empty() || targets->size() > 50)
        badRequest("Укажите чаты для пересылки.");
    struct Target {
        std::string chatId, clientId;
    };
    std::vector<Target> list;
    for (const Json& t : *targets) {
        if (!t.is_object())
            badRequest("Укажите чаты для пересылки.");
        Target target{requireString(t, "chatId", "Укажите чаты для пересылки."),
                      requireString(t, "clientId", "Не указан clientId сообщения.")};
        if (target.clientId.empty() || target.clientId.size() > 100)
            badRequest("Некорректный clientId сообщения.");
        const Membership m = requireMember(ctx.service, target.chatId, auth.userId);
        requireNotBlocked(ctx.service, m, target.chatId, auth.userId);
        list.push_back(std::move(target));
    }
    Statement source = ctx.service.db().query(
        "SELECT type, text, attachment, COALESCE(forwarded_from_id, id) FROM messages WHERE id = ?", ref.id);
    source.step();
    NewMessageInput base;
    base.senderId = auth.userId;
    base.type = source.text(0);
    base.text = source.text(1);
    base.attachment = source.optionalText(2);
    base.forwardedFromId = source.text(3);
    source.finish();
    Json items = Json::array();
    for (const Target& t : list) {
        NewMessageInput in = base;
        in.chatId = t.chatId;
        in.clientId = t.clientId;
        bool created = false;
        const std::string id = storeMessage(ctx.service, in, created);
        items.push_back(messageJson(ctx.service, auth.userId, id));
        if (created)
            onMessageForBot(ctx.service, t.chatId, id);
    }
    return jsonResponse(Json{{"items", items}});
}

HttpResponse react(RequestContext& ctx, const std::string& emoji, bool active)
{
    const AuthInfo auth = ctx.auth();
    const MessageRef ref = requireMessage(ctx, auth.userId);
    if (emoji.empty() || emoji.size() > 64)
        badRequest("Некорректная реакция.");
    Database& db = ctx.service.db();
    if (active)
        db.query("INSERT OR IGNORE INTO reactions(message_id, user_id, emoji, created_at) VALUES (?, ?, ?, ?)", ref.id,
                 auth.userId, emoji, nowMicros())
            .run();
    else
        db.query("DELETE FROM reactions WHERE message_id = ? AND user_id = ? AND emoji = ?", ref.id, auth.userId, emoji)
            .run();
    for (const std::string& member : chatMemberIds(ctx.service, ref.chatId))
        ctx.service.publish(member, Json{{"type", "message.reactions"},
                                         {"chatId", ref.chatId},
                                         {"messageId", ref.id},
                                         {"changedBy", auth.userId},
                                         {"emoji", emoji},
                                         {"active", active},
                                         {"reactions", reactionsJson(ctx.service, member, ref.id)}});
    return jsonResponse(reactionsJson(ctx.service, auth.userId, ref.id));
}

HttpResponse callback(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const MessageRef ref = requireMessage(ctx, auth.userId);
    const std::string data = requireString(ctx.body(), "data", "Не указаны данные кнопки.");
    Statement q = ctx.service.db().query("SELECT reply_markup FROM messages WHERE id = ?", ref.id);
    q.step();
    const std::optional<std::string> markup = q.optionalText(0);
    q.finish();
    bool known = false;
    if (markup) {
        const Json m = Json::parse(*markup, nullptr, false);
        if (m.is_object() && m.contains("inlineKeyboard") && m["inlineKeyboard"].is_array())
            for (const Json& row : m["inlineKeyboard"])
                if (row.is_array())
                    for (const Json& button : row)
                        if (button.is_object() && button.value("callbackData", Json(nullptr)) == Json(data))
                            known = true;
    }
    if (!known)
        badRequest("У этого сообщения нет такой кнопки.");
    answerBotCallback(ctx.service, auth.userId, ref.chatId, ref.id, ref.senderId, data);
    return okResponse();
}

}  // namespace

void registerMessageRoutes(Router& router)
{
    router.add("POST", "/chats/{chatId}/messages", sendMessage);
    router.add("GET", "/chats/{chatId}/messages", listMessages);
    router.add("GET", "/chats/{chatId}/messages/search", searchMessages);
    router.add("PATCH", "/messages/{messageId}", editMessage);
    router.add("DELETE", "/messages/{messageId}", deleteMessage);
    router.add("POST", "/messages/{messageId}/pin", [](RequestContext& c) { return pin(c, true); });
    router.add("DELETE", "/messages/{messageId}/pin", [](RequestContext& c) { return pin(c, false); });
    router.add("POST", "/messages/{messageId}/forward", forward);
    router.add("POST", "/messages/{messageId}/reactions", [](RequestContext& c) {
        return react(c, requireString(c.body(), "emoji", "Некорректная реакция."), true);
    });
    router.add("DELETE", "/messages/{messageId}/reactions/{emoji}",
               [](RequestContext& c) { return react(c, c.param("emoji"), false); });
    router.add("POST", "/messages/{messageId}/callback", callback);
}

}  // namespace tavelin::devserver
