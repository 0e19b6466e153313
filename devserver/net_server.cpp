#include "net_pch.h"

#include "net_server.h"

#include "batching_stream.h"
#include "certificates.h"
#include "service.h"
#include "util.h"

#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

namespace tavelin::devserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
constexpr auto kMaxRound = std::chrono::milliseconds(10);
constexpr auto kBusyGap = std::chrono::milliseconds(2);
constexpr auto kCoalesce = std::chrono::microseconds(1000);
constexpr auto kMaxGroupWait = std::chrono::milliseconds(1);
constexpr const char* kLostWrite = "Не удалось сохранить изменения. Повторите попытку.";

// A realtime connection. Frames from the service are queued; the writer hands everything queued
// to the stream in one go, so that the frames of all requests handled before it ran leave in
// one TLS write. A client that stops reading is cut off instead of growing the queue without end.
class WsPeer : public RealtimePeer, public std::enable_shared_from_this<WsPeer> {
public:
    explicit WsPeer(TlsStream&& stream) : _ws(std::move(stream)), _pause(_ws.get_executor()) {}

    websocket::stream<BatchingTlsStream>& ws() { return _ws; }

    void sendText(std::string frame) override
    {
        if (_closing)
            return;
        _queuedBytes += frame.size();
        if (_queuedBytes > kMaxQueuedBytes) {
            beast::get_lowest_layer(_ws).close();
            _closing = true;
            return;
        }
        _queue.push_back(std::move(frame));
        startWriter();
    }

    void closeConnection() override
    {
        if (_closing)
            return;
        _closing = true;
        _closeAfterQueue = true;
        startWriter();
    }

private:
    void startWriter()
    {
        if (_writing)
            return;
        _writing = true;
        asio::co_spawn(_ws.get_executor(), writeLoop(shared_from_this()), asio::detached);
    }

    // Rounds: the frames handed over during one hold leave together at its end, or a TLS
    // record at a time when they fill one. A round lasts while frames keep coming, which on an
    // idle service ends at once and under load gathers the events of many requests into few
    // system calls; kMaxRound bounds it, so a steady stream of new frames cannot keep it waiting.
    static awaitable<void> writeLoop(std::shared_ptr<WsPeer> self)
    {
        beast::error_code ec;
        BatchingTlsStream& stream = self->_ws.next_layer();
        // A connection that had a round moments ago is under load: a short pause lets the
        // events of the next few commits join this round and share its system call.
        if (std::chrono::steady_clock::now() - self->_lastRound < kBusyGap) {
            self->_pause.expires_after(kCoalesce);
            co_await self->_pause.async_wait(asio::redirect_error(use_awaitable, ec));
            ec = {};
        }
        while (!self->_queue.empty()) {
            stream.hold();
            const auto roundEnd = std::chrono::steady_clock::now() + kMaxRound;
            while (!self->_queue.empty() && !ec) {
                std::string frame = std::move(self->_queue.front());
                self->_queue.pop_front();
                self->_queuedBytes -= frame.size();
                self->_ws.text(true);
                co_await self->_ws.async_write(asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
                if (std::chrono::steady_clock::now() >= roundEnd)
                    break;
            }
            stream.release();
            self->_lastRound = std::chrono::steady_clock::now();
            if (ec) {
                self->_queue.clear();
                self->_queuedBytes = 0;
                self->_writing = false;
                co_return;
            }
        }
        if (self->_closeAfterQueue && self->_ws.is_open())
            co_await self->_ws.async_close(websocket::close_code::policy_error,
                                           asio::redirect_error(use_awaitable, ec));
        self->_writing = false;
    }

    websocket::stream<BatchingTlsStream> _ws;
    asio::steady_timer _pause;
    std::chrono::steady_clock::time_point _lastRound;
    std::deque<std::string> _queue;
    std::size_t _queuedBytes = 0;
    bool _writing = false;
    bool _closing = false;
    bool _closeAfterQueue = false;
};

// Coroutines here take what outlives them by pointer, never by reference, so that each call
// site shows what must stay alive while the coroutine waits.
awaitable<void> runWebSocket(TlsStream stream, http::request<http::empty_body> upgrade, Service* services)
{
    Service& service = *services;
    auto peer = std::make_shared<WsPeer>(std::move(stream));
    auto& ws = peer->ws();
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(15);
    timeout.idle_timeout = std::chrono::seconds(120);
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
    ws.read_message_max(kMaxFrameBytes);
    beast::error_code ec;
    co_await ws.async_accept(upgrade, asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    service.realtimeOpened(*peer);
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        if (!ws.got_text())
            continue;
        service.realtimeText(*peer, beast::buffers_to_string(buffer.data()));
    }
    service.realtimeClosed(*peer);
    peer->closeConnection();
}

HttpRequest toRequest(const http::request_header<>& header)
{
    HttpRequest r;
    r.method = std::string(header.method_string());
    const auto rawTarget = header.target();
    const std::string_view target(rawTarget.data(), rawTarget.size());
    std::size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) {
        r.rawQuery = std::string(target.substr(q + 1));
        r.query = parseQuery(r.rawQuery);
    }
    r.authorization = std::string(header[http::field::authorization]);
    r.contentType = std::string(header[http::field::content_type]);
    r.host = std::string(header[http::field::host]);
    return r;
}

HttpResponse errorResponse(int status, const std::string& message)
{
    HttpResponse r;
    r.status = status;
    r.body = Json{{"message", message}}.dump();
    return r;
}

awaitable<void> writeResponse(TlsStream* streamOf, HttpResponse out, unsigned version, bool keepAlive,
                              beast::error_code* errorOf)
{
    TlsStream& stream = *streamOf;
    beast::error_code& ec = *errorOf;
    auto fill = [&](auto& res) {
        res.version(version);
        res.keep_alive(keepAlive);
        res.set(http::field::server, "tavelin-devserver");
        res.set(http::field::content_type, out.contentType);
        res.set(http::field::cache_control, "no-store");
        for (const auto& [name, value] : out.headers)
            res.set(name, value);
    };
    if (!out.filePath.empty()) {
        http::response<http::file_body> res;
        res.result(static_cast<unsigned>(out.status));
        res.body().open(out.filePath.c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            fill(res);
            res.prepare_payload();
            co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
            co_return;
        }
        ec = {};
        HttpResponse missing = errorResponse(404, "Файл не найден.");
        http::response<http::string_body> alt{http::status::not_found, version};
        fill(alt);
        alt.body() = missing.body;
        alt.prepare_payload();
        co_await http::async_write(stream, alt, asio::redirect_error(use_awaitable, ec));
        co_return;
    }
    http::response<http::string_body> res;
    res.result(static_cast<unsigned>(out.status));
    fill(res);
    res.body() = out.body;
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
}

// After refusing a body, read and drop what the client still sends (bounded), so that it
// finishes writing and sees the answer instead of a reset connection.
awaitable<void> drainRequest(TlsStream* streamOf)
{
    TlsStream& stream = *streamOf;
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(3));
    std::vector<char> scratch(64 * 1024);
    std::size_t total = 0;
    beast::error_code ec;
    while (total < 256u * 1024 * 1024) {
        const std::size_t n =
            co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        total += n;
    }
}

// Commits the service's open group of writes once per turn of the event loop. The first write
// of a turn opens the group; the commit is posted behind every handler already queued, so the
// requests whose data arrived together share one commit. Each of them waits for it before it
// answers, so no client is told of a write that is not yet on disk.
class GroupCommit {
public:
    GroupCommit(asio::io_context& ioc, Service& service) : _ioc(ioc), _service(service)
    {
        _service.db().enableGroupCommit([this] { opened(); });
    }
    ~GroupCommit() { _service.db().enableGroupCommit(nullptr); }
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Waits for the commit of the open group, if there is one; false when its writes were lost.
    awaitable<bool> settled()
    {
        if (!_service.db().groupOpen() || !_round)
            co_return true;
        std::shared_ptr<Round> round = _round;
        beast::error_code ec;
        co_await round->timer.async_wait(asio::redirect_error(use_awaitable, ec));
        co_return round->committed;
    }

    void commit()
    {
        std::shared_ptr<Round> round = std::move(_round);
        _round.reset();
        bool committed = false;
        try {
            committed = _service.commitGroup();
        } catch (const std::exception& e) {
            _service.console(std::string("commit error: ") + e.what());
        }
        if (round) {
            round->committed = committed;
            round->timer.cancel();
        }
    }

private:
    struct Round {
        explicit Round(asio::io_context& ioc) : timer(ioc, asio::steady_timer::time_point::max()) {}
        asio::steady_timer timer;
        bool committed = false;
    };

    void opened()
    {
        _round = std::make_shared<Round>(_ioc);
        _openedAt = std::chrono::steady_clock::now();
        _joinsSeen = _service.db().groupJoins();
        asio::post(_ioc, [this] { commitWhenQuiet(); });
    }

    // A request's data often completes a few handlers after the first write of a turn (the TLS
    // record, then the HTTP parser). So the commit goes to the back of the queue again as long
    // as the last pass through the queue brought new writes, for a short while at most.
    void commitWhenQuiet()
    {
        const std::uint64_t joins = _service.db().groupJoins();
        if (joins != _joinsSeen && std::chrono::steady_clock::now() - _openedAt < kMaxGroupWait) {
            _joinsSeen = joins;
            asio::post(_ioc, [this] { commitWhenQuiet(); });
            return;
        }
        commit();
    }

    asio::io_context& _ioc;
    Service& _service;
    std::shared_ptr<Round> _round;
    std::chrono::steady_clock::time_point _openedAt;
    std::uint64_t _joinsSeen = 0;
};

awaitable<void> runSession(tcp::socket socket, ssl::context* tlsOf, Service* services, GroupCommit* groupsOf)
{
    ssl::context& tls = *tlsOf;
    Service& service = *services;
    GroupCommit& groups = *groupsOf;
    socket.set_option(tcp::no_delay(true));
    TlsStream stream(std::move(socket), tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(15));
    beast::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    beast::flat_buffer buffer;
    for (;;) {
        beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
        http::request_parser<http::empty_body> headerParser;
        headerParser.header_limit(32 * 1024);
        // Beast 1.74 compares the length with an empty optional as "exceeded", so no boost::none
        // here; the real per-route limit is applied on the body parser below.
        headerParser.body_limit(std::numeric_limits<std::uint64_t>::max());
        co_await http::async_read_header(stream, buffer, headerParser, asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        const auto& header = headerParser.get();
        HttpRequest request = toRequest(header);
        const unsigned version = header.version();

        if (websocket::is_upgrade(header)) {
            if (request.path == "/api/v1/realtime") {
                co_await runWebSocket(std::move(stream), headerParser.release(), &service);
                co_return;
            }
            HttpResponse r = errorResponse(404, "Адрес не найден.");
            co_await writeResponse(&stream, std::move(r), version, false, &ec);
            break;
        }

        const std::uint64_t limit = service.bodyLimit(request.method, request.path);
        const bool upload = request.method == "POST" && request.path == "/api/v1/uploads";
        if (headerParser.content_length() && *headerParser.content_length() > limit) {
            co_await writeResponse(&stream, service.payloadTooLarge(request.path), version, false, &ec);
            if (!ec)
                co_await drainRequest(&stream);
            break;
        }
        beast::get_lowest_layer(stream).expires_after(upload ? std::chrono::seconds(300) : kIdleTimeout);
        bool keepAlive = header.keep_alive();
        if (upload) {
            // The body of an upload goes to disk: a caller who is not signed in is answered
            // before any of it is read.
            std::optional<HttpResponse> refusal;
            try {
                service.authenticate(request.authorization);
            } catch (const ApiError& e) {
                refusal = errorResponse(e.status(), e.what());
            }
            if (refusal) {
                co_await writeResponse(&stream, std::move(*refusal), version, false, &ec);
                if (!ec)
                    co_await drainRequest(&stream);
                break;
            }
            namespace fs = std::filesystem;
            const fs::path dir = fs::path(service.config().dataDir) / "uploads" / "incoming";
            fs::create_directories(dir);
            const std::string partPath = (dir / (randomToken(16) + ".part")).string();
            http::request_parser<http::file_body> bodyParser(std::move(headerParser));
            bodyParser.body_limit(limit);
            bodyParser.get().body().open(partPath.c_str(), beast::file_mode::write, ec);
            if (ec) {
                co_await writeResponse(&stream, errorResponse(500, "Не удалось сохранить файл."), version, false, &ec);
                break;
            }
            co_await http::async_read(stream, buffer, bodyParser, asio::redirect_error(use_awaitable, ec));
            bodyParser.get().body().close();
            if (ec == http::error::body_limit) {
                std::error_code ignored;
                fs::remove(partPath, ignored);
                co_await writeResponse(&stream, service.payloadTooLarge(request.path), version, false, &ec);
                if (!ec)
                    co_await drainRequest(&stream);
                break;
            }
            if (ec) {
                std::error_code ignored;
                fs::remove(partPath, ignored);
                break;
            }
            request.bodyFile = partPath;
            HttpResponse response = service.handle(request);
            if (!co_await groups.settled())
                response = errorResponse(500, kLostWrite);
            std::error_code ignored;
            fs::remove(partPath, ignored);
            co_await writeResponse(&stream, std::move(response), version, keepAlive, &ec);
        } else {
            http::request_parser<http::string_body> bodyParser(std::move(headerParser));
            bodyParser.body_limit(limit);
            co_await http::async_read(stream, buffer, bodyParser, asio::redirect_error(use_awaitable, ec));
            if (ec == http::error::body_limit) {
                co_await writeResponse(&stream, service.payloadTooLarge(request.path), version, false, &ec);
                if (!ec)
                    co_await drainRequest(&stream);
                break;
            }
            if (ec)
                break;
            request.body = std::move(bodyParser.get().body());
            HttpResponse response = service.handle(request);
            if (!co_await groups.settled())
                response = errorResponse(500, kLostWrite);
            co_await writeResponse(&stream, std::move(response), version, keepAlive, &ec);
        }
        if (ec || !keepAlive)
            break;
    }
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

awaitable<void> acceptLoop(tcp::acceptor* acceptorOf, ssl::context* tls, Service* services, GroupCommit* groups)
{
    tcp::acceptor& acceptor = *acceptorOf;
    Service& service = *services;
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted)
                co_return;
            continue;
        }
        asio::co_spawn(acceptor.get_executor(), runSession(std::move(socket), tls, services, groups),
                       [&service](std::exception_ptr e) {
                           if (!e)
                               return;
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& ex) {
                               service.console(std::string("connection error: ") + ex.what());
                           }
                       });
    }
}

awaitable<void> tickLoop(Service* services)
{
    Service& service = *services;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(std::chrono::milliseconds(100));
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        try {
            service.tick();
        } catch (const std::exception& e) {
            service.console(std::string("timer error: ") + e.what());
        }
    }
}

}  // namespace

void runServer(Service& service, const TlsFiles& files, const std::string& host, int port,
               const std::function<void(int)>& onListening)
{
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context ioc(1);
    ssl::context tls(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    tls.use_certificate_chain_file(files.serverCertificate);
    tls.use_private_key_file(files.serverKey, ssl::context::pem);

    tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
    tcp::acceptor acceptor(ioc);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    onListening(acceptor.local_endpoint().port());

    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](const beast::error_code&, int) { ioc.stop(); });
    GroupCommit groups(ioc, service);
    asio::co_spawn(ioc, acceptLoop(&acceptor, &tls, &service, &groups), asio::detached);
    asio::co_spawn(ioc, tickLoop(&service), asio::detached);
    ioc.run();
    // A stop between a group's first write and its commit must not lose it.
    if (!service.db().commitGroup())
        service.console("the last writes before the stop were lost");
}

}  // namespace tavelin::devserver
