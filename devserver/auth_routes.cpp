#include "json_helpers.h"
#include "service.h"
#include "views.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tavelin::devserver {

namespace {

namespace fs = std::filesystem;

const std::string kBadEmail = "Введите корректный email.";
const std::string kBadCode = "Неверный код. Проверьте письмо и попробуйте снова.";
const std::string kCodeGone = "Код устарел или не запрашивался. Запросите новый код.";
const std::string kBadRefresh = "Сессия истекла. Войдите снова.";
const std::string kQrNotFound = "Запрос на вход не найден.";
const std::string kQrExpired = "QR-код устарел. Создайте новый.";

struct Device {
    std::string name;
    std::string platform;
};

Device readDevice(const Json& body)
{
    Device device{"Устройство", "unknown"};
    auto it = body.find("device");
    if (it == body.end() || it->is_null())
        return device;
    if (!it->is_object())
        badRequest("Некорректное описание устройства.");
    if (auto name = optionalString(*it, "name", "Некорректное описание устройства."); name && !name->empty())
        device.name = name->substr(0, 100);
    if (auto platform = optionalString(*it, "platform", "Некорректное описание устройства.");
        platform && !platform->empty())
        device.platform = platform->substr(0, 40);
    return device;
}

// Issues a fresh access/refresh pair for a session; only hashes are stored.
Json issueTokens(Service& service, const std::string& sessionId)
{
    const Micros now = nowMicros();
    const std::string access = randomToken(32);
    const std::string refresh = randomToken(32);
    service.db()
        .query("INSERT INTO access_tokens(token_hash, session_id, expires_at) VALUES (?, ?, ?)", sha256Hex(access),
               sessionId, now + service.config().accessTokenTtlSeconds * 1'000'000)
        .run();
    service.db()
        .query("INSERT INTO refresh_tokens(token_hash, session_id, created_at) VALUES (?, ?, ?)", sha256Hex(refresh),
               sessionId, now)
        .run();
    return Json{{"accessToken", access},
                {"refreshToken", refresh},
                {"expiresIn", service.config().accessTokenTtlSeconds},
                {"sessionId", sessionId}};
}

std::string createSession(Service& service, const std::string& userId, const Device& device)
{
    const std::string sessionId = newId();
    service.db()
        .query("INSERT INTO sessions(id, user_id, device_name, platform, created_at) VALUES (?, ?, ?, ?, ?)",
               sessionId, userId, device.name, device.platform, nowMicros())
        .run();
    return sessionId;
}

void revokeSession(Service& service, const std::string& sessionId)
{
    Database& db = service.db();
    db.query("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", nowMicros(), sessionId).run();
    db.query("DELETE FROM access_tokens WHERE session_id = ?", sessionId).run();
    db.query("DELETE FROM key_envelopes WHERE session_id = ?", sessionId).run();
    db.query("DELETE FROM push_devices WHERE session_id = ?", sessionId).run();
    service.disconnectSession(sessionId);
}

void writeMail(Service& service, const std::string& email, const std::string& code)
{
    static int sequence = 0;
    fs::path dir = fs::path(service.config().dataDir) / "mail";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    char name[64];
    std::snprintf(name, sizeof name, "%016lld-%04d.eml", static_cast<long long>(nowMicros()), ++sequence % 10000);
    const fs::path file = dir / name;
    {
        std::ofstream out(file, std::ios::binary);
        out << "To: " << email << "\n"
            << "Subject: Код для входа в Tavelin\n"
            << "Date: " << isoTime(nowMicros()) << "\n"
            << "Content-Type: text/plain; charset=utf-8\n\n"
            << "Ваш код для входа в Tavelin: " << code << "\n"
            << "Код действует 10 минут. Если вы не запрашивали вход, просто проигнорируйте это письмо.\n";
        if (!out)
            throw std::runtime_error("cannot write the mail file");
    }
    ::chmod(file.c_str(), 0600);
    // This is a development service without a mail server: the console is the mailbox.
    service.console("mail to " + email + ": code " + code + " (" + file.filename().string() + ")");
}

HttpResponse requestCode(RequestContext& ctx)
{
    const Json& body = ctx.body();
    const std::string email = toLower(trim(requireString(body, "email", kBadEmail)));
    if (!isValidEmail(email))
        badRequest(kBadEmail);
    Service& service = ctx.service;
    Database& db = service.db();
    const Config& config = service.config();
    const Micros now = nowMicros();

    Transaction tx(db);
    {
        Statement last = db.query("SELECT MAX(requested_at) FROM email_code_requests WHERE email = ?", email);
        if (last.step() && !last.isNull(0)) {
            const Micros wait = last.integer(0) + config.codeResendSeconds * 1'000'000 - now;
            if (wait > 0) {
                const std::int64_t seconds = (wait + 999'999) / 1'000'000;
                HttpResponse r = jsonResponse(
                    Json{{"message", "Новый код можно запросить через " + std::to_string(seconds) + " с."},
                         {"retryAfterSeconds", seconds}},
                    429);
                r.headers.emplace_back("Retry-After", std::to_string(seconds));
                return r;
            }
        }
        Statement hour = db.query("SELECT COUNT(*) FROM email_code_requests WHERE email = ? AND requested_at > ?",
                                  email, now - 3600LL * 1'000'000);
        hour.step();
        if (hour.integer(0) >= config.codeRequestsPerHour)
            throw ApiError(429, "Слишком много запросов кода. Попробуйте через час.");
    }
    const std::string code = randomDigits(6);
    db.query("DELETE FROM email_code_requests WHERE requested_at < ?", now - 3600LL * 1'000'000).run();
    db.query("INSERT INTO email_code_requests(email, requested_at) VALUES (?, ?)", email, now).run();
    db.query("INSERT OR REPLACE INTO email_codes(email, code_hash, expires_at, failed_attempts) VALUES (?, ?, ?, 0)",
             email, sha256Hex(email + ":" + code), now + config.codeTtlSeconds * 1'000'000)
        .run();
    tx.commit();
    writeMail(service, email, code);
    return jsonResponse(Json{{"sent", true},
                             {"retryAfterSeconds", config.codeResendSeconds},
                             {"expiresInSeconds", config.codeTtlSeconds}});
}

HttpResponse verifyCode(RequestContext& ctx)
{
    const Json& body = ctx.body();
    const std::string email = toLower(trim(requireString(body, "email", kBadEmail)));
    const std::string code = trim(requireString(body, "code", "Введите 6 цифр из письма."));
    const Device device = readDevice(body);
    if (!isValidEmail(email))
        badRequest(kBadEmail);
    Service& service = ctx.service;
    Database& db = service.db();
    const Micros now = nowMicros();

    Transaction tx(db);
    Statement q = db.query("SELECT code_hash, expires_at, failed_attempts FROM email_codes WHERE email = ?", email);
    if (!q.step() || q.integer(1) <= now)
        badRequest(kCodeGone);
    const std::string expected = q.text(0);
    const std::int64_t failed = q.integer(2);
    q.finish();
    if (sha256Hex(email + ":" + code) != expected) {
        // Six digits are guessable; a few wrong tries burn the code.
        if (failed + 1 >= service.config().codeMaxFailedAttempts)
            db.query("DELETE FROM email_codes WHERE email = ?", email).run();
        else
            db.query("UPDATE email_codes SET failed_attempts = failed_attempts + 1 WHERE email = ?", email).run();
        tx.commit();
        badRequest(kBadCode);
    }
    db.query("DELETE FROM email_codes WHERE email = ?", email).run();

    std::string userId;
    bool isNewUser = false;
    {
        Statement u = db.query("SELECT id, username, suspended_at FROM users WHERE email = ?", email);
        if (u.step()) {
            if (!u.isNull(2))
                forbidden(texts::suspended);
            userId = u.text(0);
            isNewUser = u.isNull(1);
            u.finish();
        } else {
            userId = newId();
            isNewUser = true;
            db.query("INSERT INTO users(id, email, created_at) VALUES (?, ?, ?)", userId, email, now).run();
        }
    }
    const std::string sessionId = createSession(service, userId, device);
    Json answer = issueTokens(service, sessionId);
    answer["isNewUser"] = isNewUser;
    answer["user"] = profileJson(service, userId);
    tx.commit();
    return jsonResponse(answer);
}

HttpResponse refresh(RequestContext& ctx)
{
    const std::string token = requireString(ctx.body(), "refreshToken", kBadRefresh);
    Service& service = ctx.service;
    Database& db = service.db();
    const Micros now = nowMicros();
    Transaction tx(db);
    Statement q = db.query(
        "SELECT r.session_id, r.used_at, r.created_at, s.revoked_at, u.suspended_at FROM refresh_tokens r "
        "JOIN sessions s ON s.id = r.session_id JOIN users u ON u.id = s.user_id WHERE r.token_hash = ?",
        sha256Hex(token));
    if (!q.step())
        throw ApiError(401, kBadRefresh);
    const std::string sessionId = q.text(0);
    if (!q.isNull(1) || !q.isNull(3) || q.integer(2) + service.config().refreshTokenTtlSeconds * 1'000'000 <= now)
        throw ApiError(401, kBadRefresh);
    if (!q.isNull(4))
        throw ApiError(401, texts::suspended);
    q.finish();
    db.query("UPDATE refresh_tokens SET used_at = ? WHERE token_hash = ?", now, sha256Hex(token)).run();
    db.query("DELETE FROM access_tokens WHERE session_id = ? AND expires_at <= ?", sessionId, now).run();
    Json answer = issueTokens(service, sessionId);
    tx.commit();
    return jsonResponse(answer);
}

HttpResponse logout(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    revokeSession(ctx.service, auth.sessionId);
    return okResponse();
}

HttpResponse listSessions(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    Statement q = ctx.service.db().query(
        "SELECT id, device_name, platform, created_at, key_fingerprint FROM sessions "
        "WHERE user_id = ? AND revoked_at IS NULL ORDER BY created_at",
        auth.userId);
    Json list = Json::array();
    while (q.step()) {
        Json s;
        s["id"] = q.text(0);
        s["deviceName"] = q.text(1);
        s["platform"] = q.text(2);
        s["current"] = q.text(0) == auth.sessionId;
        s["createdAt"] = isoTime(q.integer(3));
        if (!q.isNull(4))
            s["keyFingerprint"] = q.text(4);
        list.push_back(std::move(s));
    }
    return jsonResponse(list);
}

HttpResponse deleteSession(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& id = ctx.param("id");
    Statement q = ctx.service.db().query(
        "SELECT 1 FROM sessions WHERE id = ? AND user_id = ? AND revoked_at IS NULL", id, auth.userId);
    if (!q.step())
        notFound("Сессия не найдена.");
    revokeSession(ctx.service, id);
    return okResponse();
}

// ---- QR login ----------------------------------------------------------------------------

struct QrRequest {
    std::string id;
    std::string deviceName;
    std::string platform;
    Micros expiresAt = 0;
    std::optional<std::string> approvedBy;
    bool claimed = false;
};

// Looks the request up by id and one-time secret; an unknown id and a wrong secret look alike.
QrRequest findQr(RequestContext& ctx)
{
    const Json& body = ctx.body();
    const std::string id = requireString(body, "id", kQrNotFound);
    const std::string secret = requireString(body, "secret", kQrNotFound);
    Statement q = ctx.service.db().query(
        "SELECT id, secret_hash, device_name, platform, expires_at, approved_by, claimed_at FROM qr_logins "
        "WHERE id = ?",
        id);
    if (!q.step() || q.text(1) != sha256Hex(secret))
        notFound(kQrNotFound);
    QrRequest r{q.text(0), q.text(2), q.text(3), q.integer(4), q.optionalText(5), !q.isNull(6)};
    q.finish();
    if (r.claimed || r.expiresAt <= nowMicros())
        throw ApiError(410, kQrExpired);
    return r;
}

HttpResponse qrStart(RequestContext& ctx)
{
    const Device device = readDevice(ctx.body());
    const std::string id = newId();
    const std::string secret = randomToken(24);
    const Micros now = nowMicros();
    const Micros expiresAt = now + ctx.service.config().qrTtlSeconds * 1'000'000;
    ctx.service.db()
        .query("INSERT INTO qr_logins(id, secret_hash, device_name, platform, created_at, expires_at) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               id, sha256Hex(secret), device.name, device.platform, now, expiresAt)
        .run();
    return jsonResponse(Json{{"id", id},
                             {"secret", secret},
                             {"qrValue", "tavelin://device-login?id=" + id + "&secret=" + secret},
                             {"expiresAt", isoTime(expiresAt)}});
}

HttpResponse qrClaim(RequestContext& ctx)
{
    Database& db = ctx.service.db();
    Transaction tx(db);
    const QrRequest r = findQr(ctx);
    if (!r.approvedBy)
        return jsonResponse(Json{{"approved", false}});
    db.query("UPDATE qr_logins SET claimed_at = ? WHERE id = ?", nowMicros(), r.id).run();
    const std::string sessionId = createSession(ctx.service, *r.approvedBy, Device{r.deviceName, r.platform});
    Json answer{{"approved", true}};
    answer.update(issueTokens(ctx.service, sessionId));
    answer["isNewUser"] = false;
    answer["user"] = profileJson(ctx.service, *r.approvedBy);
    tx.commit();
    return jsonResponse(answer);
}

HttpResponse qrInspect(RequestContext& ctx)
{
    ctx.auth();
    const QrRequest r = findQr(ctx);
    return jsonResponse(Json{{"id", r.id},
                             {"deviceName", r.deviceName},
                             {"platform", r.platform},
                             {"approved", r.approvedBy.has_value()},
                             {"expiresAt", isoTime(r.expiresAt)}});
}

HttpResponse qrApprove(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const QrRequest r = findQr(ctx);
    if (r.approvedBy)
        conflict("Этот вход уже подтверждён.");
    ctx.service.db().query("UPDATE qr_logins SET approved_by = ? WHERE id = ?", auth.userId, r.id).run();
    return okResponse();
}

}  // namespace

void registerAuthRoutes(Router& router)
{
    router.add("POST", "/auth/email/request-code", requestCode);
    router.add("POST", "/auth/email/verify-code", verifyCode);
    router.add("POST", "/auth/refresh", refresh);
    router.add("POST", "/auth/logout", logout);
    router.add("GET", "/auth/sessions", listSessions);
    router.add("DELETE", "/auth/sessions/{id}", deleteSession);
    router.add("POST", "/auth/qr/start", qrStart);
    router.add("POST", "/auth/qr/claim", qrClaim);
    router.add("POST", "/auth/qr/inspect", qrInspect);
    router.add("POST", "/auth/qr/approve", qrApprove);
}

}  // namespace tavelin::devserver
