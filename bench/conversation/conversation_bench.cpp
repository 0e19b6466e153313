// The conversation's costs, with their floors measured in the same run:
//  1. Opening a chat of 10,000 cached messages to its first frame, against a chat of 10, and
//     against a minimal Qt Quick window's first frame (a fresh process, as the start-up
//     benchmark measures it, and a fresh window inside this process).
//  2. 1,000 messages arriving into the open chat at 200 per second through the realtime
//     channel's own path: the longest stall of the UI thread, and whether the view stayed
//     where the user had scrolled it.
//     conversation_bench [path of startup_floor]
// Run it under Xvfb (xvfb-run -a -s "-screen 0 1280x800x24"), from the bench preset.
#include "first_frame_probe.h"

#include "live_messenger/conversation_view_model.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/instant.h"
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/store_test_access.h"
#include "state/wait.h"
#include "ui/app/fonts.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

// Measures how long a conversation screen takes to open and how smoothly it absorbs incoming
// messages. A generated cache is written to the state's own storage and loaded back, and one QML
// window then shows or drops the screen as its `chat` property changes. The opening rounds time
// frames through the window's render signals, while the streaming part times gaps between timer
// beats on the UI thread. Both share one AppState, engine and window, so order matters: sign-in
// and cache come before the window, the warm-up before the rounds, and each opening needs a close
// before the next.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;

namespace {

const QString kMe = QStringLiteral("u-me");
const QString kPeer = QStringLiteral("u-peer");

// Spins the event loop on the calling thread until `done` holds, and returns false once the time
// is up. The condition is tested before the clock, so one that already holds succeeds without
// processing any event.
bool waitFor(const std::function<bool()>& done, int milliseconds = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

PublicUser user(const QString& id, const QString& name)
{
    PublicUser u;
    u.id = id;
    u.username = id;
    u.displayName = name;
    return u;
}

// Everything varies by `index` alone, so each run gets the same content. Index 5 gives 5 % 3 = 2,
// a message from the peer, and 5 % 4 = 1, the second text. The chat id is part of both ids, which
// keeps equal indexes in different chats apart. The index must not be negative, as it also selects
// from the array.
ChatMessage makeMessage(const QString& chatId, int index, Instant at)
{
    ChatMessage m;
    const bool mine = index % 3 == 0;
    m.id = QStringLiteral("%1-m%2").arg(chatId).arg(index);
    m.clientId = QStringLiteral("%1-c%2").arg(chatId).arg(index);
    m.chatId = chatId;
    m.senderId = mine ? kMe : kPeer;
    m.sender = mine ? user(kMe, QStringLiteral("Я")) : user(kPeer, QStringLiteral("Борис Петров"));
    static const QString texts[] = {
        QStringLiteral("Привет!"),
        QStringLiteral("Собрал новую версию, посмотри, пожалуйста, как выглядят пузыри в тёмной теме."),
        QStringLiteral("Ок 👍"),
        QStringLiteral("Длинное сообщение, чтобы строки переносились: в узком окне кнопки шапки не должны наезжать "
                       "на имя, а поле ввода растёт до пяти строк и дальше прокручивается."),
    };
    m.text = texts[index % 4];
    m.createdAt = at;
    return m;
}

ChatModel makeChat(const QString& id, const QString& title)
{
    ChatModel chat;
    chat.id = id;
    chat.type = QStringLiteral("direct");
    chat.title = title;
    chat.peer = user(kPeer, title);
    chat.memberCount = 2;
    return chat;
}

// Takes a copy, so sorting leaves the caller's order alone. For 15 values it picks index 7, the
// true middle; for an even count it picks the upper of the two middle values, and for none it
// gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The time from `start` (now) to the swap of the first frame for which `ready` holds.
double msToFrame(QQuickWindow* window, const std::function<void()>& start, const std::function<bool()>& ready)
{
    // Atomic because both handlers are direct connections and run on the render thread when Qt
    // Quick uses its threaded loop, while the wait below reads the result on the UI thread.
    std::atomic<bool> armed{false};
    std::atomic<long long> swappedAt{0};
    // The UI thread is blocked while a frame synchronizes, so `ready` may look through the item
    // tree here even from the render thread. Arming at this point ties the measurement to a frame
    // that contains the wanted content; a frame synchronized earlier and swapped after `start` is
    // not counted.
    const auto sync = QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [&] {
            if (!armed.load() && ready())
                armed.store(true);
        },
        Qt::DirectConnection);
    const auto swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (armed.load() && swappedAt.load() == 0)
                swappedAt.store(bench::monotonicNanoseconds());
        },
        Qt::DirectConnection);
    // Read before `start`, so work done synchronously inside it, such as creating the screen, is
    // part of the figure.
    const long long begin = bench::monotonicNanoseconds();
    start();
    // Asks for a frame even if `start` changed nothing that would schedule one.
    window->requestUpdate();
    waitFor([&] { return swappedAt.load() != 0; });
    // Both handlers refer to locals of this function, so they must be gone before it returns.
    QObject::disconnect(sync);
    QObject::disconnect(swapped);
    return (swappedAt.load() - begin) / 1e6;
}

// A minimal window started as its own process, to its first frame.
double processFloorMs(const QString& floorBinary)
{
    QProcess process;
    // The child prints an absolute clock reading that is compared with this one, so both processes
    // must read the same clock. Taking it before the start includes the cost of creating the
    // process.
    const long long begin = bench::monotonicNanoseconds();
    process.start(floorBinary, {});
    // The output is read only after the child has exited, so the floor program has to quit by
    // itself. A timeout, like a missing mark, yields -1.
    if (!process.waitForFinished(20000))
        return -1;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        // The prefix is 17 characters long, so `mid(17)` leaves just the nanoseconds. A mark of
        // 5000000 with a start of 2000000 gives 3.0 ms.
        if (line.startsWith("mark first-frame "))
            return (line.mid(17).toLongLong() - begin) / 1e6;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString floorBinary = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    AppStateOptions options;
    // Nothing listens there: the conversation's own load fails at once, as offline.
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
    options.secureStore = std::make_unique<MemorySecureStore>();
    AppState state(std::move(options));
    MessageCrypto plain;
    plain.initialize = [](QString, RequestFunction) -> QCoro::Task<> { co_return; };
    plain.decryptMessage = [](ChatMessage message) -> QCoro::Task<ChatMessage> { co_return message; };
    state.setMessageCrypto(plain);
    // The same id that makeMessage gives to every third message, which makes those the signed-in
    // user's own.
    StoreTestAccess::signIn(state, kMe, QStringLiteral("token"));

    // The offline cache as a previous run left it: a chat of 10,000 messages over 60 days and
    // one of 10.
    const QString big = QStringLiteral("big");
    const QString small = QStringLiteral("small");
    const Instant end = *parseInstant("2027-01-01T12:00:00Z");
    Json cache = Json::object();
    cache["chats"] = Json::array({makeChat(big, QStringLiteral("Борис Петров")).toJson(),
                                  makeChat(small, QStringLiteral("Вера Кузнецова")).toJson()});
    cache["archivedChats"] = Json::array();
    cache["messages"] = Json::object();
    // Messages run oldest first, 9 minutes apart: in the big chat the first lies 90,000 minutes
    // (62.5 days) before `end` and the last 9 minutes before it. Nothing reaches `end` itself,
    // which leaves later times free for the stream.
    for (const auto& [chatId, count] : {std::pair{big, 10000}, std::pair{small, 10}}) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(makeMessage(chatId, i, end - std::chrono::minutes(9 * (count - i))).toJson());
        cache["messages"][chatId.toStdString()] = list;
    }
    // The write has to finish before the load below, which is to find this text under the same
    // key.
    testsupport::finish(state.secureStorage().write(StoreTestAccess::cacheKey(state),
                                                    QString::fromStdString(dumpJson(cache))));
    testsupport::finish(StoreTestAccess::loadCache(state));
    state.notifyListeners();
    std::printf("cached: %zu and %zu messages\n", state.messagesOf(big)->size(), state.messagesOf(small)->size());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The Loader creates the conversation when `chat` becomes non-empty and destroys it when it is
    // cleared. It is not asynchronous, so setting the property builds the screen within that call.
    // Going straight from one id to another would keep the same screen and only change its
    // `chatId`. The C++ code finds items by these object names.
    component.setData(QByteArray(R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  width: 900; height: 700; visible: true
  color: "#09090b"
  property var appState
  property string chat: ""
  Loader {
    objectName: "loader"
    anchors.fill: parent
    active: chat.length > 0
    sourceComponent: Component { LiveConversation { objectName: "conversation"; state: appState; chatId: chat } }
  }
}
)"),
                      QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    // Declared after the state and the engine, so the window is destroyed before the objects it
    // uses.
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)}}));
    // Null both when creation failed and when the root is not a window.
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // A window renders only once it is exposed; the pause after it keeps start-up frames out of
    // the first measurement.
    waitFor([&] { return window->isExposed(); });
    QTest::qWait(300);

    // Requires at least one row, so a frame with an empty list does not count as the opened chat.
    const auto listShown = [window] {
        auto* list = window->findChild<QQuickItem*>(QStringLiteral("messageList"));
        return list && list->isVisible() && list->property("count").toInt() > 0;
    };
    const auto open = [&](const QString& chatId) {
        return msToFrame(window, [&] { window->setProperty("chat", chatId); }, listShown);
    };
    // Waits until the old screen is really gone. Otherwise the next opening could find the
    // previous `messageList`, take it as ready and stop the clock too early.
    const auto close = [&] {
        window->setProperty("chat", QString());
        waitFor([&] {
            // processEvents() called outside a running event loop does not deliver deferred
            // deletions, so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !window->findChild<QQuickItem*>(QStringLiteral("conversation"));
        });
        QTest::qWait(50);
    };

    // Warm-up: the first opening compiles and caches the screen's types.
    std::printf("first opening (compiles the screen): %.1f ms\n", open(small));
    close();
    open(big);
    close();

    // CONVERSATION_BENCH_ROUNDS=0 skips to the stream (for profiling it alone).
    const int rounds = qEnvironmentVariableIsSet("CONVERSATION_BENCH_ROUNDS")
        ? qEnvironmentVariableIntValue("CONVERSATION_BENCH_ROUNDS")
        : 15;
    std::vector<double> smallMs, bigMs, windowMs;
    for (int i = 0; i < rounds; ++i) {
        // The three cases alternate within each round, so a slow spell of the machine affects them
        // alike instead of distorting one.
        smallMs.push_back(open(small));
        close();
        bigMs.push_back(open(big));
        close();
        // A fresh minimal window inside this process.
        QQmlComponent bare(&engine);
        bare.setData("import QtQuick\nWindow { width: 900; height: 700; visible: true; color: \"#09090b\"\n"
                     "  Rectangle { objectName: \"bare\"; anchors.fill: parent; anchors.margins: 20; color: \"#222228\" } }\n",
                     QUrl(QStringLiteral("qrc:/bench/Bare.qml")));
        std::unique_ptr<QObject> bareWindow;
        // Starts after the QML was compiled above, so only creating the window and drawing it are
        // timed.
        const long long begin = bench::monotonicNanoseconds();
        bareWindow.reset(bare.create());
        auto* shown = qobject_cast<QQuickWindow*>(bareWindow.get());
        std::atomic<long long> swappedAt{0};
        QObject::connect(
            shown, &QQuickWindow::frameSwapped, shown,
            [&] {
                if (swappedAt.load() == 0)
                    swappedAt.store(bench::monotonicNanoseconds());
            },
            Qt::DirectConnection);
        waitFor([&] { return swappedAt.load() != 0; });
        windowMs.push_back((swappedAt.load() - begin) / 1e6);
        // Destroys the window while `swappedAt` still exists. At the end of the scope the order
        // would be reversed, and a late frame could write to a dead variable.
        bareWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(30);
    }
    std::vector<double> processMs;
    if (!floorBinary.isEmpty()) {
        for (int i = 0; i < 7; ++i)
            processMs.push_back(processFloorMs(floorBinary));
    }

    // With no rounds the sample lists are empty, and dereferencing `min_element` of an empty range
    // would be undefined.
    if (rounds > 0) {
    const double smallMedian = median(smallMs);
    const double bigMedian = median(bigMs);
    std::printf("open chat of 10 messages to first frame:     median %.1f ms (min %.1f)\n", smallMedian,
                *std::min_element(smallMs.begin(), smallMs.end()));
    std::printf("open chat of 10,000 messages to first frame: median %.1f ms (min %.1f)\n", bigMedian,
                *std::min_element(bigMs.begin(), bigMs.end()));
    std::printf("  ratio 10,000 / 10: %.2fx (goal <= 1.3x)\n", bigMedian / smallMedian);
    std::printf("minimal window in this process to first frame: median %.1f ms\n", median(windowMs));
    std::printf("  ratio 10,000 / minimal window in process: %.2fx (goal <= 2x)\n", bigMedian / median(windowMs));
    if (!processMs.empty()) {
        std::printf("minimal window as a fresh process to first frame: median %.1f ms\n", median(processMs));
        std::printf("  ratio 10,000 / minimal window process: %.2fx (goal <= 2x)\n", bigMedian / median(processMs));
    }
    }

    if (qEnvironmentVariableIsSet("CONVERSATION_BENCH_NO_STREAM"))
        return 0;
    // --- 1,000 messages at 200 per second into the open chat, the user scrolled up ---
    open(big);
    auto* conversation = window->findChild<QQuickItem*>(QStringLiteral("conversation"));
    auto* vm = qvariant_cast<ConversationViewModel*>(conversation->property("viewModel"));
    // Scrolling starts only after loading is over and paging is armed, so neither shifts the
    // position chosen below.
    waitFor([&] { return vm && !vm->loading() && vm->pagingArmed(); });
    auto* list = window->findChild<QQuickItem*>(QStringLiteral("messageList"));
    QTest::qWait(400);
    const qreal contentY = list->property("contentY").toReal() - 2500;
    list->setProperty("contentY", contentY);
    QTest::qWait(300);
    // The anchor is the row 300 px below the top of the visible area. `indexAt` expects content
    // coordinates, hence the added `contentY`.
    int anchorRow = -1;
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, anchorRow), Q_ARG(qreal, 100),
                              Q_ARG(qreal, contentY + 300));
    QQuickItem* anchorItem = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, anchorItem), Q_ARG(int, anchorRow));
    // Kept by message id because a row number may come to mean another message. The position is
    // taken relative to the list's viewport, so it changes if the view drifts.
    const QString anchorId = anchorItem ? anchorItem->property("messageId").toString() : QString();
    const qreal anchorY = anchorItem ? anchorItem->mapToItem(list, QPointF()).y() : 0;

    // The UI thread's pulse: a 1 ms timer; a gap between two beats is time the thread could
    // not answer. First without any message, as the floor of this (shared) machine.
    struct Gaps {
        double longest = 0, p99 = 0;
        int over16 = 0;
    };
    // Runs `begin` with the heartbeat already started, so its own cost shows up as a gap. The
    // extra 300 ms at the end let a stall still in progress finish and be recorded by the next
    // beat. Beats at 10 ms and 31 ms record one gap of 21 ms.
    const auto pulse = [&](const std::function<void()>& begin, const std::function<bool()>& done) {
        std::vector<double> gaps;
        long long lastBeat = bench::monotonicNanoseconds();
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const long long now = bench::monotonicNanoseconds();
            gaps.push_back((now - lastBeat) / 1e6);
            lastBeat = now;
        });
        heartbeat.start();
        begin();
        waitFor(done, 60000);
        QTest::qWait(300);
        heartbeat.stop();
        Gaps result;
        // The maximum, the percentile index and the binary search all depend on this order. With
        // 5,000 gaps the percentile is element 4950; a gap of exactly 16 ms is not counted as
        // over.
        std::sort(gaps.begin(), gaps.end());
        if (!gaps.empty()) {
            result.longest = gaps.back();
            result.p99 = gaps[gaps.size() * 99 / 100];
            result.over16 = static_cast<int>(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), 16.0));
        }
        return result;
    };
    QElapsedTimer idleTimer;
    const Gaps idle = pulse([&] { idleTimer.start(); }, [&] { return idleTimer.elapsed() >= 5000; });

    // 200 per second by the clock: every tick sends what is due, so a slow tick does not
    // lower the rate.
    int sent = 0;
    QElapsedTimer streaming;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(5);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // At 23 ms this gives 23 / 5 + 1 = 5, so if only 2 were sent, this tick sends 3. The last
        // message falls due at 4,995 ms, and the cap keeps later ticks from exceeding 1,000.
        const int due = std::min<int>(1000, static_cast<int>(streaming.elapsed() / 5) + 1);
        for (; sent < due; ++sent) {
            // Indexes from 20000 up cannot collide with the cached 0 to 9999, and the times after
            // `end` place these messages behind the cached ones.
            ChatMessage m = makeMessage(big, 20000 + sent, end + std::chrono::seconds(sent + 1));
            // makeMessage would make every third one the user's own, for example index 20001; here
            // all of them must come from the peer.
            m.senderId = kPeer;
            m.sender = user(kPeer, QStringLiteral("Борис Петров"));
            Json event = Json::object();
            event["type"] = "message.created";
            event["message"] = m.toJson();
            // Building and serializing the event also happens on the UI thread, so that cost is
            // included in the measured gaps.
            StoreTestAccess::receive(state, QString::fromStdString(dumpJson(event)));
        }
        if (sent == 1000)
            feed.stop();
    });
    qint64 streamMs = 0;
    const Gaps streamGaps = pulse(
        [&] {
            streaming.start();
            feed.start();
        },
        [&] {
            // Sending alone is not enough: the model must hold the 10,000 cached and 1,000 new
            // messages. `streamMs` is set once and doubles as the finished flag.
            if (sent == 1000 && vm->messageCount() == 11000 && streamMs == 0)
                streamMs = streaming.elapsed();
            return streamMs != 0;
        });

    QQuickItem* after = nullptr;
    const int afterRow = vm->rowOf(anchorId);
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, after), Q_ARG(int, afterRow));
    // If the anchor no longer has an item, the huge offset makes the check below answer "no".
    const qreal afterY = after ? after->mapToItem(list, QPointF()).y() : -1e9;
    std::printf("1,000 messages at 200/s: %d arrived in %lld ms, %d rows in the list\n", sent,
                static_cast<long long>(streamMs), vm->messageCount());
    std::printf("  longest UI-thread stall: %.1f ms (goal <= 16 ms); 99th percentile %.1f ms; %d gaps over 16 ms\n",
                streamGaps.longest, streamGaps.p99, streamGaps.over16);
    std::printf("  floor, the same 1 ms pulse with no messages for 5 s: longest %.1f ms; 99th percentile %.1f ms; %d gaps over 16 ms\n",
                idle.longest, idle.p99, idle.over16);
    std::printf("  view held where the user scrolled: %s (message %s moved %.1f px, contentY %.1f -> %.1f)\n",
                std::abs(afterY - anchorY) <= 1.0 ? "yes" : "no", qPrintable(anchorId), afterY - anchorY, contentY,
                list->property("contentY").toReal());

    close();
    // Gives the state's pending work up to 10 seconds to end before the objects are destroyed.
    waitFor([&] { return state.isIdle(); }, 10000);
    return 0;
}
