#include "file_access.h"
#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

#include <algorithm>

namespace tavelin::devserver {

namespace {

const std::string kBadUsername = "От 3 до 32 латинских букв, цифр и _";
const std::string kUsernameTaken = "Это имя пользователя уже занято.";
const std::string kNotOwnAvatar = "Аватаром может быть только загруженное вами фото.";

void notifyProfileChanged(Service& service, const std::string& userId)
{
    std::set<std::string> audience = service.audienceOf(userId);
    audience.insert(userId);
    service.publish(audience, Json{{"type", "profile.changed"}, {"userId", userId}});
}

HttpResponse getMe(RequestContext& ctx)
{
    return jsonResponse(profileJson(ctx.service, ctx.auth().userId));
}

HttpResponse patchMe(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const Json& body = ctx.body();
    Database& db = ctx.service.db();
    Transaction tx(db);
    if (hasKey(body, "displayName")) {
        const std::string name = trim(requireString(body, "displayName", "Укажите имя"));
        if (name.empty())
            badRequest("Укажите имя");
        if (codePointCount(name) > 80)
            badRequest("Имя должно быть не длиннее 80 символов.");
        db.query("UPDATE users SET display_name = ? WHERE id = ?", name, auth.userId).run();
    }
    bool firstUsername = false;
    if (hasKey(body, "username")) {
        firstUsername = !db.query("SELECT 1 FROM users WHERE id = ? AND username IS NOT NULL", auth.userId).step();
        std::string username = trim(requireString(body, "username", kBadUsername));
        if (!isValidUsername(username))
            badRequest(kBadUsername);
        Statement taken = db.query("SELECT 1 FROM users WHERE username_lower = ? AND id <> ?", toLower(username),
                                   auth.userId);
        if (taken.step())
            conflict(kUsernameTaken);
        taken.finish();
        db.query("UPDATE users SET username = ?, username_lower = ? WHERE id = ?", username, toLower(username),
                 auth.userId)
            .run();
    }
    if (hasKey(body, "bio")) {
        const std::string bio = trim(requireString(body, "bio", "Некорректный текст «О себе»."));
        if (codePointCount(bio) > 500)
            badRequest("Текст «О себе» должен быть не длиннее 500 символов.");
        db.query("UPDATE users SET bio = ? WHERE id = ?", bio, auth.userId).run();
    }
    if (hasKey(body, "avatarUrl")) {
        std::optional<std::string> avatar = optionalString(body, "avatarUrl", "Некорректный адрес аватара.");
        if (avatar && avatar->empty())
            avatar.reset();
        Statement current = db.query("SELECT avatar_url FROM users WHERE id = ?", auth.userId);
        const bool unchanged = current.step() && current.optionalText(0) == avatar;
        current.finish();
        // Saving a profile sends its picture back as it was; only a new one has to be an upload
        // of the user's own.
        if (!unchanged) {
            const std::optional<std::string> fileId =
                avatar ? std::optional<std::string>(pictureFileId(ctx.service, auth.userId, *avatar, kNotOwnAvatar))
                       : std::nullopt;
            db.query("UPDATE users SET avatar_url = ?, avatar_file_id = ? WHERE id = ?", avatar, fileId, auth.userId)
                .run();
        }
    }
    tx.commit();
    if (firstUsername && ctx.service.config().demo)
        welcomeDemoUser(ctx.service, auth.userId);
    notifyProfileChanged(ctx.service, auth.userId);
    return jsonResponse(profileJson(ctx.service, auth.userId));
}

bool registeredUser(Service& service, const std::string& userId)
{
    return service.db()
        .query("SELECT 1 FROM users WHERE id = ? AND username IS NOT NULL AND suspended_at IS NULL", userId)
        .step();
}

HttpResponse getUser(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    if (!registeredUser(ctx.service, ctx.param("userId")))
        notFound(texts::userNotFound);
    return jsonResponse(publicUserJson(ctx.service, auth.userId, ctx.param("userId")));
}

HttpResponse searchUsers(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    std::string q = trim(ctx.query("q"));
    if (!q.empty() && q[0] == '@')
        q.erase(0, 1);
    const int limit = limitParam(ctx, 30, 100);
    Json list = Json::array();
    if (codePointCount(q) < 2)
        return jsonResponse(list);
    const std::string needle = foldCase(q);
    struct Hit {
        int rank;
        std::string name;
        std::string id;
    };
    std::vector<Hit> hits;
    Statement s = ctx.service.db().query(
        "SELECT id, username, COALESCE(display_name, username) FROM users "
        "WHERE username IS NOT NULL AND suspended_at IS NULL AND id <> ?",
        auth.userId);
    while (s.step()) {
        const std::string username = foldCase(s.text(1));
        const std::string name = foldCase(s.text(2));
        int rank = -1;
        if (username == needle)
            rank = 0;
        else if (username.rfind(needle, 0) == 0)
            rank = 1;
        else if (username.find(needle) != std::string::npos || name.find(needle) != std::string::npos)
            rank = 2;
        if (rank >= 0)
            hits.push_back(Hit{rank, name, s.text(0)});
    }
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return std::tie(a.rank, a.name, a.id) < std::tie(b.rank, b.name, b.id); });
    for (std::size_t i = 0; i < hits.size() && static_cast<int>(i) < limit; ++i)
        list.push_back(publicUserJson(ctx.service, auth.userId, hits[i].id));
    return jsonResponse(list);
}

Json userList(Service& service, const std::string& viewerId, Statement& q)
{
    std::vector<std::pair<std::string, std::string>> rows;
    while (q.step())
        rows.emplace_back(foldCase(q.text(1)), q.text(0));
    std::sort(rows.begin(), rows.end());
    Json list = Json::array();
    for (const auto& [name, id] : rows)
        list.push_back(publicUserJson(service, viewerId, id));
    return list;
}

HttpResponse listContacts(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    Statement q = ctx.service.db().query(
        "SELECT u.id, COALESCE(u.display_name, u.username, '') FROM contacts c JOIN users u ON u.id = c.contact_id "
        "WHERE c.owner_id = ?",
        auth.userId);
    return jsonResponse(userList(ctx.service, auth.userId, q));
}

std::string otherUser(RequestContext& ctx, const AuthInfo& auth)
{
    const std::string& userId = ctx.param("userId");
    if (userId == auth.userId)
        badRequest("Это ваш собственный аккаунт.");
    if (!registeredUser(ctx.service, userId))
        notFound(texts::userNotFound);
    return userId;
}

HttpResponse addContact(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string userId = otherUser(ctx, auth);
    ctx.service.db()
        .query("INSERT OR IGNORE INTO contacts(owner_id, contact_id, created_at) VALUES (?, ?, ?)", auth.userId,
               userId, nowMicros())
        .run();
    ctx.service.publish(auth.userId, Json{{"type", "relationship.changed"}, {"userId", userId}});
    return jsonResponse(publicUserJson(ctx.service, auth.userId, userId));
}

HttpResponse removeContact(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& userId = ctx.param("userId");
    ctx.service.db().query("DELETE FROM contacts WHERE owner_id = ? AND contact_id = ?", auth.userId, userId).run();
    ctx.service.publish(auth.userId, Json{{"type", "relationship.changed"}, {"userId", userId}});
    return okResponse();
}

HttpResponse listBlocks(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    Statement q = ctx.service.db().query(
        "SELECT u.id, COALESCE(u.display_name, u.username, '') FROM blocks b JOIN users u ON u.id = b.blocked_id "
        "WHERE b.blocker_id = ?",
        auth.userId);
    return jsonResponse(userList(ctx.service, auth.userId, q));
}

HttpResponse block(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string userId = otherUser(ctx, auth);
    Database& db = ctx.service.db();
    Transaction tx(db);
    db.query("INSERT OR IGNORE INTO blocks(blocker_id, blocked_id, created_at) VALUES (?, ?, ?)", auth.userId, userId,
             nowMicros())
        .run();
    db.query("DELETE FROM contacts WHERE owner_id = ? AND contact_id = ?", auth.userId, userId).run();
    tx.commit();
    ctx.service.publish(auth.userId, Json{{"type", "relationship.changed"}, {"userId", userId}});
    return jsonResponse(publicUserJson(ctx.service, auth.userId, userId));
}

HttpResponse unblock(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& userId = ctx.param("userId");
    ctx.service.db().query("DELETE FROM blocks WHERE blocker_id = ? AND blocked_id = ?", auth.userId, userId).run();
    ctx.service.publish(auth.userId, Json{{"type", "relationship.changed"}, {"userId", userId}});
    return okResponse();
}

HttpResponse report(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string userId = otherUser(ctx, auth);
    const Json& body = ctx.body();
    const std::string reason = trim(requireString(body, "reason", "Укажите причину жалобы."));
    const std::string details = trim(optionalString(body, "details", "Некорректное описание жалобы.").value_or(""));
    if (reason.empty())
        badRequest("Укажите причину жалобы.");
    if (codePointCount(reason) > 200 || codePointCount(details) > 2000)
        badRequest("Слишком длинная жалоба.");
    const std::string id = newId();
    ctx.service.db()
        .query("INSERT INTO reports(id, reporter_id, user_id, reason, details, created_at) VALUES (?, ?, ?, ?, ?, ?)",
               id, auth.userId, userId, reason, details, nowMicros())
        .run();
    return jsonResponse(Json{{"ok", true}, {"id", id}}, 201);
}

std::string suspensionTarget(RequestContext& ctx, const AuthInfo& auth)
{
    if (!ctx.service.isAdmin(auth.userId))
        forbidden(texts::forbidden);
    const std::string& userId = ctx.param("userId");
    if (userId == auth.userId)
        badRequest("Нельзя заблокировать собственный аккаунт.");
    if (!userExists(ctx.service, userId))
        notFound(texts::userNotFound);
    return userId;
}

HttpResponse suspend(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string userId = suspensionTarget(ctx, auth);
    const std::string reason = trim(requireString(ctx.body(), "reason", "Укажите причину блокировки."));
    if (reason.empty() || codePointCount(reason) > 1000)
        badRequest("Укажите причину блокировки.");
    const Micros now = nowMicros();
    Database& db = ctx.service.db();
    Transaction tx(db);
    db.query("UPDATE users SET suspended_at = COALESCE(suspended_at, ?), suspension_reason = ? WHERE id = ?", now,
             reason, userId)
        .run();
    db.query("DELETE FROM access_tokens WHERE session_id IN (SELECT id FROM sessions WHERE user_id = ?)", userId)
        .run();
    tx.commit();
    ctx.service.console("user " + userId + " suspended by " + auth.userId);
    ctx.service.disconnectUser(userId);
    return jsonResponse(Json{{"ok", true}, {"userId", userId}, {"permanent", true}, {"suspendedAt", isoTime(now)}});
}

HttpResponse unsuspend(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string userId = suspensionTarget(ctx, auth);
    ctx.service.db()
        .query("UPDATE users SET suspended_at = NULL, suspension_reason = NULL WHERE id = ?", userId)
        .run();
    return okResponse();
}

}  // namespace

void registerUserRoutes(Router& router)
{
    router.add("GET", "/users/me", getMe);
    router.add("PATCH", "/users/me", patchMe);
    router.add("GET", "/users/search", searchUsers);
    router.add("GET", "/users/{userId}", getUser);
    router.add("POST", "/users/{userId}/reports", report);
    router.add("GET", "/contacts", listContacts);
    router.add("POST", "/contacts/{userId}", addContact);
    router.add("DELETE", "/contacts/{userId}", removeContact);
    router.add("GET", "/blocks", listBlocks);
    router.add("POST", "/blocks/{userId}", block);
    router.add("DELETE", "/blocks/{userId}", unblock);
    router.add("POST", "/admin/users/{userId}/suspension", suspend);
    router.add("DELETE", "/admin/users/{userId}/suspension", unsuspend);
}

}  // namespace tavelin::devserver
