#include "routes.h"
#include "service.h"

#include "bot.h"
#include "json_helpers.h"
#include "schema.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tavelin::devserver {

namespace {
constexpr std::string_view kApiPrefix = "/api/v1";
constexpr std::string_view kManifestPath = "/downloads/latest.json";

std::string databasePath(const Config& config)
{
    std::filesystem::create_directories(config.dataDir);
    return (std::filesystem::path(config.dataDir) / "tavelin.sqlite3").string();
}
}  // namespace

RequestContext::RequestContext(Service& s, const HttpRequest& r, std::map<std::string, std::string> params)
    : service(s), request(r), _params(std::move(params))
{
}

const std::string& RequestContext::param(const std::string& name) const
{
    return _params.at(name);
}

const Json& RequestContext::body()
{
    if (!_body) {
        Json parsed = Json::parse(request.body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            badRequest(texts::badJson);
        _body = std::move(parsed);
    }
    return *_body;
}

const AuthInfo& RequestContext::auth()
{
    if (!_auth)
        _auth = service.authenticate(request.authorization);
    return *_auth;
}

std::string RequestContext::query(const std::string& name, const std::string& fallback) const
{
    auto it = request.query.find(name);
    return it == request.query.end() ? fallback : it->second;
}

Service::Service(Config config) : _config(std::move(config)), _db(databasePath(_config))
{
    migrate(_db);
    ensureBot(*this);
    registerRoutes();
}

Service::~Service() = default;

void Service::registerRoutes()
{
    registerAuthRoutes(_router);
    registerUserRoutes(_router);
    registerChatRoutes(_router);
    registerMessageRoutes(_router);
    registerE2eeRoutes(_router);
    registerCallRoutes(_router);
    registerFileRoutes(_router);
}

std::uint64_t Service::bodyLimit(std::string_view method, std::string_view path) const
{
    if (method == "POST" && path == "/api/v1/uploads")
        return _config.maxUploadBytes + 64 * 1024;  // room for the multipart framing
    return _config.maxJsonBodyBytes;
}

HttpResponse Service::payloadTooLarge(std::string_view path) const
{
    if (path == "/api/v1/uploads") {
        const std::uint64_t mib = _config.maxUploadBytes / (1024 * 1024);
        const std::string limit = mib > 0 ? std::to_string(mib) + " МБ" : std::to_string(_config.maxUploadBytes) + " Б";
        return jsonResponse(Json{{"message", "Файл слишком большой. Максимальный размер — " + limit + "."}}, 413);
    }
    return jsonResponse(Json{{"message", "Слишком большой запрос."}}, 413);
}

HttpResponse Service::handle(const HttpRequest& request)
{
    try {
        if (request.path == kManifestPath) {
            if (request.method != "GET")
                throw ApiError(405, "Метод не поддерживается.");
            if (_config.manifestJson)
                return HttpResponse{200, "application/json; charset=utf-8", *_config.manifestJson, {}, {}};
            if (!_config.manifestFile.empty()) {
                std::ifstream in(_config.manifestFile, std::ios::binary);
                if (in) {
                    std::ostringstream content;
                    content << in.rdbuf();
                    return HttpResponse{200, "application/json; charset=utf-8", content.str(), {}, {}};
                }
            }
            // Without a configured manifest the service announces build 0, which is never newer.
            return jsonResponse(Json{{"buildNumber", 0}, {"version", "0.0.0"}, {"downloads", Json::object()}});
        }
        std::string_view path = request.path;
        if (path.substr(0, kApiPrefix.size()) != kApiPrefix ||
            (path.size() > kApiPrefix.size() && path[kApiPrefix.size()] != '/'))
            notFound("Адрес не найден.");
        path.remove_prefix(kApiPrefix.size());
        Router::Match match = _router.match(request.method, path.empty() ? "/" : path);
        if (match.outcome == Router::Outcome::NotFound)
            notFound("Адрес не найден.");
        if (match.outcome == Router::Outcome::WrongMethod)
            throw ApiError(405, "Метод не поддерживается.");
        RequestContext context(*this, request, std::move(match.params));
        return (*match.handler)(context);
    } catch (const ApiError& e) {
        return jsonResponse(Json{{"message", e.what()}}, e.status());
    } catch (const Json::exception&) {
        return jsonResponse(Json{{"message", texts::badJson}}, 400);
    } catch (const std::exception& e) {
        console(std::string("error while handling ") + request.method + " " + request.path + ": " + e.what());
        return jsonResponse(Json{{"message", "Внутренняя ошибка сервера."}}, 500);
    }
}

AuthInfo Service::authenticate(std::string_view header)
{
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix)
        throw ApiError(401, texts::unauthorized);
    const std::string hash = sha256Hex(header.substr(prefix.size()));
    Statement q = _db.query(
        "SELECT s.id, s.user_id, a.expires_at, s.revoked_at, u.suspended_at FROM access_tokens a "
        "JOIN sessions s ON s.id = a.session_id JOIN users u ON u.id = s.user_id WHERE a.token_hash = ?",
        hash);
    if (!q.step())
        throw ApiError(401, texts::unauthorized);
    if (q.integer(2) <= nowMicros() || !q.isNull(3))
        throw ApiError(401, texts::sessionExpired);
    if (!q.isNull(4))
        throw ApiError(401, texts::suspended);
    return AuthInfo{q.text(1), q.text(0)};
}

bool Service::isAdmin(const std::string& userId)
{
    Statement q = _db.query("SELECT email FROM users WHERE id = ?", userId);
    if (!q.step() || q.isNull(0))
        return false;
    return _config.adminEmails.count(q.text(0)) > 0;
}

void Service::console(const std::string& line)
{
    std::cout << "tavelin-devserver: " << line << std::endl;
}

// ---- realtime ----------------------------------------------------------------------------

void Service::realtimeOpened(RealtimePeer& peer)
{
    _peers.insert(&peer);
}

void Service::realtimeText(RealtimePeer& peer, std::string_view text)
{
    Json frame = Json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_object() || !frame.contains("type") || !frame["type"].is_string()) {
        peer.sendText(Json{{"type", "error"}, {"message", texts::badJson}}.dump());
        return;
    }
    const std::string type = frame["type"].get<std::string>();
    if (peer.userId.empty()) {
        if (type == "authenticate")
            authenticatePeer(peer, frame);
        else
            peer.sendText(Json{{"type", "error"}, {"message", texts::unauthorized}}.dump());
        return;
    }
    try {
        handleRealtimeFrame(*this, peer, type, frame);
    } catch (const ApiError& e) {
        peer.sendText(Json{{"type", "error"}, {"message", e.what()}}.dump());
    } catch (const std::exception& e) {
        console(std::string("error in a realtime frame: ") + e.what());
    }
}

void Service::authenticatePeer(RealtimePeer& peer, const Json& frame)
{
    auto token = frame.find("token");
    AuthInfo auth;
    try {
        if (token == frame.end() || !token->is_string())
            throw ApiError(401, texts::unauthorized);
        auth = authenticate("Bearer " + token->get<std::string>());
    } catch (const ApiError& e) {
        peer.sendText(Json{{"type", "error"}, {"status", 401}, {"message", e.what()}}.dump());
        peer.closeConnection();
        return;
    }
    const bool wasOnline = isOnline(auth.userId);
    peer.userId = auth.userId;
    peer.sessionId = auth.sessionId;
    _peersByUser[peer.userId].push_back(&peer);
    peer.sendText(R"({"type":"ready"})");
    if (!wasOnline) {
        _db.query("UPDATE users SET last_seen_at = ? WHERE id = ?", nowMicros(), auth.userId).run();
        publish(audienceOf(auth.userId),
                Json{{"type", "presence"}, {"userId", auth.userId}, {"online", true}, {"lastSeenAt", nullptr}});
    }
}

void Service::realtimeClosed(RealtimePeer& peer)
{
    _peers.erase(&peer);
    if (peer.userId.empty())
        return;
    auto it = _peersByUser.find(peer.userId);
    if (it == _peersByUser.end())
        return;
    std::erase(it->second, &peer);
    if (!it->second.empty())
        return;
    _peersByUser.erase(it);
    const Micros now = nowMicros();
    _db.query("UPDATE users SET last_seen_at = ? WHERE id = ?", now, peer.userId).run();
    publish(audienceOf(peer.userId),
            Json{{"type", "presence"}, {"userId", peer.userId}, {"online", false}, {"lastSeenAt", isoTime(now)}});
}

void Service::publish(const std::set<std::string>& userIds, const Json& event)
{
    std::string frame = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (_db.groupOpen()) {
        _heldEvents.emplace_back(userIds, std::move(frame));
        return;
    }
    deliver(userIds, frame);
}

bool Service::commitGroup()
{
    const bool committed = _db.commitGroup();
    std::vector<std::pair<std::set<std::string>, std::string>> held;
    held.swap(_heldEvents);
    if (!committed) {
        if (!held.empty())
            console("a group of writes was lost; its events were not sent");
        return false;
    }
    for (const auto& [userIds, frame] : held)
        deliver(userIds, frame);
    return true;
}

void Service::deliver(const std::set<std::string>& userIds, const std::string& frame)
{
    for (const std::string& userId : userIds) {
        auto it = _peersByUser.find(userId);
        if (it == _peersByUser.end())
            continue;
        for (RealtimePeer* peer : it->second)
            peer->sendText(frame);
    }
}

void Service::publish(const std::string& userId, const Json& event)
{
    publish(std::set<std::string>{userId}, event);
}

bool Service::isOnline(const std::string& userId) const
{
    auto it = _peersByUser.find(userId);
    return it != _peersByUser.end() && !it->second.empty();
}

void Service::disconnectSession(const std::string& sessionId)
{
    std::vector<RealtimePeer*> victims;
    for (RealtimePeer* peer : _peers)
        if (peer->sessionId == sessionId)
            victims.push_back(peer);
    for (RealtimePeer* peer : victims)
        peer->closeConnection();
}

void Service::disconnectUser(const std::string& userId)
{
    auto it = _peersByUser.find(userId);
    if (it == _peersByUser.end())
        return;
    std::vector<RealtimePeer*> victims = it->second;
    for (RealtimePeer* peer : victims)
        peer->closeConnection();
}

std::set<std::string> Service::audienceOf(const std::string& userId)
{
    std::set<std::string> out;
    Statement q = _db.query(
        "SELECT DISTINCT m2.user_id FROM chat_members m1 JOIN chat_members m2 ON m2.chat_id = m1.chat_id "
        "WHERE m1.user_id = ? AND m2.user_id <> ? "
        "UNION SELECT owner_id FROM contacts WHERE contact_id = ?",
        userId, userId, userId);
    while (q.step())
        out.insert(q.text(0));
    return out;
}

void Service::tick()
{
    _lastTick = nowMicros();
    tickCalls(*this, _lastTick);
}

}  // namespace tavelin::devserver
