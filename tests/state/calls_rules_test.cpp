// The call rules that the development service cannot be made to show on demand: events in any
// order and state, two joined calls in one list, signals piling up with nobody listening.
// The flows between real users run against the service in calls_live_test.cpp.
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/calls_test_access.h"
#include "state/fake_tls_server.h"

#include <gtest/gtest.h>

#include "state/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

using namespace tavelin;
using tavelin::testsupport::FakeTlsServer;
using tavelin::testsupport::finish;
using tavelin::testsupport::RecordedRequest;

namespace {

const char* const kMe = "me";

struct Entry {
    const char* userId;
    const char* state;
};

Json callJson(const std::string& id, const char* initiatedBy, const char* status, std::vector<Entry> entries,
              const char* createdAt = "2026-01-01T10:00:00.000Z")
{
    Json participants = Json::array();
    for (const Entry& entry : entries) {
        Json participant = Json::object();
        participant["userId"] = entry.userId;
        participant["state"] = entry.state;
        participants.push_back(participant);
    }
    Json call = Json::object();
    call["id"] = id;
    call["chatId"] = "chat-" + id;
    call["initiatedBy"] = initiatedBy;
    call["kind"] = "audio";
    call["status"] = status;
    call["createdAt"] = createdAt;
    call["participants"] = participants;
    return call;
}

CallPtr callRecord(const Json& json)
{
    return std::make_shared<const CallModel>(CallModel::fromJson(json));
}

Json signalEvent(const std::string& callId, int sequence)
{
    Json signal = Json::object();
    signal["type"] = "ice";
    signal["candidate"] = "candidate:" + std::to_string(sequence);
    signal["sdpMid"] = "0";
    signal["sdpMLineIndex"] = 0;
    Json event = Json::object();
    event["type"] = "call.signal";
    event["callId"] = callId;
    event["fromUserId"] = "peer";
    event["signal"] = signal;
    return event;
}

class Calls : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(server.baseUrl());
        options.extraCaFile = server.caFile();
        options.secureStore = std::make_unique<MemorySecureStore>();
        options.openPreferences = [path = dir.filePath(QStringLiteral("p.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        state = std::make_unique<AppState>(std::move(options));
        Json profile = Json::object();
        profile["id"] = kMe;
        profile["username"] = "me";
        CallsTestAccess::setProfile(*state, profile);
    }

    QTemporaryDir dir;
    // Answers the paths of `answers` with 200 and their body; anything else gets 404.
    std::map<QByteArray, QByteArray> answers;
    FakeTlsServer server{[this](FakeTlsServer&, const RecordedRequest& request) {
        const auto it = answers.find(request.path);
        if (it == answers.end())
            FakeTlsServer::respond(request, 404, R"({"message":"Не найдено"})");
        else
            FakeTlsServer::respond(request, 200, it->second);
    }};
    std::unique_ptr<AppState> state;

    // Calls this device holds, in chats that the service reports outside encryption.
    void knowPlainCalls(std::initializer_list<const char*> ids)
    {
        for (const char* id : ids) {
            CallsTestAccess::applyCallEvent(*state, CallModel::fromJson(callJson(id, kMe, "active", {{kMe, "joined"}})));
            answers[devicesPath(id)] = R"({"eligible":false,"devices":[]})";
        }
    }

    static QByteArray devicesPath(const std::string& callId)
    {
        return QByteArray::fromStdString("/api/v1/e2ee/chats/chat-" + callId + "/devices");
    }

    int requestsTo(const QByteArray& path) const
    {
        const std::vector<RecordedRequest> seen = server.requests();
        return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                              [&path](const RecordedRequest& r) { return r.path == path; }));
    }
};

enum class Held { None, This, Other };

struct EventCase {
    const char* what;
    const char* initiatedBy;
    const char* status;
    const char* ownState; // null: the call lists no entry for the user
    Held incomingBefore;
    Held activeBefore;
    Held incomingAfter;
    Held activeAfter;
};

} // namespace

TEST_F(Calls, EventsSetAndClearTheIncomingAndActiveCall)
{
    const EventCase cases[] = {
        {"an invitation from a peer rings", "peer", "ringing", "invited", Held::None, Held::None, Held::This, Held::None},
        {"a call without an own entry rings", "peer", "ringing", nullptr, Held::None, Held::None, Held::This,
         Held::None},
        {"an unknown own state rings", "peer", "ringing", "busy", Held::None, Held::None, Held::This, Held::None},
        {"a call the user started changes neither", kMe, "ringing", "invited", Held::None, Held::Other, Held::None,
         Held::Other},
        {"joining makes it active and stops the ring", "peer", "active", "joined", Held::This, Held::None,
         Held::None, Held::This},
        {"joining keeps another call ringing", "peer", "active", "joined", Held::Other, Held::None, Held::Other,
         Held::This},
        {"a missed ring is cleared", "peer", "missed", "invited", Held::This, Held::None, Held::None, Held::None},
        {"an own decline clears the ring only", "peer", "ringing", "declined", Held::This, Held::Other, Held::None,
         Held::Other},
        {"leaving clears the active call", "peer", "active", "left", Held::None, Held::This, Held::None, Held::None},
        {"an ended call clears both", "peer", "ended", "joined", Held::This, Held::This, Held::None, Held::None},
        {"the end of this call leaves other calls", "peer", "ended", "joined", Held::Other, Held::Other, Held::Other,
         Held::Other},
    };
    const CallPtr other = callRecord(callJson("other", "peer", "ringing", {{kMe, "invited"}}));
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Json json = callJson("c1", c.initiatedBy, c.status,
                                   c.ownState ? std::vector<Entry>{{"peer", "joined"}, {kMe, c.ownState}}
                                              : std::vector<Entry>{{"peer", "joined"}});
        const CallPtr before = callRecord(callJson("c1", c.initiatedBy, "ringing", {{kMe, "invited"}}));
        const auto pick = [&](Held held) {
            return held == Held::None ? CallPtr() : held == Held::This ? before : other;
        };
        CallsTestAccess::hold(*state, pick(c.incomingBefore), pick(c.activeBefore));
        int notified = 0;
        const auto listener = state->addListener([&notified] { ++notified; });

        CallsTestAccess::applyCallEvent(*state, CallModel::fromJson(json));

        state->removeListener(listener);
        EXPECT_GE(notified, 1);
        const auto expect = [&](const CallPtr& held, Held wanted, const char* which) {
            SCOPED_TRACE(which);
            switch (wanted) {
            case Held::None: EXPECT_EQ(held, nullptr); break;
            case Held::Other: EXPECT_EQ(held, other); break;
            case Held::This:
                ASSERT_NE(held, nullptr);
                EXPECT_EQ(held->id, QStringLiteral("c1"));
                EXPECT_EQ(held->status, QString::fromLatin1(c.status)) << "the event's copy, not the older one";
            }
        };
        expect(state->incomingCall(), c.incomingAfter, "incoming");
        expect(state->activeCall(), c.activeAfter, "active");
        ASSERT_FALSE(state->calls().empty());
        EXPECT_EQ(state->calls().front()->status, QString::fromLatin1(c.status)) << "the list keeps the event's copy";
    }
}

TEST_F(Calls, EventsKeepOneEntryPerCallNewestFirst)
{
    CallsTestAccess::applyCallEvent(
        *state, CallModel::fromJson(callJson("b", "peer", "ringing", {}, "2026-01-01T10:00:02.000Z")));
    CallsTestAccess::applyCallEvent(
        *state, CallModel::fromJson(callJson("a", "peer", "ringing", {}, "2026-01-01T10:00:01.000Z")));
    CallsTestAccess::applyCallEvent(
        *state, CallModel::fromJson(callJson("c", "peer", "ringing", {}, "2026-01-01T10:00:03.000Z")));
    CallsTestAccess::applyCallEvent(
        *state, CallModel::fromJson(callJson("b", "peer", "ended", {}, "2026-01-01T10:00:02.000Z")));

    std::vector<QString> order;
    for (const CallPtr& call : state->calls())
        order.push_back(call->id + QLatin1Char(':') + call->status);
    EXPECT_EQ(order, (std::vector<QString>{"c:ringing", "b:ended", "a:ringing"}));
}

TEST_F(Calls, LoadCallsTakesTheFirstQualifyingCallsInServerOrder)
{
    Json list = Json::array();
    list.push_back(callJson("finished", "peer", "ended", {{kMe, "joined"}}, "2026-01-01T10:00:05.000Z"));
    list.push_back(callJson("joined-1", "peer", "active", {{kMe, "joined"}}, "2026-01-01T10:00:01.000Z"));
    list.push_back(callJson("joined-2", "peer", "active", {{kMe, "joined"}}, "2026-01-01T10:00:09.000Z"));
    list.push_back(callJson("declined", "peer", "ringing", {{kMe, "declined"}}));
    // The first entry with the user's id counts, not a later one.
    list.push_back(callJson("ring-1", "peer", "ringing", {{"peer", "joined"}, {kMe, "invited"}, {kMe, "joined"}}));
    list.push_back(callJson("ring-2", "peer", "ringing", {{kMe, "invited"}}));
    answers["/api/v1/calls?limit=100"] = QByteArray::fromStdString(list.dump());
    CallsTestAccess::hold(*state, callRecord(callJson("stale", "peer", "ringing", {{kMe, "invited"}})), nullptr);

    finish(state->loadCalls());

    std::vector<QString> ids;
    for (const CallPtr& call : state->calls())
        ids.push_back(call->id);
    EXPECT_EQ(ids, (std::vector<QString>{"finished", "joined-1", "joined-2", "declined", "ring-1", "ring-2"}))
        << "the service's order, not sorted";
    ASSERT_NE(state->activeCall(), nullptr);
    EXPECT_EQ(state->activeCall()->id, QStringLiteral("joined-1"));
    ASSERT_NE(state->incomingCall(), nullptr);
    EXPECT_EQ(state->incomingCall()->id, QStringLiteral("ring-1"));

    // A list with a broken record changes nothing.
    list.push_back(Json::parse(R"({"id":"broken"})"));
    answers["/api/v1/calls?limit=100"] = QByteArray::fromStdString(list.dump());
    EXPECT_ANY_THROW(finish(state->loadCalls()));
    EXPECT_EQ(state->calls().size(), 6u);
    EXPECT_EQ(state->activeCall()->id, QStringLiteral("joined-1"));

    answers["/api/v1/calls?limit=100"] = "[]";
    finish(state->loadCalls());
    EXPECT_TRUE(state->calls().empty());
    EXPECT_EQ(state->incomingCall(), nullptr);
    EXPECT_EQ(state->activeCall(), nullptr);
}

TEST_F(Calls, IceServersKeepOnlyObjects)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"{}", {}},
        {R"({"iceServers":null})", {}},
        {R"({"iceServers":[{"urls":"stun:a"},5,null,{"urls":["turn:b"],"username":"u"}]})",
         {R"({"urls":"stun:a"})", R"({"urls":["turn:b"],"username":"u"})"}},
    };
    for (const auto& [body, expected] : cases) {
        answers["/api/v1/calls/ice"] = body;
        std::vector<std::string> got;
        for (const Json& server : finish(state->loadIceServers()))
            got.push_back(server.dump());
        EXPECT_EQ(got, expected) << body;
    }
    for (const char* body : {R"({"iceServers":"stun:a"})", "[]"}) {
        answers["/api/v1/calls/ice"] = body;
        EXPECT_ANY_THROW(finish(state->loadIceServers())) << body;
    }
}

TEST_F(Calls, SendingWithoutAReadyChannelFailsAtOnceAndQueuesNothing)
{
    ASSERT_FALSE(state->realtimeReady());
    Json signal = Json::object();
    signal["type"] = "ready";
    try {
        state->sendCallSignal(QStringLiteral("c1"), QStringLiteral("peer"), signal);
        FAIL() << "no error";
    } catch (const ApiFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Соединение для звонка потеряно."));
    }
    EXPECT_FALSE(state->callSignalQueuesBusy());
}

TEST_F(Calls, SignalsWithNobodyListeningWaitUpToAHundred)
{
    knowPlainCalls({"x", "y"});
    for (int i = 1; i <= 101; ++i)
        finish(CallsTestAccess::receive(*state, signalEvent("x", i)));
    ASSERT_EQ(state->pendingCallSignals().size(), 100u);
    std::vector<Json> taken = state->takePendingCallSignals(QStringLiteral("x"));
    ASSERT_EQ(taken.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(taken[static_cast<size_t>(i)], signalEvent("x", i + 2)) << "the first one is dropped, order kept";
    EXPECT_TRUE(state->pendingCallSignals().empty());

    for (int i = 1; i <= 4; ++i) {
        finish(CallsTestAccess::receive(*state, signalEvent("x", i)));
        finish(CallsTestAccess::receive(*state, signalEvent("y", i)));
    }
    taken = state->takePendingCallSignals(QStringLiteral("y"));
    ASSERT_EQ(taken.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(taken[static_cast<size_t>(i)], signalEvent("y", i + 1));
    ASSERT_EQ(state->pendingCallSignals().size(), 4u) << "the other call's signals stay";
    EXPECT_EQ(state->pendingCallSignals().front(), signalEvent("x", 1));
}

TEST_F(Calls, ReceivedSignalsGoToListenersOrAreDropped)
{
    std::vector<Json> heard;
    const auto connection
        = QObject::connect(state.get(), &AppState::callSignals, [&heard](const Json& event) { heard.push_back(event); });

    // Neither a plain nor a protected signal of a call this device has never heard of passes,
    // and neither makes the service be asked anything.
    finish(CallsTestAccess::receive(*state, signalEvent("unknown", 1)));
    Json hidden = signalEvent("unknown", 2);
    hidden["signal"] = Json::parse(R"({"type":"encrypted","clientId":"k","version":1,"algorithm":"aes-256-gcm",
        "keyVersion":1,"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAA","mac":"AAAAAAAAAAAAAAAAAAAAAA=="})");
    finish(CallsTestAccess::receive(*state, hidden));
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(server.requests().empty()) << "nothing asked of the service";
    EXPECT_TRUE(state->pendingCallSignals().empty());

    // A plain signal of a call in a chat outside encryption passes unchanged.
    knowPlainCalls({"open"});
    finish(CallsTestAccess::receive(*state, signalEvent("open", 1)));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front(), signalEvent("open", 1));

    QObject::disconnect(connection);
    finish(CallsTestAccess::receive(*state, signalEvent("open", 2)));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(state->pendingCallSignals().size(), 1u) << "kept once the listener has gone";
}

// In a chat that takes part in encryption the service sees only ciphertext, so a plain signal
// that reaches the device there was made up on the way: it must never reach the call.
TEST_F(Calls, PlainSignalsPassOnlyInChatsOutsideEncryption)
{
    struct Case {
        const char* what;
        const char* devices; // the service's device list answer; null: 404
        bool sealedMessage;  // a message of the chat in the store carries an encryption record
        bool delivered;
        int asked; // device list requests for two signals in a row
    };
    const Case cases[] = {
        {"outside encryption: passes, asked once", R"({"eligible":false,"devices":[]})", false, true, 1},
        {"eligible: dropped", R"({"eligible":true,"devices":[]})", false, false, 1},
        {"eligible only when exactly true", R"({"eligible":"true","devices":[]})", false, true, 1},
        {"the service cannot say: dropped", nullptr, false, false, 2},
        {"not an object: dropped", "[]", false, false, 2},
        {"a sealed message of the chat outweighs the service", R"({"eligible":false,"devices":[]})", true, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "call" + std::to_string(++n);
        CallsTestAccess::applyCallEvent(*state, CallModel::fromJson(callJson(id, kMe, "active", {{kMe, "joined"}})));
        if (c.devices)
            answers[devicesPath(id)] = c.devices;
        if (c.sealedMessage) {
            Json message = Json::parse(R"({"id":"m1","clientId":"m1","senderId":"peer","type":"text","text":"",
                "createdAt":"2026-01-01T09:00:00.000Z","encryption":{"version":1,"algorithm":"aes-256-gcm",
                "keyVersion":1,"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAA","mac":"AAAAAAAAAAAAAAAAAAAAAA=="}})");
            message["chatId"] = "chat-" + id;
            CallsTestAccess::placeMessages(*state, QString::fromStdString("chat-" + id),
                                           {std::make_shared<const ChatMessage>(ChatMessage::fromJson(message))});
        }
        std::vector<Json> heard;
        const auto connection = QObject::connect(state.get(), &AppState::callSignals,
                                                 [&heard](const Json& event) { heard.push_back(event); });
        Json offer = signalEvent(id, 1);
        offer["signal"] = Json::parse(R"({"type":"offer","sdp":"v=0"})");
        CallsTestAccess::queue(*state, offer);
        CallsTestAccess::queue(*state, signalEvent(id, 2));
        QDeadlineTimer deadline(5000);
        while (state->callSignalQueuesBusy() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QObject::disconnect(connection);
        ASSERT_FALSE(state->callSignalQueuesBusy());

        ASSERT_EQ(heard.size(), c.delivered ? 2u : 0u);
        if (c.delivered) {
            EXPECT_EQ(heard.front(), offer);
        }
        EXPECT_EQ(requestsTo(devicesPath(id)), c.asked);
        EXPECT_TRUE(state->pendingCallSignals().empty());
    }
}

TEST_F(Calls, AChatSeenProtectedStaysProtected)
{
    // The first signal arrives sealed and opens; afterwards the service claims the chat takes
    // no part in encryption and relays a plain one.
    CallsTestAccess::applyCallEvent(*state, CallModel::fromJson(callJson("c1", kMe, "active", {{kMe, "joined"}})));
    answers[devicesPath("c1")] = R"({"eligible":false,"devices":[]})";
    MessageCrypto crypto;
    crypto.decryptText = [](QString, QString, QString, MessageEncryption) -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral(R"({"type":"ready"})");
    };
    state->setMessageCrypto(std::move(crypto));
    std::vector<Json> heard;
    const auto connection = QObject::connect(state.get(), &AppState::callSignals,
                                             [&heard](const Json& event) { heard.push_back(event); });
    Json sealed = signalEvent("c1", 1);
    sealed["signal"] = Json::parse(R"({"type":"encrypted","clientId":"k","version":1,"algorithm":"aes-256-gcm",
        "keyVersion":1,"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAA","mac":"AAAAAAAAAAAAAAAAAAAAAA=="})");
    finish(CallsTestAccess::receive(*state, sealed));
    finish(CallsTestAccess::receive(*state, signalEvent("c1", 2)));
    QObject::disconnect(connection);

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front()["signal"], Json::parse(R"({"type":"ready"})"));
    EXPECT_EQ(requestsTo(devicesPath("c1")), 0) << "the sealed signal settled it";
}

TEST_F(Calls, NoSignalLeavesInTheClearInAnEncryptedChat)
{
    const QString lost = QStringLiteral("Соединение для звонка потеряно.");
    Json signal = Json::object();
    signal["type"] = "ready";

    // A call without a record: its chat is unknown, so the send fails at once.
    CallsTestAccess::setRealtimeReady(*state, true);
    try {
        state->sendCallSignal(QStringLiteral("unknown"), QStringLiteral("peer"), signal);
        ADD_FAILURE() << "no error";
    } catch (const ApiFailure& failure) {
        EXPECT_EQ(failure.message(), lost);
    }
    EXPECT_FALSE(state->callSignalQueuesBusy()) << "nothing was queued";
    EXPECT_TRUE(server.requests().empty());
    CallsTestAccess::setRealtimeReady(*state, false);

    // A known call whose chat key cannot be had: the chat decides.
    MessageCrypto crypto;
    int sealings = 0;
    crypto.encryptText = [&sealings](QString, QString, QString, QString)
        -> QCoro::Task<std::optional<MessageEncryption>> {
        ++sealings;
        co_return std::nullopt;
    };
    state->setMessageCrypto(std::move(crypto));
    struct Case {
        const char* what;
        const char* devices; // null: 404
        std::optional<QString> error;
    };
    const Case cases[] = {
        // lastError keeps the last failure, so the case without one comes first.
        {"outside encryption: it may go plain", R"({"eligible":false,"devices":[]})", std::nullopt},
        {"eligible: the send fails as on a lost channel", R"({"eligible":true,"devices":[]})", lost},
        {"the service cannot say: it fails", nullptr, QStringLiteral("Не найдено")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "send" + std::to_string(++n);
        CallsTestAccess::applyCallEvent(*state, CallModel::fromJson(callJson(id, kMe, "active", {{kMe, "joined"}})));
        if (c.devices)
            answers[devicesPath(id)] = c.devices;
        finish(CallsTestAccess::send(*state, QString::fromStdString(id), QStringLiteral("peer"), signal));
        EXPECT_EQ(state->lastError(), c.error);
        EXPECT_EQ(requestsTo(devicesPath(id)), 1);
        EXPECT_EQ(sealings, n) << "the key is always tried first";
    }
}
