// Fan-out of the development service on loopback: N users in one group, each connected to the
// realtime channel over WSS; several senders post messages over HTTPS as fast as they are
// answered; one receiver measures how many "message.created" frames per second reach it and
// how long each took from the moment its POST was written. Every other member drains its own
// channel so that no connection holds the service back.
//
//   devserver_fanout_bench [messages per run, default 5000] [sender threads, default 4]

#include "support/devserver_fixture.h"
#include "tls_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tavelin::DevServer;
using tavelin::devserver_test::ApiClient;
using tavelin::devserver_test::Json;
using tavelin::devserver_test::RealtimeClient;
using Clock = std::chrono::steady_clock;

struct User {
    std::string id;
    std::string token;
};

std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

User signIn(const DevServer& server, ApiClient& api, const std::string& name)
{
    const std::string email = name + "@example.com";
    if (api.request("POST", "/auth/email/request-code", Json{{"email", email}}).status != 200)
        throw std::runtime_error("request-code failed for " + email);
    const Json device{{"name", "bench"}, {"platform", "linux"}};
    auto verified = api.request("POST", "/auth/email/verify-code",
                                Json{{"email", email}, {"code", server.latestCode(email)}, {"device", device}});
    if (verified.status != 200)
        throw std::runtime_error("verify-code failed: " + verified.raw);
    User u{verified.body["user"].value("id", ""), verified.body.value("accessToken", "")};
    api.request("PATCH", "/users/me", Json{{"username", name}, {"displayName", name}}, u.token);
    return u;
}

std::unique_ptr<RealtimeClient> connect(const DevServer& server, const User& user)
{
    auto ws = std::make_unique<RealtimeClient>(server.host(), server.port(), server.caFile());
    ws->send(Json{{"type", "authenticate"}, {"token", user.token}});
    if (!ws->waitFor("ready"))
        throw std::runtime_error("no ready frame");
    return ws;
}

struct Result {
    double deliveredPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int received = 0;
};

Result run(int users, int messages, int senders)
{
    DevServer server;
    ApiClient api(server.host(), server.port(), server.caFile());
    std::vector<User> members;
    for (int i = 0; i < users; ++i)
        members.push_back(signIn(server, api, "user" + std::to_string(i)));

    Json ids = Json::array();
    for (int i = 1; i < users; ++i)
        ids.push_back(members[static_cast<std::size_t>(i)].id);
    auto group = api.request("POST", "/chats/groups", Json{{"title", "fan-out"}, {"memberIds", ids}}, members[0].token);
    const std::string chatId = group.body.value("id", "");
    if (chatId.empty())
        throw std::runtime_error("group creation failed: " + group.raw);

    std::vector<std::unique_ptr<RealtimeClient>> channels;
    for (const User& u : members)
        channels.push_back(connect(server, u));

    // Members other than the receiver (index 1) only drain their channel.
    std::atomic<bool> stop{false};
    std::vector<std::thread> drains;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (i == 1)
            continue;
        drains.emplace_back([&, i] {
            while (!stop.load())
                channels[i]->next(std::chrono::milliseconds(100));
        });
    }

    std::vector<double> latenciesMs;
    latenciesMs.reserve(static_cast<std::size_t>(messages));
    std::int64_t firstSent = 0;
    std::int64_t lastReceived = 0;
    std::thread receiver([&] {
        while (static_cast<int>(latenciesMs.size()) < messages) {
            auto frame = channels[1]->next(std::chrono::milliseconds(10000));
            if (!frame)
                break;  // lost frames show up as a short count
            if ((*frame)["type"] != "message.created")
                continue;
            const std::int64_t arrived = nowNanos();
            const std::string text = (*frame)["message"].value("text", "");
            const std::int64_t sent = std::atoll(text.c_str());
            latenciesMs.push_back(static_cast<double>(arrived - sent) / 1e6);
            lastReceived = arrived;
        }
    });

    std::atomic<int> next{0};
    firstSent = nowNanos();
    std::vector<std::thread> senderThreads;
    for (int s = 0; s < senders; ++s) {
        senderThreads.emplace_back([&, s] {
            ApiClient mine(server.host(), server.port(), server.caFile());
            const User& from = members[static_cast<std::size_t>(s % users == 1 ? 0 : s % users)];
            for (int n = next++; n < messages; n = next++) {
                const Json body{{"clientId", "fan-" + std::to_string(n)}, {"text", std::to_string(nowNanos())}};
                auto answer = mine.request("POST", "/chats/" + chatId + "/messages", body, from.token);
                if (answer.status != 201 && answer.status != 200)
                    std::fprintf(stderr, "post %d: %d %s\n", n, answer.status, answer.raw.c_str());
            }
        });
    }
    for (auto& t : senderThreads)
        t.join();
    receiver.join();
    stop = true;
    for (auto& t : drains)
        t.join();

    Result r;
    r.received = static_cast<int>(latenciesMs.size());
    if (r.received == 0)
        return r;
    r.deliveredPerSecond = r.received / (static_cast<double>(lastReceived - firstSent) / 1e9);
    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto at = [&](double q) { return latenciesMs[std::min(latenciesMs.size() - 1, static_cast<std::size_t>(q * latenciesMs.size()))]; };
    r.p50Ms = at(0.50);
    r.p99Ms = at(0.99);
    r.maxMs = latenciesMs.back();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    const int senders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    std::printf("%-6s %-9s %-9s %-14s %-9s %-9s %-9s\n", "users", "messages", "received", "delivered/s", "p50 ms",
                "p99 ms", "max ms");
    for (int users : {2, 50}) {
        Result r = run(users, messages, senders);
        std::printf("%-6d %-9d %-9d %-14.0f %-9.2f %-9.2f %-9.2f\n", users, messages, r.received,
                    r.deliveredPerSecond, r.p50Ms, r.p99Ms, r.maxMs);
        std::fflush(stdout);
    }
    return 0;
}
