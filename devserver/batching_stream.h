#pragma once

// Included after net_pch.h by the network layer only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavelin::devserver {

// The byte stream under a realtime WebSocket. Whatever Beast writes on it (messages, pong
// replies, keep-alive pings, the close frame) is appended to one buffer, and a single writer
// sends that buffer to TLS: a burst of frames for one connection leaves in one TLS write
// instead of one system call per frame. Being the only writer of the TLS stream, it can never
// interleave Beast's control frames with a batch; Beast keeps serialising its own writes.
//
// A write counts as done once its bytes are in the buffer. While the owner holds the stream
// (hold/release around handing over a round of queued messages) nothing is sent until release
// unless the buffer reaches a batch's worth: one TLS record, so holding on longer would save
// no system call. A writer that finds a full batch already waiting while another is on its
// way waits for that one to finish, so a peer that stops reading holds back its own writer,
// not the memory of the service.
class BatchingTlsStream {
public:
    using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using executor_type = Tls::executor_type;
    using next_layer_type = Tls;

    static constexpr std::size_t kBatchBytes = 16 * 1024;

    explicit BatchingTlsStream(Tls&& tls) : _core(std::make_shared<Core>(std::move(tls))) {}
    BatchingTlsStream(BatchingTlsStream&&) = default;
    BatchingTlsStream& operator=(BatchingTlsStream&&) = delete;

    // A send still on its way keeps the connection's state alive; once the stream itself is
    // gone nobody can wait for it any more, so the socket is closed rather than left to a peer
    // that may never read again.
    ~BatchingTlsStream()
    {
        if (_core && (_core->writing || _core->flushPosted)) {
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(_core->tls).socket().close(ignored);
        }
    }

    executor_type get_executor() noexcept { return _core->tls.get_executor(); }
    Tls& next_layer() noexcept { return _core->tls; }
    const Tls& next_layer() const noexcept { return _core->tls; }

    void hold() { _core->held = true; }
    void release()
    {
        _core->held = false;
        startWrite(_core);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token)
    {
        return _core->tls.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [](auto&& handler, std::shared_ptr<Core> core, const Buffers& b) {
                WriteOp<std::decay_t<decltype(handler)>, Buffers>(std::forward<decltype(handler)>(handler),
                                                                  std::move(core), b);
            },
            token, _core, buffers);
    }

    // WebSocket closing: what is buffered goes out first, then the TLS close.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, BatchingTlsStream& stream, Handler&& handler)
    {
        TeardownOp<std::decay_t<Handler>>(std::forward<Handler>(handler), stream._core, role);
    }

private:
    struct Core {
        explicit Core(Tls&& t) : tls(std::move(t)), wake(tls.get_executor())
        {
            wake.expires_at(std::chrono::steady_clock::time_point::max());
        }
        bool idle() const { return !writing && !flushPosted && pending.size() == 0; }

        Tls tls;
        boost::beast::flat_buffer pending;  // written by Beast, not yet handed to TLS
        boost::beast::flat_buffer sending;  // the batch on its way
        bool writing = false;
        bool flushPosted = false;
        bool held = false;
        bool tornDown = false;
        boost::beast::error_code failure;
        // Cancelled whenever a batch finishes: writers waiting for room and a teardown waiting
        // for the buffer to empty look again.
        boost::asio::steady_timer wake;
    };

    static void startWrite(const std::shared_ptr<Core>& core)
    {
        if (core->writing || core->pending.size() == 0 || core->failure)
            return;
        std::swap(core->pending, core->sending);
        core->writing = true;
        boost::asio::async_write(core->tls, core->sending.data(),
                                 [core](boost::beast::error_code ec, std::size_t) {
                                     core->writing = false;
                                     core->sending.clear();
                                     if (ec) {
                                         core->failure = ec;
                                         core->pending.clear();
                                     } else if (!core->held || core->pending.size() >= kBatchBytes) {
                                         startWrite(core);
                                     }
                                     core->wake.cancel();
                                 });
    }

    // Frames written outside a hold (Beast's own control frames, single events) go out after
    // the handlers already queued in this turn of the event loop, together with whatever they add.
    static void scheduleFlush(const std::shared_ptr<Core>& core)
    {
        if (core->flushPosted || core->writing)
            return;
        core->flushPosted = true;
        boost::asio::post(core->tls.get_executor(), [core] {
            core->flushPosted = false;
            if (!core->held)
                startWrite(core);
            core->wake.cancel();
        });
    }

    template <class Handler, class Buffers>
    class WriteOp : public boost::beast::async_base<Handler, executor_type> {
    public:
        template <class H>
        WriteOp(H&& handler, std::shared_ptr<Core> core, const Buffers& buffers)
            : boost::beast::async_base<Handler, executor_type>(std::forward<H>(handler), core->tls.get_executor()),
              _core(std::move(core)), _buffers(buffers)
        {
            step(false);
        }

        void operator()(boost::beast::error_code) { step(true); }

    private:
        void step(bool continuation)
        {
            Core& core = *_core;
            if (core.failure)
                return this->complete(continuation, core.failure, std::size_t{0});
            if (core.tornDown)
                return this->complete(continuation, boost::beast::error_code(boost::asio::error::shut_down),
                                      std::size_t{0});
            if (core.writing && core.pending.size() >= kBatchBytes) {
                core.wake.async_wait(std::move(*this));
                return;
            }
            const std::size_t n = boost::asio::buffer_size(_buffers);
            core.pending.commit(boost::asio::buffer_copy(core.pending.prepare(n), _buffers));
            if (core.pending.size() >= kBatchBytes)
                startWrite(_core);
            else if (!core.held)
                scheduleFlush(_core);
            this->complete(continuation, boost::beast::error_code{}, n);
        }

        std::shared_ptr<Core> _core;
        Buffers _buffers;
    };

    template <class Handler>
    class TeardownOp : public boost::beast::async_base<Handler, executor_type> {
    public:
        template <class H>
        TeardownOp(H&& handler, std::shared_ptr<Core> core, boost::beast::role_type role)
            : boost::beast::async_base<Handler, executor_type>(std::forward<H>(handler), core->tls.get_executor()),
              _core(std::move(core)), _role(role)
        {
            step(false, {});
        }

        void operator()(boost::beast::error_code ec) { step(true, ec); }

    private:
        void step(bool continuation, boost::beast::error_code ec)
        {
            if (_closing)
                return this->complete(continuation, ec);
            Core& core = *_core;
            if (!core.failure && !core.idle()) {
                core.held = false;
                startWrite(_core);
                core.wake.async_wait(std::move(*this));
                return;
            }
            core.tornDown = true;
            _closing = true;
            using boost::beast::websocket::async_teardown;
            async_teardown(_role, core.tls, std::move(*this));
        }

        std::shared_ptr<Core> _core;
        boost::beast::role_type _role;
        bool _closing = false;
    };

    std::shared_ptr<Core> _core;
};

}  // namespace tavelin::devserver
