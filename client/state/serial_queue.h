#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace tavelin {

// Runs asynchronous steps strictly one after another, in the order they were queued: a step
// starts only when every earlier one has finished, however long each one waits inside. A
// step's error is handed to the error handler and the queue goes on.
//
// The steps live in a shared block, so a drain that is suspended when the owner goes away
// finds the queue closed on resumption and stops without touching the owner.
class SerialQueue {
public:
    using Step = std::function<QCoro::Task<>()>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    explicit SerialQueue(ErrorHandler onError = {}) : m_shared(std::make_shared<Shared>())
    {
        m_shared->onError = std::move(onError);
    }
    ~SerialQueue() { m_shared->closed = true; }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void enqueue(Step step)
    {
        m_shared->steps.push_back(std::move(step));
        if (!m_shared->draining) {
            m_shared->draining = true;
            // Drain catches every error itself, so dropping its task handle loses nothing.
            drain(m_shared);
        }
    }

    // True when no step runs and none waits.
    bool idle() const { return !m_shared->draining; }

private:
    struct Shared {
        std::deque<Step> steps;
        ErrorHandler onError;
        bool draining = false;
        bool closed = false;
    };

    static QCoro::Task<> drain(std::shared_ptr<Shared> shared)
    {
        while (!shared->closed && !shared->steps.empty()) {
            Step step = std::move(shared->steps.front());
            shared->steps.pop_front();
            std::exception_ptr error;
            try {
                co_await step();
            } catch (...) {
                error = std::current_exception();
            }
            if (error && !shared->closed && shared->onError)
                shared->onError(error);
        }
        shared->draining = false;
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace tavelin
