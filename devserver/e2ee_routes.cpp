#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

namespace tavelin::devserver {

namespace {

const std::string kBadKey = "Некорректный ключ устройства.";
const std::string kBadEnvelope = "Некорректный конверт ключа.";

HttpResponse putDeviceKey(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string publicKey = requireString(ctx.body(), "publicKey", kBadKey);
    const std::optional<std::string> raw = base64Decode(publicKey);
    if (!raw || raw->size() != 32)
        badRequest(kBadKey);
    Database& db = ctx.service.db();
    Statement current = db.query("SELECT identity_key FROM sessions WHERE id = ?", auth.sessionId);
    current.step();
    const std::optional<std::string> before = current.optionalText(0);
    current.finish();
    if (before != publicKey) {
        Transaction tx(db);
        db.query("UPDATE sessions SET identity_key = ?, key_fingerprint = ?, key_algorithm = 'x25519' WHERE id = ?",
                 publicKey, sha256Hex(*raw), auth.sessionId)
            .run();
        // Envelopes wrapped for the old key can no longer be opened by this device.
        db.query("DELETE FROM key_envelopes WHERE session_id = ?", auth.sessionId).run();
        tx.commit();
    }
    return jsonResponse(Json{{"ok", true}, {"sessionId", auth.sessionId}, {"keyFingerprint", sha256Hex(*raw)}});
}

bool eligible(Service& service, const std::string& chatId, const Membership& m)
{
    return (m.chatType == "direct" || m.chatType == "group") && !chatHasBot(service, chatId);
}

std::optional<std::int64_t> currentVersion(Service& service, const std::string& chatId)
{
    Statement q = service.db().query("SELECT MAX(version) FROM chat_keys WHERE chat_id = ?", chatId);
    q.step();
    return q.optionalInteger(0);
}

HttpResponse devices(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const Membership m = requireMember(ctx.service, chatId, auth.userId);
    const bool isEligible = eligible(ctx.service, chatId, m);
    Json list = Json::array();
    if (isEligible) {
        Statement q = ctx.service.db().query(
            "SELECT s.id, s.identity_key, s.user_id FROM sessions s JOIN chat_members m ON m.user_id = s.user_id "
            "JOIN users u ON u.id = s.user_id WHERE m.chat_id = ? AND s.revoked_at IS NULL AND "
            "s.identity_key IS NOT NULL AND u.suspended_at IS NULL ORDER BY s.user_id, s.created_at",
            chatId);
        while (q.step())
            list.push_back(Json{{"sessionId", q.text(0)}, {"publicKey", q.text(1)}, {"userId", q.text(2)}});
    }
    return jsonResponse(Json{{"chatId", chatId}, {"eligible", isEligible}, {"devices", list}});
}

HttpResponse current(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    requireMember(ctx.service, chatId, auth.userId);
    const std::optional<std::int64_t> version = currentVersion(ctx.service, chatId);
    Json answer{{"chatId", chatId}, {"keyVersion", version ? Json(*version) : Json(nullptr)}, {"sessionId", auth.sessionId}};
    if (version) {
        Statement q = ctx.service.db().query(
            "SELECT envelope FROM key_envelopes WHERE chat_id = ? AND version = ? AND session_id = ?", chatId, *version,
            auth.sessionId);
        if (q.step())
            answer["envelope"] = Json::parse(q.text(0));
    }
    return jsonResponse(answer);
}

HttpResponse postKeys(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const Membership m = requireMember(ctx.service, chatId, auth.userId);
    if (!eligible(ctx.service, chatId, m))
        badRequest("Этот чат не шифруется.");
    const Json& body = ctx.body();
    auto versionIt = body.find("keyVersion");
    if (versionIt == body.end() || !versionIt->is_number_integer())
        badRequest("Некорректная версия ключа.");
    const std::int64_t version = versionIt->get<std::int64_t>();
    auto envelopes = body.find("envelopes");
    if (envelopes == body.end() || !envelopes->is_array() || envelopes->empty() || envelopes->size() > 1000)
        badRequest(kBadEnvelope);

    // Envelopes go only to live device sessions of the chat's members.
    std::set<std::string> allowed;
    {
        Statement q = ctx.service.db().query(
            "SELECT s.id FROM sessions s JOIN chat_members m ON m.user_id = s.user_id WHERE m.chat_id = ? AND "
            "s.revoked_at IS NULL AND s.identity_key IS NOT NULL",
            chatId);
        while (q.step())
            allowed.insert(q.text(0));
    }
    std::map<std::string, std::string> stored;
    for (const Json& e : *envelopes) {
        if (!e.is_object())
            badRequest(kBadEnvelope);
        const std::string session = requireString(e, "recipientSessionId", kBadEnvelope);
        for (const char* key : {"ephemeralPublicKey", "nonce", "ciphertext", "mac"})
            if (!base64Decode(requireString(e, key, kBadEnvelope)))
                badRequest(kBadEnvelope);
        if (!allowed.count(session))
            badRequest("Конверт адресован устройству, которого нет в чате.");
        if (!stored.emplace(session, e.dump()).second)
            badRequest("Два конверта для одного устройства.");
    }

    Database& db = ctx.service.db();
    Transaction tx(db);
    const std::optional<std::int64_t> currentV = currentVersion(ctx.service, chatId);
    if (currentV && version <= *currentV)
        conflict("Эта версия ключа уже существует.");
    if (version != currentV.value_or(0) + 1)
        badRequest("Версия ключа должна быть на единицу больше текущей.");
    db.query("INSERT INTO chat_keys(chat_id, version, created_by_session, created_at) VALUES (?, ?, ?, ?)", chatId,
             version, auth.sessionId, nowMicros())
        .run();
    for (const auto& [session, envelope] : stored)
        db.query("INSERT INTO key_envelopes(chat_id, version, session_id, envelope) VALUES (?, ?, ?, ?)", chatId,
                 version, session, envelope)
            .run();
    tx.commit();
    return jsonResponse(Json{{"ok", true}, {"chatId", chatId}, {"keyVersion", version}}, 201);
}

}  // namespace

void registerE2eeRoutes(Router& router)
{
    router.add("PUT", "/e2ee/device-key", putDeviceKey);
    router.add("GET", "/e2ee/chats/{chatId}/devices", devices);
    router.add("GET", "/e2ee/chats/{chatId}/keys/current", current);
    router.add("POST", "/e2ee/chats/{chatId}/keys", postKeys);
}

}  // namespace tavelin::devserver
