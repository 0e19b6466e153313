#include <utility>

#include "tls_client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <sstream>
#include <stdexcept>

namespace tavelin::devserver_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
void setUpContext(ssl::context& ctx, const std::string& caFile)
{
    ctx.set_verify_mode(ssl::verify_peer);
    ctx.load_verify_file(caFile);
}
}  // namespace

struct ApiClient::Impl {
    std::string host;
    int port;
    std::string caFile;
    asio::io_context ioc;
    ssl::context ctx{ssl::context::tls_client};
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> stream;
    beast::flat_buffer buffer;

    void connect()
    {
        stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc, ctx);
        stream->set_verify_callback(ssl::host_name_verification(host));
        beast::get_lowest_layer(*stream).connect(tcp::endpoint(asio::ip::make_address(host),
                                                               static_cast<unsigned short>(port)));
        stream->handshake(ssl::stream_base::client);
        buffer.clear();
    }
};

ApiClient::ApiClient(std::string host, int port, std::string caFile) : _impl(std::make_unique<Impl>())
{
    _impl->host = std::move(host);
    _impl->port = port;
    _impl->caFile = caFile;
    setUpContext(_impl->ctx, caFile);
}

ApiClient::~ApiClient() = default;
ApiClient::ApiClient(ApiClient&&) noexcept = default;

Reply ApiClient::request(const std::string& method, const std::string& path, const std::optional<Json>& body,
                         const std::string& token)
{
    std::string target = path.rfind('!', 0) == 0 ? path.substr(1) : "/api/v1" + path;
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (!token.empty())
        headers.emplace_back("Authorization", "Bearer " + token);
    return raw(method, target, body ? body->dump() : std::string(), headers);
}

Reply ApiClient::raw(const std::string& method, const std::string& target, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!_impl->stream)
                _impl->connect();
            http::request<http::string_body> req{http::string_to_verb(method), target, 11};
            req.set(http::field::host, _impl->host + ":" + std::to_string(_impl->port));
            for (const auto& [name, value] : headers)
                req.set(name, value);
            req.body() = body;
            req.prepare_payload();
            http::write(*_impl->stream, req);
            http::response_parser<http::string_body> parser;
            parser.body_limit(256 * 1024 * 1024);
            http::read(*_impl->stream, _impl->buffer, parser);
            auto& res = parser.get();
            Reply reply;
            reply.status = static_cast<int>(res.result_int());
            reply.raw = res.body();
            reply.contentType = std::string(res[http::field::content_type]);
            reply.body = Json::parse(reply.raw, nullptr, false);
            if (reply.body.is_discarded())
                reply.body = nullptr;
            if (!res.keep_alive())
                _impl->stream.reset();
            return reply;
        } catch (const boost::system::system_error&) {
            // A kept-alive connection the service has closed meanwhile: one fresh try.
            _impl->stream.reset();
            if (attempt == 1)
                throw;
        }
    }
    throw std::logic_error("unreachable");
}

std::optional<Reply> ApiClient::startBody(const std::string& method, const std::string& target,
                                          const std::vector<std::pair<std::string, std::string>>& headers,
                                          std::size_t declaredLength, const std::string& bodyStart,
                                          std::chrono::milliseconds timeout)
{
    Impl own;
    own.host = _impl->host;
    own.port = _impl->port;
    setUpContext(own.ctx, _impl->caFile);
    own.connect();

    std::ostringstream head;
    head << method << ' ' << target << " HTTP/1.1\r\nHost: " << own.host << ':' << own.port << "\r\n";
    for (const auto& [name, value] : headers)
        head << name << ": " << value << "\r\n";
    head << "Content-Length: " << declaredLength << "\r\n\r\n";
    const std::string start = head.str() + bodyStart;
    asio::write(*own.stream, asio::buffer(start));

    std::optional<Reply> reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1024 * 1024);
    beast::get_lowest_layer(*own.stream).expires_after(timeout);
    http::async_read(*own.stream, own.buffer, parser, [&](beast::error_code ec, std::size_t) {
        if (ec)
            return;
        Reply r;
        r.status = static_cast<int>(parser.get().result_int());
        r.raw = parser.get().body();
        r.contentType = std::string(parser.get()[http::field::content_type]);
        r.body = Json::parse(r.raw, nullptr, false);
        if (r.body.is_discarded())
            r.body = nullptr;
        reply = std::move(r);
    });
    own.ioc.run();
    return reply;
}

std::vector<Reply> ApiClient::pipeline(const std::string& method,
                                       const std::vector<std::pair<std::string, Json>>& requests,
                                       const std::string& token)
{
    if (!_impl->stream)
        _impl->connect();
    std::string out;
    for (const auto& [path, body] : requests) {
        http::request<http::string_body> req{http::string_to_verb(method), "/api/v1" + path, 11};
        req.set(http::field::host, _impl->host + ":" + std::to_string(_impl->port));
        req.set(http::field::content_type, "application/json");
        req.set(http::field::authorization, "Bearer " + token);
        req.body() = body.dump();
        req.prepare_payload();
        std::ostringstream text;
        text << req;
        out += text.str();
    }
    asio::write(*_impl->stream, asio::buffer(out));
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(256 * 1024 * 1024);
        http::read(*_impl->stream, _impl->buffer, parser);
        Reply reply;
        reply.status = static_cast<int>(parser.get().result_int());
        reply.raw = parser.get().body();
        reply.body = Json::parse(reply.raw, nullptr, false);
        if (reply.body.is_discarded())
            reply.body = nullptr;
        replies.push_back(std::move(reply));
    }
    return replies;
}

struct RealtimeClient::Impl {
    asio::io_context ioc;
    ssl::context ctx{ssl::context::tls_client};
    std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
    beast::flat_buffer buffer;
    std::deque<Json> frames;
    std::vector<std::string> pongs;
    bool reading = false;
    bool closed = false;

    void startRead()
    {
        if (reading || closed)
            return;
        reading = true;
        ws->async_read(buffer, [this](beast::error_code ec, std::size_t) {
            reading = false;
            if (ec) {
                closed = true;
                return;
            }
            Json frame = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            buffer.consume(buffer.size());
            frames.push_back(frame.is_discarded() ? Json(nullptr) : frame);
            startRead();
        });
    }

    // Runs the loop until a frame is there, the socket closed, or the time is up.
    void pump(std::chrono::milliseconds timeout)
    {
        pumpUntil([this] { return !frames.empty(); }, timeout);
    }

    template <class Done>
    void pumpUntil(Done done, std::chrono::milliseconds timeout)
    {
        startRead();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && !closed && std::chrono::steady_clock::now() < deadline) {
            ioc.restart();
            ioc.run_one_until(deadline);
        }
    }
};

RealtimeClient::RealtimeClient(std::string host, int port, std::string caFile) : _impl(std::make_unique<Impl>())
{
    setUpContext(_impl->ctx, caFile);
    _impl->ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(_impl->ioc, _impl->ctx);
    auto& ws = *_impl->ws;
    ws.next_layer().set_verify_callback(ssl::host_name_verification(host));
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)));
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.handshake(host + ":" + std::to_string(port), "/api/v1/realtime");
    ws.text(true);
    ws.control_callback([impl = _impl.get()](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong)
            impl->pongs.emplace_back(payload.data(), payload.size());
    });
}

RealtimeClient::~RealtimeClient()
{
    beast::error_code ec;
    beast::get_lowest_layer(*_impl->ws).socket().close(ec);
    _impl->ioc.restart();
    _impl->ioc.poll();
}

void RealtimeClient::send(const Json& frame)
{
    sendRaw(frame.dump());
}

void RealtimeClient::sendRaw(const std::string& text)
{
    // A synchronous write while an asynchronous read is pending is allowed: one of each.
    _impl->ws->write(asio::buffer(text));
}

std::optional<Json> RealtimeClient::next(std::chrono::milliseconds timeout)
{
    _impl->pump(timeout);
    if (_impl->frames.empty())
        return std::nullopt;
    Json frame = std::move(_impl->frames.front());
    _impl->frames.pop_front();
    return frame;
}

std::optional<Json> RealtimeClient::waitFor(const std::string& type, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        std::optional<Json> frame = next(left);
        if (!frame)
            return std::nullopt;
        if (frame->is_object() && frame->value("type", "") == type)
            return frame;
    }
}

bool RealtimeClient::ping(const std::string& payload, std::chrono::milliseconds timeout)
{
    _impl->ws->ping(websocket::ping_data(payload.c_str()));
    auto answered = [&] { return std::find(_impl->pongs.begin(), _impl->pongs.end(), payload) != _impl->pongs.end(); };
    _impl->pumpUntil(answered, timeout);
    return answered();
}

bool RealtimeClient::close(std::chrono::milliseconds timeout)
{
    bool done = false;
    beast::error_code result;
    _impl->startRead();
    _impl->ws->async_close(websocket::close_code::normal, [&](beast::error_code ec) {
        result = ec;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        _impl->ioc.restart();
        _impl->ioc.run_one_until(deadline);
    }
    return done && !result && !_impl->ws->is_open();
}

bool RealtimeClient::closedByServer(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!_impl->closed && std::chrono::steady_clock::now() < deadline) {
        _impl->frames.clear();
        _impl->pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
    return _impl->closed;
}

}  // namespace tavelin::devserver_test
