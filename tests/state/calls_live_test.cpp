// Calls between real users of the development service: the call operations, the call events
// that the realtime channel brings, and protected signals relayed from one AppState to another.
#include "state/calls_test_access.h"
#include "state/directory_live_user.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>

#include <algorithm>
#include <string>

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

Json iceSignal(int sequence)
{
    Json signal = Json::object();
    signal["type"] = "ice";
    signal["candidate"] = "candidate:" + std::to_string(sequence) + " 1 udp 2122260223 127.0.0.1 5000" + " typ host";
    signal["sdpMid"] = "0";
    signal["sdpMLineIndex"] = 0;
    return signal;
}

// A bare realtime connection signed in with someone's access token: it sees the frames exactly
// as the service relays them.
class WireTap {
public:
    WireTap(const DevServer& server, const QString& accessToken)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile ca(QString::fromStdString(server.caFile()));
        if (ca.open(QIODevice::ReadOnly))
            tls.addCaCertificates(QSslCertificate::fromData(ca.readAll()));
        m_socket.setSslConfiguration(tls);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { frames.push_back(text); });
        QObject::connect(&m_socket, &QWebSocket::connected, [this, accessToken] {
            Json hello = Json::object();
            hello["type"] = "authenticate";
            hello["token"] = accessToken.toStdString();
            m_socket.sendTextMessage(QString::fromStdString(hello.dump()));
        });
        QUrl url(QString::fromStdString(server.baseUrl()));
        url.setScheme(QStringLiteral("wss"));
        url.setPath(url.path() + QStringLiteral("/realtime"));
        m_socket.open(url);
    }

    void send(const Json& frame) { m_socket.sendTextMessage(QString::fromStdString(frame.dump())); }

    // The call.signal frames heard so far, in order.
    std::vector<Json> signalFrames() const
    {
        std::vector<Json> found;
        for (const QString& text : frames) {
            const Json frame = Json::parse(text.toStdString(), nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "call.signal")
                found.push_back(frame);
        }
        return found;
    }

    bool heard(const char* type) const
    {
        return std::any_of(frames.begin(), frames.end(), [type](const QString& text) {
            const Json frame = Json::parse(text.toStdString(), nullptr, false);
            return frame.is_object() && frame.value("type", "") == type;
        });
    }

    std::vector<QString> frames;

private:
    QWebSocket m_socket;
};

bool ownStateIs(const CallPtr& call, const QString& userId, const char* state)
{
    if (!call)
        return false;
    for (const CallParticipant& participant : call->participants) {
        if (participant.userId == userId)
            return participant.state == QLatin1String(state);
    }
    return false;
}

class CallsLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DevServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static QString fresh(const char* name)
    {
        static int counter = 0;
        return QString::fromLatin1(name) + QString::number(++counter);
    }

    static void waitReady(LiveUser& user)
    {
        ASSERT_TRUE(LiveUser::waitUntil([&user] { return user->realtimeReady(); })) << "realtime channel not ready";
    }

    // A rings B in their direct chat; returns once B's device shows the ringing call.
    static CallModel ring(LiveUser& a, LiveUser& b)
    {
        const ChatModel chat = finish(a->createDirectChat(b.id()));
        const CallModel call = finish(a->startCall(chat.id, QStringLiteral("audio")));
        EXPECT_TRUE(LiveUser::waitUntil([&b, &call] { return b->incomingCall() && b->incomingCall()->id == call.id; }))
            << "no incoming call at the callee";
        return call;
    }

    // Both channels ready, A rings B and B answers: the call both sides hold as active.
    static CallModel answeredCall(LiveUser& a, LiveUser& b)
    {
        waitReady(a);
        waitReady(b);
        const CallModel call = ring(a, b);
        finish(b->answerCall(call.id));
        return call;
    }

    static DevServer* server;
};

DevServer* CallsLive::server = nullptr;

} // namespace

TEST_F(CallsLive, RingAnswerAndEndReachBothSides)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    waitReady(anna);
    waitReady(boris);

    const CallModel call = ring(anna, boris);
    ASSERT_NE(anna->activeCall(), nullptr);
    EXPECT_EQ(anna->activeCall()->id, call.id);
    EXPECT_EQ(anna->incomingCall(), nullptr) << "the caller's own call does not ring";
    EXPECT_EQ(boris->activeCall(), nullptr);

    const CallModel answered = finish(boris->answerCall(call.id));
    EXPECT_EQ(answered.id, call.id);
    EXPECT_EQ(boris->incomingCall(), nullptr);
    ASSERT_NE(boris->activeCall(), nullptr);
    EXPECT_EQ(boris->activeCall()->id, call.id);
    EXPECT_TRUE(LiveUser::waitUntil([&] { return ownStateIs(anna->activeCall(), boris.id(), "joined"); }))
        << "the caller sees the callee join";
    ASSERT_FALSE(anna->calls().empty());
    EXPECT_EQ(anna->calls().front()->id, call.id);

    finish(anna->endCall(call.id));
    EXPECT_EQ(anna->activeCall(), nullptr);
    EXPECT_TRUE(LiveUser::waitUntil([&boris] { return boris->activeCall() == nullptr; }))
        << "the end reaches the other side";
    finish(boris->loadCalls());
    ASSERT_FALSE(boris->calls().empty());
    EXPECT_TRUE(boris->calls().front()->finished());
}

TEST_F(CallsLive, DeclineAndAnUnansweredRingClearTheIncomingCall)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    waitReady(anna);
    waitReady(boris);

    const CallModel declined = ring(anna, boris);
    finish(boris->declineCall(declined.id));
    EXPECT_EQ(boris->incomingCall(), nullptr);
    EXPECT_TRUE(LiveUser::waitUntil([&anna] { return anna->activeCall() == nullptr; }))
        << "a declined direct call ends for the caller too";

    // The caller gives up before anyone answers: the ring stops, the call stays in the list.
    const CallModel missed = ring(anna, boris);
    finish(anna->endCall(missed.id));
    EXPECT_TRUE(LiveUser::waitUntil([&boris] { return boris->incomingCall() == nullptr; }));
    const auto listed = std::find_if(boris->calls().begin(), boris->calls().end(),
                                     [&missed](const CallPtr& call) { return call->id == missed.id; });
    ASSERT_NE(listed, boris->calls().end());
    EXPECT_TRUE((*listed)->finished());

    finish(boris->loadCalls());
    EXPECT_EQ(boris->incomingCall(), nullptr);
    EXPECT_EQ(boris->activeCall(), nullptr);
}

TEST_F(CallsLive, SignalsArriveDecryptedAndInOrder)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    const CallModel call = answeredCall(anna, boris);

    std::vector<Json> heard;
    const auto connection = QObject::connect(&boris.state(), &AppState::callSignals,
                                             [&heard](const Json& event) { heard.push_back(event); });
    constexpr int kSignals = 200;
    for (int i = 0; i < kSignals; ++i)
        anna->sendCallSignal(call.id, boris.id(), iceSignal(i));
    ASSERT_TRUE(LiveUser::waitUntil([&heard] { return heard.size() >= kSignals; }, 30000))
        << "only " << heard.size() << " arrived";
    QObject::disconnect(connection);

    ASSERT_EQ(heard.size(), static_cast<size_t>(kSignals));
    for (int i = 0; i < kSignals; ++i) {
        const Json& event = heard[static_cast<size_t>(i)];
        EXPECT_EQ(event.value("callId", ""), call.id.toStdString());
        EXPECT_EQ(event.value("fromUserId", ""), anna.id().toStdString());
        EXPECT_EQ(event["signal"], iceSignal(i)) << "signal " << i;
    }
    EXPECT_FALSE(anna->lastError()) << anna->lastError().value_or(QString()).toStdString();

    // Once the sender no longer knows the call, it cannot tell whether the chat is encrypted:
    // the signal is refused at once rather than sent in the clear.
    ASSERT_TRUE(LiveUser::waitUntil([&anna] { return !anna->callSignalQueuesBusy(); }));
    CallsTestAccess::forgetCalls(anna.state());
    Json plain = Json::object();
    plain["type"] = "ready";
    try {
        anna->sendCallSignal(call.id, boris.id(), plain);
        ADD_FAILURE() << "a signal of an unknown call was taken";
    } catch (const ApiFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Соединение для звонка потеряно."));
    }
    EXPECT_FALSE(anna->callSignalQueuesBusy()) << "nothing was queued";
}

TEST_F(CallsLive, TheServiceRelaysSignalsOnlyAsCiphertext)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    const CallModel call = answeredCall(anna, boris);
    WireTap tap(*server, *boris->accessToken());
    ASSERT_TRUE(LiveUser::waitUntil([&tap] { return tap.heard("ready"); })) << "the tap was not let in";

    anna->sendCallSignal(call.id, boris.id(), iceSignal(4242));
    ASSERT_TRUE(LiveUser::waitUntil([&tap] { return tap.heard("call.signal"); }));
    ASSERT_TRUE(LiveUser::waitUntil([&boris] { return !boris->pendingCallSignals().empty(); }));
    EXPECT_EQ(boris->pendingCallSignals().back()["signal"], iceSignal(4242));

    for (const QString& text : tap.frames) {
        const Json frame = Json::parse(text.toStdString(), nullptr, false);
        if (frame.value("type", "") != "call.signal")
            continue;
        const Json& signal = frame.at("signal");
        EXPECT_EQ(signal.value("type", ""), "encrypted");
        EXPECT_TRUE(signal.contains("ciphertext") && signal.contains("nonce") && signal.contains("mac"));
        EXPECT_FALSE(text.contains(QStringLiteral("candidate"))) << text.toStdString();
    }
}

// The chat of a direct call is encrypted: whatever comes plain was made up on the way, and
// nothing the caller's device cannot seal leaves it.
TEST_F(CallsLive, NoSignalTravelsInTheClearInAnEncryptedChat)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    const CallModel call = answeredCall(anna, boris);
    WireTap borisWire(*server, *boris->accessToken());
    // A second connection of the caller's account writes frames the way the service could.
    WireTap forger(*server, *anna->accessToken());
    ASSERT_TRUE(LiveUser::waitUntil([&] { return borisWire.heard("ready") && forger.heard("ready"); }));
    std::vector<Json> heard;
    const auto connection = QObject::connect(&boris.state(), &AppState::callSignals,
                                             [&heard](const Json& event) { heard.push_back(event); });

    Json forged = Json::object();
    forged["type"] = "call.signal";
    forged["callId"] = call.id.toStdString();
    forged["targetUserId"] = boris.id().toStdString();
    forged["signal"] = Json::parse(R"({"type":"offer","sdp":"v=0\r\no=forged 1 1 IN IP4 127.0.0.1\r\n"})");
    forger.send(forged);
    ASSERT_TRUE(LiveUser::waitUntil([&borisWire] { return borisWire.signalFrames().size() == 1; }))
        << "the service did not relay the plain signal";
    anna->sendCallSignal(call.id, boris.id(), iceSignal(1));
    ASSERT_TRUE(LiveUser::waitUntil([&heard] { return !heard.empty(); })) << "the sealed signal did not arrive";
    ASSERT_TRUE(LiveUser::waitUntil([&boris] { return !boris->callSignalQueuesBusy(); }));
    ASSERT_EQ(heard.size(), 1u) << "the plain offer reached the call";
    EXPECT_EQ(heard.front()["signal"], iceSignal(1));
    EXPECT_TRUE(boris->pendingCallSignals().empty());

    // The caller's device finds no chat key: the send fails as a lost channel does, and the
    // next signal, sealed again, is the only one that reaches the wire.
    MessageCrypto noKey;
    noKey.encryptText = [](QString, QString, QString, QString) -> QCoro::Task<std::optional<MessageEncryption>> {
        co_return std::nullopt;
    };
    anna->setMessageCrypto(std::move(noKey));
    anna->sendCallSignal(call.id, boris.id(), iceSignal(2));
    ASSERT_TRUE(LiveUser::waitUntil([&anna] { return !anna->callSignalQueuesBusy(); }));
    EXPECT_EQ(anna->lastError(), QStringLiteral("Соединение для звонка потеряно."));
    anna->setMessageCrypto(MessageCrypto{});
    anna->sendCallSignal(call.id, boris.id(), iceSignal(3));
    ASSERT_TRUE(LiveUser::waitUntil([&heard] { return heard.size() >= 2; }));
    ASSERT_TRUE(LiveUser::waitUntil([&boris] { return !boris->callSignalQueuesBusy(); }));
    QObject::disconnect(connection);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard.back()["signal"], iceSignal(3));
    const std::vector<Json> relayed = borisWire.signalFrames();
    ASSERT_EQ(relayed.size(), 3u) << "the forged one, then one sealed signal after each send that left";
    for (std::size_t i = 1; i < relayed.size(); ++i)
        EXPECT_EQ(relayed[i]["signal"].value("type", ""), "encrypted");
}

TEST_F(CallsLive, UnheardSignalsWaitUpToAHundredPerDevice)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    LiveUser vera(*server, fresh("vera"));
    waitReady(vera);
    const CallModel direct = answeredCall(anna, boris);
    const ChatModel group = finish(anna->createGroup(QStringLiteral("Звонок"), QStringList{boris.id(), vera.id()},
                                                     std::nullopt, QString()));
    const CallModel groupCall = finish(anna->startCall(group.id, QStringLiteral("video")));
    // Vera takes the group call at once, so it stays open while Boris lets it ring (the test
    // service turns an unanswered ring into a missed call within seconds, and a finished call
    // relays no signals).
    finish(vera->answerCall(groupCall.id));
    ASSERT_TRUE(LiveUser::waitUntil([&] { return boris->incomingCall() && boris->incomingCall()->id == groupCall.id; }));

    for (int i = 1; i <= 101; ++i)
        anna->sendCallSignal(direct.id, boris.id(), iceSignal(i));
    const auto lastIs = [&boris](const Json& signal) {
        return !boris->pendingCallSignals().empty() && boris->pendingCallSignals().back()["signal"] == signal;
    };
    ASSERT_TRUE(LiveUser::waitUntil([&] { return lastIs(iceSignal(101)); }, 30000));
    ASSERT_EQ(boris->pendingCallSignals().size(), 100u);
    EXPECT_EQ(boris->pendingCallSignals().front()["signal"], iceSignal(2)) << "the oldest one made room";

    anna->sendCallSignal(groupCall.id, boris.id(), iceSignal(1001));
    anna->sendCallSignal(groupCall.id, boris.id(), iceSignal(1002));
    ASSERT_TRUE(LiveUser::waitUntil([&] { return lastIs(iceSignal(1002)); }))
        << "sender: " << anna->lastError().value_or(QString()).toStdString()
        << "; receiver: " << boris->lastError().value_or(QString()).toStdString()
        << "; pending: " << boris->pendingCallSignals().size();

    const std::vector<Json> taken = boris->takePendingCallSignals(direct.id);
    ASSERT_EQ(taken.size(), 98u) << "two more made room for the group call's signals";
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(taken[i]["signal"], iceSignal(static_cast<int>(i) + 4));
    ASSERT_EQ(boris->pendingCallSignals().size(), 2u) << "the other call's signals stay pending";
    EXPECT_EQ(boris->pendingCallSignals()[0]["signal"], iceSignal(1001));
    EXPECT_EQ(boris->pendingCallSignals()[1]["signal"], iceSignal(1002));
    EXPECT_TRUE(boris->takePendingCallSignals(direct.id).empty());
}

TEST_F(CallsLive, SignalWhileTheChannelReconnectsFailsAtOnce)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    waitReady(anna);
    const CallModel call = ring(anna, boris);

    // Coming back to the foreground closes the channel and opens it again.
    auto resuming = anna->resumeMessenger();
    ASSERT_TRUE(LiveUser::waitUntil([&anna] { return !anna->realtimeReady(); }));
    try {
        anna->sendCallSignal(call.id, boris.id(), iceSignal(1));
        ADD_FAILURE() << "no error while reconnecting";
    } catch (const ApiFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Соединение для звонка потеряно."));
    }
    EXPECT_FALSE(anna->callSignalQueuesBusy()) << "nothing was queued";
    finish(std::move(resuming));
    waitReady(anna);
    EXPECT_NO_THROW(anna->sendCallSignal(call.id, boris.id(), iceSignal(2)));
}
