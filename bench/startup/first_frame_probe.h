#pragma once

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace tavelin::bench {

// The monotonic clock shared by every process of the machine (CLOCK_MONOTONIC), so a parent
// can subtract the instant it spawned a child from an instant the child reports.
inline long long monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One line "mark <name> <ns>" on stdout for the parent; flushed at once because the child
// may end right after it.
inline void printMark(const char* name)
{
    std::printf("mark %s %lld\n", name, monotonicNanoseconds());
    std::fflush(stdout);
}

// Waits for the first frame whose scene shows what `ready` asks for, prints its swap time as
// the mark "first-frame" and ends the event loop. `ready` is evaluated while the scene graph
// synchronises with the items (the GUI thread is blocked then, whichever render loop runs),
// so the frame swapped next is exactly the one that contains that state. The state lives as
// long as the window's connections, which may fire on the render thread.
// `after` runs on the GUI thread once that mark is printed; by default it ends the event loop.
inline void probeFirstFrame(QQuickWindow* window, std::function<bool(QQuickWindow*)> ready,
                            std::function<void()> after = {})
{
    struct State {
        std::atomic<bool> armed{false};
        std::atomic<bool> reported{false};
    };
    auto state = std::make_shared<State>();
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [state, window, ready = std::move(ready)] {
            if (!state->armed.load() && ready(window))
                state->armed.store(true);
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state, after = std::move(after)] {
            if (!state->armed.load() || state->reported.exchange(true))
                return;
            printMark("first-frame");
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [after] { after ? after() : QCoreApplication::exit(0); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

// True when an item named `objectName` is in the window and effectively visible.
inline bool showsItem(QQuickWindow* window, const char* objectName)
{
    // Items hang in the window's object tree (loaders own what they load), not necessarily
    // under the content item.
    auto* item = window->findChild<QQuickItem*>(QString::fromLatin1(objectName));
    return item && item->window() == window && item->isVisible();
}

// The home with the cached chat list on screen: the list named `objectName` is visible and
// has rows, and its delegates exist.
inline bool showsListRows(QQuickWindow* window, const char* objectName)
{
    auto* list = window->findChild<QQuickItem*>(QString::fromLatin1(objectName));
    if (!list || list->window() != window || !list->isVisible() || list->property("count").toInt() <= 0)
        return false;
    auto* content = list->property("contentItem").value<QQuickItem*>();
    return content && !content->childItems().isEmpty();
}

} // namespace tavelin::bench
