#pragma once

#include "config.h"
#include "database.h"
#include "http_types.h"
#include "router.h"
#include "util.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavelin::devserver {

using Json = nlohmann::ordered_json;

struct AuthInfo {
    std::string userId;
    std::string sessionId;
};

// One realtime WebSocket as the service sees it; the network layer implements sending.
class RealtimePeer {
public:
    virtual ~RealtimePeer() = default;
    virtual void sendText(std::string frame) = 0;
    virtual void closeConnection() = 0;

    std::string userId;  // empty until "authenticate" succeeded
    std::string sessionId;
};

class Service;

class RequestContext {
public:
    RequestContext(Service& service, const HttpRequest& request, std::map<std::string, std::string> params);

    Service& service;
    const HttpRequest& request;

    const std::string& param(const std::string& name) const;
    // The body as a JSON object; 400 with a message when it is missing, malformed or not an object.
    const Json& body();
    // The bearer's user and session; 401 when the token is missing, unknown, expired or revoked.
    const AuthInfo& auth();
    std::string query(const std::string& name, const std::string& fallback = {}) const;

private:
    std::map<std::string, std::string> _params;
    std::optional<Json> _body;
    std::optional<AuthInfo> _auth;
};

class Service {
public:
    explicit Service(Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    HttpResponse handle(const HttpRequest& request);
    // Largest body the network layer should accept for a request to this path.
    std::uint64_t bodyLimit(std::string_view method, std::string_view path) const;
    // The 413 answer for a body over that limit.
    HttpResponse payloadTooLarge(std::string_view path) const;

    void realtimeOpened(RealtimePeer& peer);
    void realtimeText(RealtimePeer& peer, std::string_view frame);
    void realtimeClosed(RealtimePeer& peer);
    // Called a few times a second: ring timeouts and other expiries.
    void tick();

    Database& db() { return _db; }
    const Config& config() const { return _config; }
    void setPublicOrigin(std::string origin) { _config.publicOrigin = std::move(origin); }

    AuthInfo authenticate(std::string_view authorizationHeader);
    bool isAdmin(const std::string& userId);

    // Realtime fan-out: every open, authenticated connection of each user gets the frame once.
    // While a group of writes is open the frame waits for its commit, so that no client hears
    // of a change that may still be lost.
    void publish(const std::set<std::string>& userIds, const Json& event);
    void publish(const std::string& userId, const Json& event);
    bool isOnline(const std::string& userId) const;
    void disconnectSession(const std::string& sessionId);
    void disconnectUser(const std::string& userId);

    // Users who see this user's profile or presence: chat partners and those who keep them as a contact.
    std::set<std::string> audienceOf(const std::string& userId);

    void console(const std::string& line);

    // Ends the open group of writes (see Database::enableGroupCommit) and sends the events held
    // back for it; if the group was lost they are dropped. False when it was lost.
    bool commitGroup();

private:
    void deliver(const std::set<std::string>& userIds, const std::string& frame);

    void registerRoutes();
    void authenticatePeer(RealtimePeer& peer, const Json& frame);
    void onPeerReady(RealtimePeer& peer);

    Config _config;
    Database _db;
    Router _router;
    std::unordered_map<std::string, std::vector<RealtimePeer*>> _peersByUser;
    std::set<RealtimePeer*> _peers;
    std::vector<std::pair<std::set<std::string>, std::string>> _heldEvents;
    Micros _lastTick = 0;
};

// Registration of each area's routes (one translation unit per area).
void registerAuthRoutes(Router& router);
void registerUserRoutes(Router& router);

// Frames a signed-in client sends on the realtime channel ("typing", "call.signal").
void handleRealtimeFrame(Service& service, RealtimePeer& peer, const std::string& type, const Json& frame);

}  // namespace tavelin::devserver
