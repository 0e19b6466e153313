#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::devserver_test {

using Json = nlohmann::ordered_json;

struct Reply {
    int status = 0;
    std::string raw;
    std::string contentType;
    Json body;  // null when the body is not JSON
};

// A small HTTPS client for the tests: verifies the service's certificate against the given CA
// and keeps one connection alive between requests.
class ApiClient {
public:
    ApiClient(std::string host, int port, std::string caFile);
    ~ApiClient();
    ApiClient(ApiClient&&) noexcept;

    // path is relative to /api/v1 unless it starts with "https://" or "//" (then taken as an
    // absolute URL on the same host) or "!" (then taken as a raw target, e.g. "!/downloads/latest.json").
    Reply request(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
                  const std::string& token = {});
    Reply raw(const std::string& method, const std::string& target, const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers);
    // HTTP/1.1 pipelining: writes every request (path relative to /api/v1, JSON body) in one
    // go, then reads the answers in order.
    std::vector<Reply> pipeline(const std::string& method, const std::vector<std::pair<std::string, Json>>& requests,
                                const std::string& token);

    // On a connection of its own: sends the head of a request that announces `declaredLength`
    // body bytes but only `bodyStart` of them, and waits up to `timeout` for the answer. None
    // when the service kept waiting for the rest. The connection is dropped afterwards.
    std::optional<Reply> startBody(const std::string& method, const std::string& target,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   std::size_t declaredLength, const std::string& bodyStart,
                                   std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A realtime WebSocket over TLS; frames are collected in the background of each wait.
class RealtimeClient {
public:
    RealtimeClient(std::string host, int port, std::string caFile);
    ~RealtimeClient();

    void send(const Json& frame);
    void sendRaw(const std::string& text);
    // The next frame, or none after the timeout.
    std::optional<Json> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // The next frame of this type (others are dropped), or none after the timeout.
    std::optional<Json> waitFor(const std::string& type,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Sends a ping and waits for the pong that echoes its payload; frames read meanwhile stay
    // queued for next().
    bool ping(const std::string& payload, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Starts the closing handshake and waits for it to end; true when the service answered
    // with its own close frame and the connection ended cleanly.
    bool close(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace tavelin::devserver_test
