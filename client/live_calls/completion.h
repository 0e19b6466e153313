#pragma once

#include <QString>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tavelin {

// The failure of a media operation (capture, a session description, a candidate).
class MediaFailure : public std::runtime_error {
public:
    explicit MediaFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A result that arrives later on the UI thread, awaited by one coroutine. The media engine
// completes it from the UI thread only (GStreamer's threads post there first), so that the
// waiting coroutine always resumes on the UI thread. Completing twice keeps the first result.
template <typename T>
class Completion {
public:
    Completion() : m_state(std::make_shared<State>()) {}

    void resolve(T value) const
    {
        if (m_state->done)
            return;
        m_state->value = std::move(value);
        finish();
    }
    void reject(const QString& message) const
    {
        if (m_state->done)
            return;
        m_state->error = message;
        finish();
    }
    bool done() const { return m_state->done; }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<typename Completion::State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            T await_resume()
            {
                if (state->error)
                    throw MediaFailure(*state->error);
                return std::move(*state->value);
            }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::optional<QString> error;
        std::coroutine_handle<> waiter;
    };

    void finish() const
    {
        m_state->done = true;
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> m_state;
};

// For operations without a value.
struct Done {};

} // namespace tavelin
