#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <vector>

namespace tavelin {

namespace detail {

inline QCoro::Task<> consumeTask(QCoro::Task<> task, std::function<void(std::exception_ptr)> onFailure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (onFailure)
            onFailure(std::current_exception());
    }
}

} // namespace detail

// Starts work without waiting for it. Its end is consumed here: a failure goes to onFailure,
// or is dropped on purpose when the caller passes none (background work reports nothing).
// Dropping the returned task is safe: QCoro lets an unawaited coroutine run to its end.
inline void startInBackground(QCoro::Task<> task, std::function<void(std::exception_ptr)> onFailure = {})
{
    [[maybe_unused]] auto running = detail::consumeTask(std::move(task), std::move(onFailure));
}

// Waits for every task (they are already running: QCoro tasks start at once) and then raises
// the first failure in list order, so concurrent loads finish before their caller goes on.
inline QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    std::exception_ptr failure;
    for (QCoro::Task<>& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tavelin
