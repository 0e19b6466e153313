// The realtime channel against a scripted WSS service, with timers the test fires by hand:
// back-off, "ready", resynchronisation, malformed frames, typing expiry and the event handlers.
#include "e2ee/message_decryption.h"
#include "state/app_state.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Timers that never run by themselves: the test reads the delays asked for and fires them.
struct ManualTimers {
    struct Started {
        std::chrono::milliseconds delay;
        std::function<void()> onTimeout;
        QPointer<QObject> handle; // gone once the owner cancelled the timer
    };
    std::vector<Started> started;

    TimerFactory factory()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> onTimeout) {
            auto handle = std::make_unique<QObject>();
            started.push_back({delay, std::move(onTimeout), handle.get()});
            return handle;
        };
    }

    // Fires the timer started n-th; false when it was cancelled meanwhile.
    bool fire(size_t n)
    {
        if (n >= started.size() || !started[n].handle)
            return false;
        auto callback = started[n].onTimeout;
        callback();
        return true;
    }

    std::vector<long> secondsAsked() const
    {
        std::vector<long> seconds;
        for (const Started& s : started)
            seconds.push_back(static_cast<long>(s.delay.count() / 1000));
        return seconds;
    }
};

QString json(const Json& value)
{
    return QString::fromStdString(value.dump());
}

Json event(const char* type)
{
    Json e = Json::object();
    e["type"] = type;
    return e;
}

std::unique_ptr<AppState> stateFor(const QString& baseUrl, const QString& caFile, ManualTimers& timers)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(baseUrl);
    options.extraCaFile = caFile;
    auto state = std::make_unique<AppState>(std::move(options));
    state->setTimerFactory(timers.factory());
    StoreTestAccess::signIn(*state, QStringLiteral("u-a"), QStringLiteral("token-a"));
    return state;
}

class Realtime : public ::testing::Test {
protected:
    void SetUp() override { state = stateFor(service.server.baseUrl(), service.server.caFile(), timers); }
    void TearDown() override
    {
        finish(StoreTestAccess::disconnect(*state));
        waitUntil([&] {
            return !StoreTestAccess::resyncRunning(*state) && !StoreTestAccess::cacheWriteRunning(*state)
                && !StoreTestAccess::chatsReloadRunning(*state) && !StoreTestAccess::realtimeOpening(*state);
        });
    }

    QWebSocket* connectChannel()
    {
        finish(StoreTestAccess::connect(*state));
        if (!waitUntil([&] { return service.server.lastChannel() != nullptr; }))
            return nullptr;
        return service.server.lastChannel();
    }

    void ready(QWebSocket* channel)
    {
        channel->sendTextMessage(json(event("ready")));
        ASSERT_TRUE(waitUntil([&] { return state->realtimeReady(); }));
    }

    ChatService service;
    ManualTimers timers;
    std::unique_ptr<AppState> state;
};

TEST_F(Realtime, RefusedConnectionsBackOffAndReadyResetsTheDelay)
{
    // A port nobody listens on until the service comes up there.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    ScriptedService late([](const ScriptedRequest& request) { ScriptedService::respond(request, 200, "[]"); });
    auto local = stateFor(QStringLiteral("https://127.0.0.1:%1/api/v1").arg(port), late.caFile(), timers);

    finish(StoreTestAccess::connect(*local));
    ASSERT_EQ(timers.started.size(), 1u);
    for (size_t refused = 1; refused < 7; ++refused) {
        ASSERT_TRUE(timers.fire(timers.started.size() - 1));
        ASSERT_TRUE(waitUntil([&] { return timers.started.size() == refused + 1; }));
    }
    EXPECT_EQ(timers.secondsAsked(), (std::vector<long>{1, 2, 4, 8, 16, 32, 32}));
    EXPECT_EQ(local->reconnectAttempts(), 7);

    ASSERT_TRUE(late.start(port));
    ASSERT_TRUE(timers.fire(timers.started.size() - 1));
    ASSERT_TRUE(waitUntil([&] { return late.lastChannel() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !late.receivedFrames().isEmpty(); }));
    EXPECT_EQ(late.receivedFrames().front(), QStringLiteral(R"({"type":"authenticate","token":"token-a"})"));
    EXPECT_EQ(late.channels().size(), 1);

    late.lastChannel()->sendTextMessage(json(event("ready")));
    ASSERT_TRUE(waitUntil([&] { return local->realtimeReady(); }));
    EXPECT_EQ(local->reconnectAttempts(), 0);

    late.lastChannel()->close();
    ASSERT_TRUE(waitUntil([&] { return timers.started.size() == 8; }));
    EXPECT_EQ(timers.started.back().delay, std::chrono::seconds(1));
    EXPECT_FALSE(local->realtimeReady());

    finish(StoreTestAccess::disconnect(*local));
    EXPECT_FALSE(timers.started.back().handle); // disconnecting stops the back-off
    waitUntil([&] { return !StoreTestAccess::resyncRunning(*local) && !StoreTestAccess::realtimeOpening(*local); });
}

TEST_F(Realtime, TwoReadyFramesRunOneResynchronisation)
{
    QWebSocket* channel = connectChannel();
    ASSERT_NE(channel, nullptr);
    int readySeen = 0;
    QObject::connect(state.get(), &AppState::connectionChanged, [&] { readySeen += state->realtimeReady() ? 1 : 0; });

    service.holdChats = true; // keeps the first resynchronisation running
    channel->sendTextMessage(json(event("ready")));
    channel->sendTextMessage(json(event("ready")));
    ASSERT_TRUE(waitUntil([&] { return readySeen == 2; }));
    service.holdChats = false;
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !StoreTestAccess::resyncRunning(*state); }));
    EXPECT_EQ(service.server.countOf("/api/v1/contacts"), 1);
    EXPECT_EQ(service.server.countOf("/api/v1/calls"), 1);

    // Once it has finished, the next "ready" resynchronises again.
    channel->sendTextMessage(json(event("ready")));
    ASSERT_TRUE(waitUntil([&] { return service.server.countOf("/api/v1/contacts") == 2; }));
}

TEST_F(Realtime, ResynchronisationReloadsLoadedChatsAndKeepsTheLastError)
{
    service.addMessages(QStringLiteral("c1"), QStringLiteral("u-b"), 3);
    finish(state->loadMessages(QStringLiteral("c1")));
    service.addMessages(QStringLiteral("c1"), QStringLiteral("u-b"), 2, 10); // missed while offline
    QWebSocket* channel = connectChannel();
    ASSERT_NE(channel, nullptr);
    ready(channel);
    ASSERT_TRUE(waitUntil([&] { return state->messagesOf(QStringLiteral("c1"))->size() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return !StoreTestAccess::resyncRunning(*state); }));
    EXPECT_EQ(state->lastError(), std::nullopt);

    service.failContacts = true;
    channel->sendTextMessage(json(event("ready")));
    ASSERT_TRUE(waitUntil([&] { return state->lastError().has_value(); }));
    EXPECT_EQ(state->lastError(), QStringLiteral("Контакты недоступны"));
}

TEST_F(Realtime, MalformedFramesAreIgnoredAndTheChannelStaysOpen)
{
    QWebSocket* channel = connectChannel();
    ASSERT_NE(channel, nullptr);
    ready(channel);
    const size_t timersBefore = timers.started.size();

    const char* frames[] = {
        "not json",
        "[1,2]",
        "\"ready\"",
        "{}",
        R"({"type":5})",
        R"({"type":"typing"})",
        R"({"type":"typing","chatId":1,"userId":"u-b","active":true})",
        R"({"type":"message.created","message":"text"})",
        R"({"type":"message.created","message":{"id":"m1"}})",
        R"({"type":"chat.read","chatId":"c1","userId":"u-b"})",
        R"({"type":"presence","online":true})",
        R"({"type":"call.signal","callId":7,"fromUserId":"u-b","signal":{}})",
        R"({"type":"call.signal","callId":"k1","fromUserId":"u-b","signal":"sdp"})",
        R"({"type":"call.started","call":{"id":"k1"}})",
        R"({"type":"message.reactions","chatId":"c1","messageId":"m1","reactions":7})",
        R"({"type":"something.new"})",
    };
    for (const char* frame : frames)
        channel->sendTextMessage(QString::fromUtf8(frame));
    channel->sendBinaryMessage(QByteArray(R"({"type":"typing","chatId":"c1","userId":"u-x","active":true})"));
    channel->sendTextMessage(QStringLiteral(R"({"type":"typing","chatId":"c1","userId":"u-b","active":true})"));

    ASSERT_TRUE(waitUntil([&] { return state->typingUsers().value(QStringLiteral("c1")).contains(QStringLiteral("u-b")); }));
    EXPECT_EQ(state->typingUsers().value(QStringLiteral("c1")), QSet<QString>{QStringLiteral("u-b")});
    EXPECT_TRUE(state->realtimeReady());
    EXPECT_TRUE(state->realtimeOpen());
    EXPECT_EQ(service.server.upgradesSeen(), 1);
    EXPECT_TRUE(state->pendingCallSignals().empty());
    EXPECT_TRUE(state->messages().isEmpty());
    // Only the typing timer was started: no reconnection was scheduled.
    EXPECT_EQ(timers.started.size(), timersBefore + 1);
}

TEST_F(Realtime, TypingSendsOnlyOnceReady)
{
    QWebSocket* channel = connectChannel();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return service.server.receivedFrames().size() == 1; }));
    state->sendTyping(QStringLiteral("c1"), true);
    ready(channel);
    state->sendTyping(QStringLiteral("c1"), false);
    ASSERT_TRUE(waitUntil([&] { return service.server.receivedFrames().size() == 2; }));
    EXPECT_EQ(service.server.receivedFrames().back(), QStringLiteral(R"({"type":"typing","chatId":"c1","active":false})"));
}

// The socket's read buffer stays unbounded: a bounded one never delivers a frame larger than
// itself.
TEST_F(Realtime, FramesOfSeveralMegabytesArriveWholeThroughASmallReceiveWindow)
{
    QWebSocket* channel = connectChannel();
    ASSERT_NE(channel, nullptr);
    ChatMessage big = message(QStringLiteral("c1"), QStringLiteral("u-b"), 1);
    big.text = QString(2 * 1024 * 1024, QLatin1Char('x'));
    Json e = event("message.created");
    e["message"] = big.toJson();
    channel->sendTextMessage(json(e));
    channel->sendTextMessage(json([] {
        Json after = event("message.created");
        after["message"] = message(QStringLiteral("c1"), QStringLiteral("u-b"), 2).toJson();
        return after;
    }()));
    ASSERT_TRUE(waitUntil([&] {
        const MessageList* list = state->messagesOf(QStringLiteral("c1"));
        return list && list->size() == 2;
    }, 30000));
    EXPECT_EQ((*state->messagesOf(QStringLiteral("c1")))[0]->text.size(), big.text.size());
    // The window, which keeps each wake-up of the socket short during bursts, stayed fixed:
    // the kernel did not grow it for the large frame (it reports twice what was asked for).
    const int window = StoreTestAccess::channelReceiveBuffer(*state);
    EXPECT_GT(window, 0);
    EXPECT_LE(window, 256 * 1024);
}

TEST_F(Realtime, CallSignalsAreQueuedInArrivalOrder)
{
    QWebSocket* channel = connectChannel();
    ASSERT_NE(channel, nullptr);
    // Plain signals are taken only for a known call of a chat outside encryption.
    Json started = event("call.started");
    started["call"] = Json{{"id", "k1"},         {"chatId", "c1"},        {"initiatedBy", "u-b"},
                           {"kind", "audio"},    {"status", "ringing"},   {"createdAt", "2026-01-01T10:00:00.000Z"},
                           {"participants", Json::array()}};
    channel->sendTextMessage(json(started));
    for (int i = 0; i < 3; ++i) {
        Json e = event("call.signal");
        e["callId"] = "k1";
        e["fromUserId"] = "u-b";
        e["signal"] = Json::object();
        e["signal"]["seq"] = i;
        channel->sendTextMessage(json(e));
    }
    ASSERT_TRUE(waitUntil([&] { return state->pendingCallSignals().size() == 3; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(state->pendingCallSignals()[static_cast<size_t>(i)]["signal"]["seq"], i);
}

// --- Handlers, fed frame by frame ---

class RealtimeEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
        state = std::make_unique<AppState>(std::move(options));
        state->setTimerFactory(timers.factory());
        StoreTestAccess::signIn(*state, QStringLiteral("u-a"), QStringLiteral("token-a"));
        state->addListener([this] { ++notifications; });
    }

    void TearDown() override
    {
        waitUntil([&] { return !StoreTestAccess::cacheWriteRunning(*state) && !StoreTestAccess::chatsReloadRunning(*state); });
    }

    void feed(const Json& e) { StoreTestAccess::frame(*state, json(e)); }

    MessagePtr stored(const QString& chatId, size_t position) const { return (*state->messagesOf(chatId))[position]; }

    ManualTimers timers;
    std::unique_ptr<AppState> state;
    int notifications = 0;
};

TEST_F(RealtimeEvents, BurstIsHandledInOrderInSlicesAndWholeWhenTheChannelCloses)
{
    constexpr int kBurst = 3000;
    const auto created = [](int index) {
        Json e = event("message.created");
        e["message"] = message(QStringLiteral("c1"), QStringLiteral("u-b"), index).toJson();
        return json(e);
    };
    const auto handled = [this] {
        const MessageList* list = state->messagesOf(QStringLiteral("c1"));
        return list ? list->size() : size_t{0};
    };
    for (int i = 0; i < kBurst; ++i)
        StoreTestAccess::receive(*state, created(i));
    EXPECT_EQ(handled(), 0u) << "arrival only queues";

    // One turn of the event loop handles a slice, not the whole burst: the screens get their
    // turns in between.
    QCoreApplication::processEvents();
    EXPECT_LT(handled(), static_cast<size_t>(kBurst));
    ASSERT_TRUE(waitUntil([&] { return handled() == static_cast<size_t>(kBurst); }, 60000));
    const MessageList& list = *state->messagesOf(QStringLiteral("c1"));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(list[static_cast<size_t>(i)]->id, message(QStringLiteral("c1"), QStringLiteral("u-b"), i).id);

    // What arrived before the channel is closed is handled before it goes.
    for (int i = kBurst; i < kBurst + 500; ++i)
        StoreTestAccess::receive(*state, created(i));
    finish(StoreTestAccess::disconnect(*state));
    QCoreApplication::processEvents(); // the handlers' own background steps
    EXPECT_EQ(handled(), static_cast<size_t>(kBurst + 500));
}

// The chat key of a new message cannot be had for a while (the service fails its key request):
// the hook fails that many decryptions, then opens the rest.
struct KeyOutage {
    int failuresLeft = 0;
    int decryptions = 0;
};

QCoro::Task<ChatMessage> decryptAfterOutage(std::shared_ptr<KeyOutage> outage, ChatMessage message)
{
    ++outage->decryptions;
    if (outage->failuresLeft > 0) {
        --outage->failuresLeft;
        throw ApiFailure(QStringLiteral("Сервер вернул ошибку 503."));
    }
    ChatMessageChanges opened;
    opened.text = QStringLiteral("открыто ") + message.clientId;
    co_return message.copyWith(opened);
}

QCoro::Task<std::optional<QString>> editKeyOutOfReach()
{
    throw ApiFailure(QStringLiteral("Сервер вернул ошибку 503."));
    co_return std::nullopt;
}

TEST_F(RealtimeEvents, MessageWhoseKeyCannotBeHadIsKeptAndDecryptedOnABackedOffRetry)
{
    auto outage = std::make_shared<KeyOutage>();
    MessageCrypto crypto;
    crypto.decryptMessage = [outage](ChatMessage m) { return decryptAfterOutage(outage, std::move(m)); };
    crypto.decryptText = [](QString, QString, QString, MessageEncryption) { return editKeyOutOfReach(); };
    state->setMessageCrypto(std::move(crypto));
    QStringList announced;
    QObject::connect(state.get(), &AppState::incomingMessages, state.get(),
                     [&](const ChatMessage& m) { announced << m.text; });
    const auto sealed = [](int index) {
        ChatMessage m = message(QStringLiteral("c1"), QStringLiteral("u-b"), index);
        m.text.clear();
        m.encryption = MessageEncryption{1, QStringLiteral("aes-256-gcm"), 1, QStringLiteral("bm9uY2U="),
                                         QStringLiteral("Y2lwaGVy"), QStringLiteral("bWFj")};
        return m;
    };
    const auto created = [](const ChatMessage& m) {
        Json e = event("message.created");
        e["message"] = m.toJson();
        return e;
    };

    // Two failures: the message is stored and announced with the placeholder at once.
    outage->failuresLeft = 2;
    feed(created(sealed(1)));
    ASSERT_TRUE(waitUntil([&] { return state->messagesOf(QStringLiteral("c1")) != nullptr; }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->text, kUndecryptableMessageText);
    EXPECT_TRUE(stored(QStringLiteral("c1"), 0)->encryption.has_value());
    EXPECT_EQ(announced, QStringList{kUndecryptableMessageText});
    ASSERT_EQ(timers.secondsAsked(), std::vector<long>{1});

    // The retries back off while the key stays out of reach, then the text opens in place.
    ASSERT_TRUE(timers.fire(0));
    ASSERT_TRUE(waitUntil([&] { return timers.started.size() == 2; }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->text, kUndecryptableMessageText);
    ASSERT_TRUE(timers.fire(1));
    ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("c1"), 0)->text != kUndecryptableMessageText; }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->text, QStringLiteral("открыто c-u-b-1"));
    EXPECT_EQ(outage->decryptions, 3);
    EXPECT_EQ(timers.secondsAsked(), (std::vector<long>{1, 2}));
    EXPECT_EQ(StoreTestAccess::pendingDecryptions(*state), 0u);
    EXPECT_EQ(announced.size(), 1) << "announced once, when it arrived";

    // A copy that a page brought meanwhile ends the wait: the retry leaves it alone.
    outage->failuresLeft = 1;
    feed(created(sealed(2)));
    ASSERT_TRUE(waitUntil([&] { return timers.started.size() == 3; }));
    EXPECT_EQ(timers.secondsAsked().back(), 1) << "a success starts the back-off again";
    ChatMessage fromPage = sealed(2);
    fromPage.text = QStringLiteral("со страницы");
    StoreTestAccess::upsert(*state, fromPage);
    const int before = outage->decryptions;
    ASSERT_TRUE(timers.fire(2));
    ASSERT_TRUE(waitUntil([&] { return StoreTestAccess::pendingDecryptions(*state) == 0; }));
    EXPECT_EQ(outage->decryptions, before);
    EXPECT_EQ(stored(QStringLiteral("c1"), 1)->text, QStringLiteral("со страницы"));
    EXPECT_EQ(timers.started.size(), 3u);

    // A later message of the chat that opens shows the key can be had again: whatever waits is
    // decrypted at once, before its timer.
    outage->failuresLeft = 1;
    feed(created(sealed(3)));
    ASSERT_TRUE(waitUntil([&] { return timers.started.size() == 4; }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 2)->text, kUndecryptableMessageText);
    feed(created(sealed(4)));
    ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("c1"), 2)->text != kUndecryptableMessageText; }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 2)->text, QStringLiteral("открыто c-u-b-3"));
    EXPECT_EQ(stored(QStringLiteral("c1"), 3)->text, QStringLiteral("открыто c-u-b-4"));
    EXPECT_FALSE(timers.fire(3)) << "the timer was cancelled";
    EXPECT_EQ(StoreTestAccess::pendingDecryptions(*state), 0u);

    // An edit whose key cannot be had is applied with the placeholder and waits the same way.
    Json edit = event("message.edited");
    edit["chatId"] = "c1";
    edit["messageId"] = sealed(1).id.toStdString();
    edit["text"] = "";
    edit["encryption"] = MessageEncryption{1, QStringLiteral("aes-256-gcm"), 2, QStringLiteral("bm9uY2U="),
                                           QStringLiteral("ZWRpdA=="), QStringLiteral("bWFj")}
                             .toJson();
    edit["editedAt"] = formatInstant(at(9));
    feed(edit);
    ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("c1"), 0)->editedAt == at(9); }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->text, kUndecryptableMessageText);
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->encryption->keyVersion, 2);
    ASSERT_EQ(timers.started.size(), 5u);
    ASSERT_TRUE(timers.fire(4));
    ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("c1"), 0)->text != kUndecryptableMessageText; }));
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->text, QStringLiteral("открыто c-u-b-1"));
    EXPECT_EQ(stored(QStringLiteral("c1"), 0)->editedAt, at(9));

    // A sign-out ends the wait with the rest of the account's store.
    outage->failuresLeft = 1;
    feed(created(sealed(5)));
    ASSERT_TRUE(waitUntil([&] { return StoreTestAccess::pendingDecryptions(*state) == 1; }));
    ASSERT_EQ(timers.started.size(), 6u);
    finish(state->logout());
    EXPECT_EQ(StoreTestAccess::pendingDecryptions(*state), 0u);
    EXPECT_FALSE(timers.fire(5)) << "the retry timer went with the session";
    EXPECT_EQ(state->messagesOf(QStringLiteral("c1")), nullptr);
}

TEST_F(RealtimeEvents, TypingExpiresFiveSecondsAfterTheLastEvent)
{
    Json typing = event("typing");
    typing["chatId"] = "c1";
    typing["userId"] = "u-b";
    typing["active"] = true;
    QStringList typingNotices;
    QObject::connect(state.get(), &AppState::typingChanged, [&](const QString& chatId) { typingNotices << chatId; });

    feed(typing);
    ASSERT_EQ(timers.started.size(), 1u);
    EXPECT_EQ(timers.started[0].delay, std::chrono::seconds(5));
    feed(typing); // restarts the five seconds
    ASSERT_EQ(timers.started.size(), 2u);
    EXPECT_FALSE(timers.fire(0)); // the first timer was cancelled
    EXPECT_TRUE(state->typingUsers().value(QStringLiteral("c1")).contains(QStringLiteral("u-b")));

    ASSERT_TRUE(timers.fire(1));
    EXPECT_TRUE(state->typingUsers().value(QStringLiteral("c1")).isEmpty());
    EXPECT_EQ(typingNotices.size(), 3);

    feed(typing);
    typing["active"] = false;
    feed(typing);
    EXPECT_TRUE(state->typingUsers().value(QStringLiteral("c1")).isEmpty());
    EXPECT_FALSE(timers.fire(2)); // stopping cancels the expiry
}

TEST_F(RealtimeEvents, ReactionsKeepOwnFlagsUnlessTheChangeIsOwn)
{
    ChatMessage m = message(QStringLiteral("c1"), QStringLiteral("u-b"), 1);
    m.reactions = {{QStringLiteral("👍"), 2, true}, {QStringLiteral("❤"), 1, false}};
    StoreTestAccess::upsert(*state, m);

    struct Case {
        const char* name;
        const char* changedBy;
        bool active;
        bool thumbMine;
        bool heartMine;
    };
    const Case cases[] = {
        // Another user's heart: the server's `mine` (true here, from their view) is not used.
        {"another user adds a heart", "u-b", true, true, false},
        {"this user adds a heart on another device", "u-a", true, true, true},
        {"this user removes the heart", "u-a", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json e = event("message.reactions");
        e["chatId"] = "c1";
        e["messageId"] = m.id.toStdString();
        e["changedBy"] = c.changedBy;
        e["emoji"] = "❤";
        e["active"] = c.active;
        e["reactions"] = Json::array();
        e["reactions"].push_back(Json::object({{"emoji", "👍"}, {"count", 2}, {"mine", false}}));
        e["reactions"].push_back(Json::object({{"emoji", "❤"}, {"count", 2}, {"mine", true}}));
        feed(e);
        const auto& reactions = stored(QStringLiteral("c1"), 0)->reactions;
        ASSERT_EQ(reactions.size(), 2u);
        EXPECT_EQ(reactions[0].mine, c.thumbMine);
        EXPECT_EQ(reactions[1].mine, c.heartMine);
    }
}

TEST_F(RealtimeEvents, ChatReadMarksOwnMessagesUpToTheReadTimeOnce)
{
    const QString c1 = QStringLiteral("c1");
    for (int i = 1; i <= 3; ++i)
        StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-a"), i));
    StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), 2));
    Json read = event("chat.read");
    read["chatId"] = "c1";
    read["userId"] = "u-b";
    read["readAt"] = formatInstant(at(2));
    feed(read);
    feed(read);

    for (const MessagePtr& m : *state->messagesOf(c1)) {
        const bool marked = m->senderId == QStringLiteral("u-a") && m->createdAt <= at(2);
        EXPECT_EQ(m->readBy, marked ? std::vector<QString>{QStringLiteral("u-b")} : std::vector<QString>{})
            << m->id.toStdString();
    }
}

TEST_F(RealtimeEvents, PresenceUpdatesTheMainListAndContactsOnly)
{
    // Lists are filled through the cache reader: the realtime path must not need the service.
    ChatModel direct = chat(QStringLiteral("c1"), QStringLiteral("Борис"));
    direct.peer = PublicUser::placeholder(QStringLiteral("u-b"));
    ChatModel archived = chat(QStringLiteral("c9"), QStringLiteral("Борис в архиве"));
    archived.peer = PublicUser::placeholder(QStringLiteral("u-b"));
    Json cache = Json::object();
    cache["chats"] = Json::array({direct.toJson()});
    cache["archivedChats"] = Json::array({archived.toJson()});
    finish(state->secureStorage().write(StoreTestAccess::cacheKey(*state), json(cache)));
    finish(StoreTestAccess::loadCache(*state));

    Json presence = event("presence");
    presence["userId"] = "u-b";
    presence["online"] = true;
    presence["lastSeenAt"] = formatInstant(at(42));
    feed(presence);
    EXPECT_TRUE(state->chats().front()->peer->online);
    EXPECT_EQ(state->chats().front()->peer->lastSeenAt, at(42));
    EXPECT_FALSE(state->archivedChats().front()->peer->online);

    presence.erase("lastSeenAt");
    presence["online"] = false;
    feed(presence);
    EXPECT_FALSE(state->chats().front()->peer->online);
    EXPECT_EQ(state->chats().front()->peer->lastSeenAt, at(42)); // kept when not given
}

TEST_F(RealtimeEvents, DeletionOfAnUnloadedChatOnlyNotifies)
{
    Json deleted = event("message.deleted");
    deleted["chatId"] = "c7";
    deleted["messageId"] = "m1";
    feed(deleted);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(state->messagesOf(QStringLiteral("c7")), nullptr);
}

TEST_F(RealtimeEvents, EditsPinsAndRemovalsReplaceRecords)
{
    const QString c1 = QStringLiteral("c1");
    const ChatMessage m = message(c1, QStringLiteral("u-b"), 1);
    StoreTestAccess::upsert(*state, m);

    Json edit = event("message.edited");
    edit["chatId"] = "c1";
    edit["messageId"] = m.id.toStdString();
    edit["text"] = "исправлено";
    edit["editedAt"] = formatInstant(at(9));
    feed(edit);
    ASSERT_TRUE(waitUntil([&] { return stored(c1, 0)->text == QStringLiteral("исправлено"); }));
    EXPECT_EQ(stored(c1, 0)->editedAt, at(9));

    // No key for an encrypted edit: the text says it could not be decrypted.
    edit["encryption"] = MessageEncryption{1, QStringLiteral("aes-256-gcm"), 1, QStringLiteral("bm9uY2U="),
                                           QStringLiteral("Y2lwaGVy"), QStringLiteral("bWFj")}
                             .toJson();
    feed(edit);
    ASSERT_TRUE(waitUntil([&] { return stored(c1, 0)->encryption.has_value(); }));
    EXPECT_EQ(stored(c1, 0)->text, QStringLiteral("🔒 Не удалось расшифровать сообщение"));

    Json pin = event("message.pinned");
    pin["chatId"] = "c1";
    pin["messageId"] = m.id.toStdString();
    pin["pinned"] = true;
    feed(pin);
    EXPECT_TRUE(stored(c1, 0)->pinnedAt.has_value());
    pin["pinned"] = "yes"; // only exactly true pins
    feed(pin);
    EXPECT_FALSE(stored(c1, 0)->pinnedAt.has_value());

    Json removed = event("chat.removed");
    removed["chatId"] = "c1";
    feed(removed);
    EXPECT_NE(state->messagesOf(c1), nullptr); // messages stay; only the chat list changes
}

TEST_F(RealtimeEvents, BotAnswersArePublishedUnchanged)
{
    std::vector<Json> answers;
    QObject::connect(state.get(), &AppState::botAnswers, [&](const Json& answer) { answers.push_back(answer); });
    Json answer = event("bot.callback_answer");
    answer["chatId"] = "c1";
    answer["text"] = "Готово";
    answer["showAlert"] = true;
    feed(answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front(), answer);
}

} // namespace
