// The chat list under load, each against its floor measured in the same run:
//   xvfb-run -a -s "-screen 0 1280x800x24" chat_list_bench [burst|scroll]
//
// burst: 5,000 "message.created" events spread over 500 chats arrive on the realtime channel's
// receive path as fast as a socket hands them over (a hundred a turn of the event loop) while
// the chats section is shown; the store takes them in slices and
// reloads the chat list from a local HTTPS service that lists the chats as the service would
// after them. Reported: the longest stall of the UI thread (the gap between ticks of a 1 ms
// timer; goal at most 16 ms) and whether the list ends in the store's order. Floors: the same
// burst with nothing on screen, and with the same list model in a list of plain rows.
//
// scroll: the chats section over 10,000 chats, scrolled from the top at 24 pixels a frame for
// 2,400 frames, then from the middle for 600 more. Reported: the 95th percentile of the frame
// times the window delivered (goal at most 16.7 ms). Floor: the same scroll over the same model
// with a delegate of one rectangle and one line of text.
#include "live_messenger/chat_list_model.h"
#include "live_messenger/chats_view_model.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"
#include "ui/app/fonts.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kMe = QStringLiteral("u-a");

Instant at(int seconds)
{
    return *parseInstant("2026-03-01T10:00:00Z") + std::chrono::seconds(seconds);
}

ChatModel makeChat(int index, int activity)
{
    ChatModel c;
    c.id = QStringLiteral("chat-%1").arg(index);
    c.type = index % 9 == 0 ? QStringLiteral("group") : QStringLiteral("direct");
    c.title = QStringLiteral("Собеседник номер %1").arg(index);
    if (c.type == QLatin1String("direct")) {
        c.peer = PublicUser::placeholder(QStringLiteral("u-%1").arg(index));
        c.peer->displayName = c.title;
        c.peer->online = index % 5 == 0;
        c.peer->isBot = index % 47 == 0;
    }
    c.createdAt = at(0);
    c.updatedAt = at(activity);
    c.unreadCount = index % 4 == 0 ? index % 130 : 0;
    if (index % 31 == 0)
        c.pinnedAt = at(1);
    LastMessage last;
    last.id = QStringLiteral("m-last-%1").arg(index);
    last.senderId = index % 3 == 0 ? kMe : QStringLiteral("u-%1").arg(index);
    last.type = index % 11 == 0 ? QStringLiteral("image") : QStringLiteral("text");
    last.text = QStringLiteral("Последнее сообщение в чате %1, достаточно длинное, чтобы не поместиться").arg(index);
    last.createdAt = at(activity);
    c.lastMessage = last;
    return c;
}

// The scripted chat service on a thread of its own, as the real service is another process:
// building and sending its answers costs the UI thread nothing.
class ServiceThread {
public:
    ServiceThread()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        run([this] { m_service = new ChatService(); });
    }
    ~ServiceThread()
    {
        run([this] { delete m_service; });
        QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Runs on the service's thread and waits for it.
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
    }
    void setChats(std::vector<ChatModel> chats)
    {
        run([&] { m_service->chats = std::move(chats); });
    }
    QString baseUrl() const { return m_service->server.baseUrl(); }
    QString caFile() const { return m_service->server.caFile(); }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    ChatService* m_service = nullptr;
};

// The longest gap between ticks of a 1 ms timer on the UI thread.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
    return values[at];
}

const char* sectionScreen = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  required property var appState
  width: 420; height: 800
  visible: true
  color: Theme.colors.surface
  SectionBody { objectName: "body"; anchors.fill: parent; state: win.appState; section: 0 }
}
)";

// The floor of scrolling: the same model, a delegate of one rectangle and one line of text.
const char* plainScreen = R"(
import QtQuick
Window {
  id: win
  required property var chats
  width: 420; height: 800
  visible: true
  color: "#18181b"
  ListView {
    objectName: "chatList"
    anchors.fill: parent
    anchors.topMargin: 112
    model: win.chats
    cacheBuffer: 360
    reuseItems: true
    delegate: Rectangle {
      required property string title
      width: ListView.view.width; height: 72
      color: "#18181b"
      Text { x: 72; y: 14; text: parent.title; color: "white"; font.pixelSize: 15 }
    }
  }
}
)";

std::unique_ptr<QQuickWindow> showScreen(QQmlEngine& engine, const char* source, const QVariantMap& properties)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/bench/Screen.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
    if (!window)
        qFatal("%s", qPrintable(component.errorString()));
    (void)QTest::qWaitForWindowExposed(window.get());
    QTest::qWait(800);
    return window;
}

QQuickItem* findIn(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}

std::unique_ptr<AppState> signedIn(ServiceThread& service)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(service.baseUrl());
    options.extraCaFile = service.caFile();
    auto state = std::make_unique<AppState>(std::move(options));
    StoreTestAccess::signIn(*state, kMe, QStringLiteral("token-a"));
    finish(state->loadChats());
    return state;
}

struct BurstResult {
    double stallMs = 0;
    double totalMs = 0;
    bool inStoreOrder = true;
};

enum class Screen { None, PlainList, ChatsSection };

BurstResult runBurst(QQmlEngine& engine, ServiceThread& service, Screen screen)
{
    constexpr int kChats = 500;
    constexpr int kEvents = 5000;
    std::vector<ChatModel> before;
    for (int i = 0; i < kChats; ++i)
        before.push_back(makeChat(i, kChats - i));
    service.setChats(before);
    auto state = signedIn(service);

    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<ChatsViewModel> plain;
    ChatListModel* model = nullptr;
    if (screen == Screen::PlainList) {
        plain = std::make_unique<ChatsViewModel>();
        plain->setState(state.get());
        window = showScreen(engine, plainScreen, {{QStringLiteral("chats"), QVariant::fromValue<QObject*>(plain->chats())}});
    } else if (screen == Screen::ChatsSection) {
        window = showScreen(engine, sectionScreen, {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())}});
    }
    if (window) {
        QQuickItem* list = findIn(window->contentItem(), QStringLiteral("chatList"));
        model = list ? qobject_cast<ChatListModel*>(list->property("model").value<QObject*>()) : nullptr;
        if (!model)
            qFatal("the chat list is not shown");
    }

    // The events, and the list as the service gives it once they are all in: each chat's last
    // message and unread count, newest activity first, pinned ones leading.
    std::vector<QString> frames;
    frames.reserve(kEvents);
    std::vector<int> lastOf(kChats, -1), countOf(kChats, 0);
    for (int i = 0; i < kEvents; ++i) {
        const int c = int((std::int64_t(i) * 7919) % kChats);
        ChatMessage m = message(QStringLiteral("chat-%1").arg(c), QStringLiteral("u-%1").arg(c), 100000 + i);
        m.id = QStringLiteral("burst-%1").arg(i);
        m.clientId = QStringLiteral("burst-client-%1").arg(i);
        Json event = Json::object();
        event["type"] = "message.created";
        event["message"] = m.toJson();
        frames.push_back(QString::fromStdString(event.dump()));
        lastOf[std::size_t(c)] = i;
        ++countOf[std::size_t(c)];
    }
    std::vector<ChatModel> after = before;
    for (ChatModel& chat : after) {
        const int c = chat.id.mid(5).toInt();
        if (lastOf[std::size_t(c)] < 0)
            continue;
        chat.unreadCount += countOf[std::size_t(c)];
        chat.lastMessage->id = QStringLiteral("burst-%1").arg(lastOf[std::size_t(c)]);
        chat.lastMessage->text = QStringLiteral("сообщение %1").arg(100000 + lastOf[std::size_t(c)]);
        chat.lastMessage->createdAt = at(100000 + lastOf[std::size_t(c)]);
        chat.updatedAt = chat.lastMessage->createdAt;
    }
    std::stable_sort(after.begin(), after.end(), [](const ChatModel& a, const ChatModel& b) {
        if (a.pinnedAt.has_value() != b.pinnedAt.has_value())
            return a.pinnedAt.has_value();
        return a.updatedAt > b.updatedAt;
    });
    service.setChats(after);

    StallProbe probe;
    QElapsedTimer total;
    probe.start();
    total.start();
    // They come off the socket as it reads them: a hundred frames a turn of the event loop.
    std::size_t fed = 0;
    std::function<void()> feed = [&] {
        const std::size_t end = std::min(frames.size(), fed + 100);
        for (; fed < end; ++fed)
            StoreTestAccess::receive(*state, frames[fed]);
        if (fed < frames.size())
            QTimer::singleShot(0, feed);
    };
    feed();
    const bool settled = waitUntil(
        [&] {
            std::size_t stored = 0;
            for (int c = 0; c < kChats; ++c)
                if (const AppState::MessageList* list = state->messagesOf(QStringLiteral("chat-%1").arg(c)))
                    stored += list->size();
            return stored == std::size_t(kEvents) && state->isIdle() && !StoreTestAccess::chatsReloadRunning(*state)
                && (!model || !model->refreshPending()) && state->chats().size() == after.size()
                && state->chats().front()->id == after.front().id;
        },
        120000);
    QTest::qWait(50); // what the last change scheduled
    BurstResult result;
    result.totalMs = double(total.nsecsElapsed()) / 1e6;
    result.stallMs = probe.stopMs();
    if (!settled)
        qFatal("the burst did not settle");
    if (model) {
        const AppState::ChatList& chats = state->chats();
        result.inStoreOrder = model->rowCount() == int(chats.size());
        for (int row = 0; result.inStoreOrder && row < model->rowCount(); ++row)
            result.inStoreOrder = model->itemAt(row)->id == chats[std::size_t(row)]->id;
    }
    window.reset();
    QCoreApplication::processEvents();
    waitUntil([&] { return state->isIdle() && !StoreTestAccess::cacheWriteRunning(*state); }, 20000);
    return result;
}

double runScroll(QQmlEngine& engine, AppState& state, bool plain)
{
    std::unique_ptr<ChatsViewModel> viewModel;
    std::unique_ptr<QQuickWindow> window;
    if (plain) {
        viewModel = std::make_unique<ChatsViewModel>();
        viewModel->setState(&state);
        window = showScreen(engine, plainScreen, {{QStringLiteral("chats"), QVariant::fromValue<QObject*>(viewModel->chats())}});
    } else {
        window = showScreen(engine, sectionScreen, {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)}});
    }
    QQuickItem* list = findIn(window->contentItem(), QStringLiteral("chatList"));
    if (!list)
        qFatal("no chat list");

    std::vector<double> frames;
    frames.reserve(4000);
    QElapsedTimer clock;
    clock.start();
    qint64 lastSwap = -1;
    bool measuring = false;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring && lastSwap >= 0)
            frames.push_back(double(now - lastSwap) / 1e6);
        lastSwap = now;
    }, Qt::DirectConnection);
    int steps = 0;
    bool jumped = false;
    QObject::connect(window.get(), &QQuickWindow::afterAnimating, list, [&] {
        if (!measuring)
            return;
        if (steps == 2400 && !jumped) {
            jumped = true;
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 5000), Q_ARG(int, 0));
        }
        list->setProperty("contentY", list->property("contentY").toReal() + 24.0);
        ++steps;
        window->update();
    });
    measuring = true;
    window->update();
    QElapsedTimer wall;
    wall.start();
    while (steps < 3000 && wall.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    measuring = false;
    // Frames are swapped on the render thread; read them once the window is gone.
    window.reset();
    QCoreApplication::processEvents();
    return percentile(frames, 0.95);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ServiceThread service;

    if (mode.isEmpty() || mode == QLatin1String("burst")) {
        const BurstResult floor = runBurst(engine, service, Screen::None);
        const BurstResult plainList = runBurst(engine, service, Screen::PlainList);
        const BurstResult shown = runBurst(engine, service, Screen::ChatsSection);
        std::printf("burst of 5000 message.created over 500 chats, nothing shown (floor): longest UI-thread stall "
                    "%.1f ms, all in after %.0f ms\n",
                    floor.stallMs, floor.totalMs);
        std::printf("burst of 5000 message.created over 500 chats, the same model in a list of plain rows: longest "
                    "UI-thread stall %.1f ms, all in after %.0f ms, list in the store's order: %s\n",
                    plainList.stallMs, plainList.totalMs, plainList.inStoreOrder ? "yes" : "NO");
        std::printf("burst of 5000 message.created over 500 chats, chat list shown: longest UI-thread stall %.1f ms "
                    "(goal <= 16 ms, %.2fx the floor), all in after %.0f ms, list in the store's order: %s\n",
                    shown.stallMs, shown.stallMs / std::max(0.001, floor.stallMs), shown.totalMs,
                    shown.inStoreOrder ? "yes" : "NO");
    }
    if (mode.isEmpty() || mode == QLatin1String("scroll")) {
        std::vector<ChatModel> many;
        for (int i = 0; i < 10000; ++i)
            many.push_back(makeChat(i, 10000 - i));
        service.setChats(std::move(many));
        auto state = signedIn(service);
        const double floor = runScroll(engine, *state, true);
        const double shown = runScroll(engine, *state, false);
        std::printf("scrolling 10000 chats, plain delegate (floor): 95th percentile frame time %.2f ms\n", floor);
        std::printf("scrolling 10000 chats, chat tiles: 95th percentile frame time %.2f ms (goal <= 16.7 ms, %.2fx the "
                    "floor)\n",
                    shown, shown / std::max(0.001, floor));
        waitUntil([&] { return state->isIdle(); }, 20000);
    }
    return 0;
}
