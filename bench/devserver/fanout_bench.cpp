// Fan-out of the development service on loopback: N users in one group, each connected to the
// realtime channel over WSS; several senders post messages over HTTPS as fast as they are
// answered; one receiver measures how many "message.created" frames per second reach it and
// how long each took from the moment its POST was written. Every other member drains its own
// channel so that no connection holds the service back.
//
// The client side is kept cheap so that the figure is the service's: all draining channels
// share one thread and drop their frames unparsed, the senders check only the status line of
// each answer, and each sender may keep several requests in flight on its connection
// (HTTP/1.1 pipelining; the service answers them in order).
//
//   devserver_fanout_bench [messages per run, default 5000] [sender connections, default 4]
//                          [requests in flight per connection, default 1]

#include "support/devserver_fixture.h"
#include "tls_client.h"

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Wss = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

using tavelin::DevServer;
using tavelin::devserver_test::ApiClient;
using tavelin::devserver_test::Json;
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

void connectTls(beast::ssl_stream<beast::tcp_stream>& stream, const DevServer& server)
{
    stream.set_verify_callback(ssl::host_name_verification(server.host()));
    auto& tcpStream = beast::get_lowest_layer(stream);
    tcpStream.connect(tcp::endpoint(asio::ip::make_address(server.host()), static_cast<unsigned short>(server.port())));
    tcpStream.socket().set_option(tcp::no_delay(true));
    stream.handshake(ssl::stream_base::client);
}

// A realtime channel on the given loop, authenticated and past its "ready" frame.
std::unique_ptr<Wss> openChannel(asio::io_context& ioc, ssl::context& tls, const DevServer& server, const User& user)
{
    auto ws = std::make_unique<Wss>(ioc, tls);
    connectTls(ws->next_layer(), server);
    ws->handshake(server.host() + ":" + std::to_string(server.port()), "/api/v1/realtime");
    ws->text(true);
    ws->write(asio::buffer(Json{{"type", "authenticate"}, {"token", user.token}}.dump()));
    beast::flat_buffer buffer;
    for (;;) {
        ws->read(buffer);
        const Json frame = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        buffer.clear();
        if (frame.is_object() && frame.value("type", "") == "ready")
            return ws;
    }
}

// Channels that only have to keep up: read and drop, all on one thread.
class Drains {
public:
    // Reads keep references into the list, so it is sized before the first channel is added.
    void reserve(std::size_t n) { _channels.reserve(n); }
    void add(std::unique_ptr<Wss> ws) { _channels.push_back(Channel{std::move(ws), {}}); }
    asio::io_context& loop() { return _ioc; }

    void start()
    {
        for (Channel& c : _channels)
            readNext(c);
        _thread = std::thread([this] { _ioc.run(); });
    }

    void stop()
    {
        asio::post(_ioc, [this] {
            for (Channel& c : _channels) {
                beast::error_code ignored;
                beast::get_lowest_layer(*c.ws).socket().close(ignored);
            }
        });
        if (_thread.joinable())
            _thread.join();
    }

private:
    struct Channel {
        std::unique_ptr<Wss> ws;
        beast::flat_buffer buffer;
    };

    void readNext(Channel& c)
    {
        c.ws->async_read(c.buffer, [this, &c](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            c.buffer.clear();
            readNext(c);
        });
    }

    asio::io_context _ioc{1};
    std::vector<Channel> _channels;
    std::thread _thread;
};

double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Result {
    double serviceCpuUsPerMessage = 0;  // the whole run of the service, set-up included
    double benchCpuUsPerMessage = 0;
    double deliveredPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int received = 0;
    int failedPosts = 0;
};

// One sender connection: writes up to `window` requests at once, then reads their answers.
int sendMessages(const DevServer& server, ssl::context& tls, const std::string& chatId, const User& from,
                 std::atomic<int>& next, int messages, int window)
{
    asio::io_context ioc(1);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    connectTls(stream, server);
    const std::string head = "POST /api/v1/chats/" + chatId + "/messages HTTP/1.1\r\nHost: " + server.host() + ":" +
                             std::to_string(server.port()) + "\r\nAuthorization: Bearer " + from.token +
                             "\r\nContent-Type: application/json\r\nContent-Length: ";
    beast::flat_buffer buffer;
    std::string out;
    int failed = 0;
    for (;;) {
        out.clear();
        int inFlight = 0;
        for (; inFlight < window; ++inFlight) {
            const int n = next++;
            if (n >= messages)
                break;
            const std::string body = R"({"clientId":"fan-)" + std::to_string(n) + R"(","text":")" +
                                     std::to_string(nowNanos()) + R"("})";
            out += head + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        if (inFlight == 0)
            return failed;
        asio::write(stream, asio::buffer(out));
        for (int i = 0; i < inFlight; ++i) {
            http::response_parser<http::string_body> parser;
            http::read(stream, buffer, parser);
            if (parser.get().result_int() != 201) {
                ++failed;
                std::fprintf(stderr, "post: %u %s\n", parser.get().result_int(), parser.get().body().c_str());
            }
        }
    }
}

Result run(int users, int messages, int senders, int window)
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

    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_peer);
    tls.load_verify_file(server.caFile());

    // Member 1 receives and measures; every other member only drains its channel.
    Drains drains;
    drains.reserve(members.size());
    asio::io_context receiverLoop(1);
    std::unique_ptr<Wss> receiverWs;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i == 1)
            receiverWs = openChannel(receiverLoop, tls, server, members[i]);
        else
            drains.add(openChannel(drains.loop(), tls, server, members[i]));
    }
    drains.start();

    std::vector<double> latenciesMs;
    latenciesMs.reserve(static_cast<std::size_t>(messages));
    std::int64_t lastReceived = 0;
    std::thread receiver([&] {
        beast::flat_buffer buffer;
        std::function<void()> readNext = [&] {
            // Ten quiet seconds end the run; lost frames show up as a short count.
            beast::get_lowest_layer(*receiverWs).expires_after(std::chrono::seconds(10));
            receiverWs->async_read(buffer, [&](beast::error_code ec, std::size_t) {
                if (ec)
                    return;
                const std::int64_t arrived = nowNanos();
                const auto data = buffer.cdata();
                const Json frame =
                    Json::parse(static_cast<const char*>(data.data()),
                                static_cast<const char*>(data.data()) + data.size(), nullptr, false);
                buffer.clear();
                if (frame.is_object() && frame.value("type", "") == "message.created") {
                    const std::string text = frame["message"].value("text", "");
                    latenciesMs.push_back(static_cast<double>(arrived - std::atoll(text.c_str())) / 1e6);
                    lastReceived = arrived;
                }
                if (static_cast<int>(latenciesMs.size()) < messages)
                    readNext();
            });
        };
        readNext();
        receiverLoop.run();
    });

    std::atomic<int> next{0};
    std::atomic<int> failedPosts{0};
    const std::int64_t firstSent = nowNanos();
    std::vector<std::thread> senderThreads;
    for (int s = 0; s < senders; ++s) {
        senderThreads.emplace_back([&, s] {
            const User& from = members[static_cast<std::size_t>(s % users == 1 ? 0 : s % users)];
            failedPosts += sendMessages(server, tls, chatId, from, next, messages, window);
        });
    }
    for (auto& t : senderThreads)
        t.join();
    receiver.join();
    drains.stop();

    Result r;
    r.failedPosts = failedPosts.load();
    r.received = static_cast<int>(latenciesMs.size());
    if (r.received == 0)
        return r;
    r.deliveredPerSecond = r.received / (static_cast<double>(lastReceived - firstSent) / 1e9);
    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto at = [&](double q) {
        return latenciesMs[std::min(latenciesMs.size() - 1, static_cast<std::size_t>(q * latenciesMs.size()))];
    };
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
    const int window = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::printf("%d sender connections, %d request(s) in flight on each\n", senders, window);
    std::printf("%-6s %-9s %-9s %-14s %-9s %-9s %-9s %-16s %-14s\n", "users", "messages", "received", "delivered/s",
                "p50 ms", "p99 ms", "max ms", "svc CPU us/msg", "bench CPU us/msg");
    int status = 0;
    for (int users : {2, 50}) {
        // CPU time is steadier than rates on a shared machine: the service's is read once it
        // has been stopped and reaped.
        const double serviceBefore = cpuSeconds(RUSAGE_CHILDREN);
        const double benchBefore = cpuSeconds(RUSAGE_SELF);
        Result r = run(users, messages, senders, window);
        r.serviceCpuUsPerMessage = (cpuSeconds(RUSAGE_CHILDREN) - serviceBefore) * 1e6 / messages;
        r.benchCpuUsPerMessage = (cpuSeconds(RUSAGE_SELF) - benchBefore) * 1e6 / messages;
        std::printf("%-6d %-9d %-9d %-14.0f %-9.2f %-9.2f %-9.2f %-16.0f %-14.0f\n", users, messages, r.received,
                    r.deliveredPerSecond, r.p50Ms, r.p99Ms, r.maxMs, r.serviceCpuUsPerMessage,
                    r.benchCpuUsPerMessage);
        std::fflush(stdout);
        if (r.received != messages || r.failedPosts != 0)
            status = 1;
    }
    return status;
}
