// Calls between clients of the real development service, in one process, on real webrtcbin
// pipelines with test sources on 127.0.0.1: connection set-up, media both ways, the controls,
// and many calls in a row.
#include "live_calls/call_client.h"
#include "live_calls/call_rules.h"
#include "live_calls/private_pulse.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <vector>

using namespace tavelin;
using tavelin::testsupport::CallClient;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

// Runs whole calls between clients that share one development server, started once for the suite.
// A test creates clients with fresh names, waits until they are all connected, makes a chat, and
// starts a call that the others answer; expectMesh then polls until media flows between every pair
// and checks who offered. After that each test disturbs the call by muting, leaving, reopening a
// screen or repeating it, and compares media counters or connection pointers from before and
// after. The checks poll with time limits, because media and signals arrive on their own schedule.
class CallSessionLive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tavelin::testsupport::keepIdleMediaThreads();
        // One server for all tests in the suite, so whatever a test registers there is still
        // present for the next. The ring time asked for is 30000 ms, or 30 seconds.
        server = new DevServer({"--ring-timeout-ms", "30000"});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static QString fresh(const char* name)
    {
        // Shared by all tests and never reset, so no name is used twice on the common server: the
        // first test to run gets anna1 and boris2, the next one starts at anna3.
        static int counter = 0;
        return QString::fromLatin1(name) + QString::number(++counter);
    }

    static void waitReady(std::initializer_list<CallClient*> clients)
    {
        for (CallClient* client : clients)
            ASSERT_TRUE(LiveUser::waitUntil([client] { return client->state().realtimeReady(); }));
    }

    // The caller opens the call screen at once, the others answer from their incoming call.
    static CallModel connect(CallClient& caller, const QString& chatId, const char* kind,
                             std::initializer_list<CallClient*> callees)
    {
        // The id of this call is what the callees compare their incoming call with below, so a
        // call left over from elsewhere is not answered by mistake.
        const CallModel call = finish(caller.state().startCall(chatId, QString::fromLatin1(kind)));
        caller.open(call);
        for (CallClient* callee : callees) {
            // EXPECT and not ASSERT, because GoogleTest allows fatal assertions only in functions
            // that return void and this one returns the call.
            EXPECT_TRUE(LiveUser::waitUntil([callee, &call] {
                return callee->state().incomingCall() && callee->state().incomingCall()->id == call.id;
            })) << "the call does not ring";
            callee->open(finish(callee->state().answerCall(call.id)));
        }
        return call;
    }

    // Every pair of clients has one connection, offered by exactly one side (the lower id),
    // and each side receives the other's tone (and pictures).
    static void expectMesh(const std::vector<CallClient*>& clients, int timeoutMs = 20000)
    {
        // The result is kept and asserted only at the end, so that after a timeout the loop below
        // still reports which direction is missing, with its level and counts. Both orders of a
        // pair are checked: three clients make six directions.
        const bool flowing = LiveUser::waitUntil(
            [&clients] {
                for (CallClient* a : clients)
                    for (CallClient* b : clients)
                        if (a != b && !a->receives(*b))
                            return false;
                return true;
            },
            timeoutMs);
        for (CallClient* a : clients) {
            for (CallClient* b : clients) {
                if (a == b)
                    continue;
                EXPECT_TRUE(a->session->hasPeer(b->id()));
                // Checked from both ends of the pair: offersTo is true for one order of two
                // different ids and false for the other, so two offers or none would fail here.
                EXPECT_EQ(a->session->offeredTo(b->id()), offersTo(a->id(), b->id()))
                    << "exactly the lower id offers";
                const RemoteMediaStats stats = a->from(*b);
                EXPECT_TRUE(a->receives(*b)) << a->id().toStdString() << " from " << b->id().toStdString() << ": level "
                                             << stats.audioLevel << " (" << stats.audioBuffers << " buffers), frames " << stats.videoFrames;
            }
            // GoogleTest evaluates the streamed message only when the check fails, which is when
            // the error holds a value, so reading it there is valid.
            EXPECT_EQ(a->session->error(), std::nullopt) << a->session->error()->toStdString();
        }
        // Fatal only for this helper: it returns to the test, which is marked as failed but goes
        // on.
        ASSERT_TRUE(flowing);
    }

    static DevServer* server;
};

DevServer* CallSessionLive::server = nullptr;

} // namespace

TEST_F(CallSessionLive, DirectVideoCallFlowsBothWaysAndMuteSilencesOnlyTheSound)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    waitReady({&anna, &boris});
    const ChatModel chat = finish(anna.state().createDirectChat(boris.id()));
    connect(anna, chat.id, "video", {&boris});
    expectMesh({&anna, &boris});
    EXPECT_TRUE(anna.session->showsVideoGrid());
    EXPECT_TRUE(anna.session->showsLocalPreview());

    // Mute: the tone goes silent at the other side while its pictures and packets go on.
    anna.session->toggleMute();
    // These tests take a level below 0.01 as silence and one above 0.1 as the tone; the gap
    // between them keeps a fading level from counting as either.
    ASSERT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel < 0.01; }))
        << "level " << boris.from(anna).audioLevel;
    // The counters at the moment silence was reached serve as the base. If they stood at 100
    // frames and 200 buffers, the wait below ends at 116 frames and 226 buffers or more, which
    // shows that both streams kept running after the mute.
    const RemoteMediaStats muted = boris.from(anna);
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        const RemoteMediaStats now = boris.from(anna);
        return now.videoFrames > muted.videoFrames + 15 && now.audioBuffers > muted.audioBuffers + 25;
    })) << "the connection stays while muted";
    // Looked at again after that stretch of traffic, so a tone that came back while the counters
    // grew would be noticed.
    EXPECT_LT(boris.from(anna).audioLevel, 0.01);
    EXPECT_GT(anna.from(boris).audioLevel, 0.1) << "the other direction is not muted";

    anna.session->toggleMute();
    EXPECT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel > 0.1; }));
}

TEST_F(CallSessionLive, GroupVideoMeshConnectsEveryPairAndALeaverTakesOnlyItsConnections)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    CallClient vera(*server, fresh("vera"));
    waitReady({&anna, &boris, &vera});
    const ChatModel group = finish(anna.state().createGroup(QStringLiteral("Трое"), {boris.id(), vera.id()},
                                                            std::nullopt, QString()));
    connect(anna, group.id, "video", {&boris, &vera});
    expectMesh({&anna, &boris, &vera});
    for (CallClient* client : {&anna, &boris, &vera})
        EXPECT_EQ(client->session->remoteUserIds().size(), 2);

    // Vera hangs up: the two others drop their connection to her and keep theirs.
    const std::shared_ptr<PeerConnection> annaToBoris = anna.session->peer(boris.id());
    // Ending goes through the service and dismisses Vera's screen; close() afterwards only takes
    // the screen away.
    finish(vera.session->end());
    EXPECT_TRUE(vera.session->dismissed());
    vera.close();
    ASSERT_TRUE(LiveUser::waitUntil([&] { return !anna.session->hasPeer(vera.id()) && !boris.session->hasPeer(vera.id()); }))
        << "the leaver's connections stay";
    // The test holds the old connection by shared pointer, so its address cannot be reused and
    // equal pointers really mean the same object.
    EXPECT_EQ(anna.session->peer(boris.id()), annaToBoris) << "the remaining connection is kept, not rebuilt";
    EXPECT_EQ(anna.session->remoteUserIds(), QStringList{boris.id()});
    // Taken once the connections to Vera are gone, so the further frames must have arrived after
    // she left.
    const RemoteMediaStats before = anna.from(boris);
    EXPECT_TRUE(LiveUser::waitUntil([&] { return anna.from(boris).videoFrames > before.videoFrames + 15; }))
        << "the pictures between the two who stay go on";
    EXPECT_GT(anna.from(boris).audioLevel, 0.1);
    EXPECT_FALSE(anna.session->dismissed());
}

TEST_F(CallSessionLive, AReopenedScreenRebuildsItsConnectionsThroughReady)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    waitReady({&anna, &boris});
    const ChatModel chat = finish(anna.state().createDirectChat(boris.id()));
    const CallModel call = connect(anna, chat.id, "audio", {&boris});
    expectMesh({&anna, &boris});

    // The side that answers leaves its screen open or closes and reopens it; for each of the
    // two roles in turn, the other side ends up on a fresh connection that carries sound.
    for (int round = 0; round < 2; ++round) {
        // Which of the two offers depends on their ids, so the roles are worked out here and not
        // assumed. The answering side reopens in round 0 and the offering side in round 1.
        CallClient& offerer = offersTo(anna.id(), boris.id()) ? anna : boris;
        CallClient& answerer = &offerer == &anna ? boris : anna;
        CallClient& reopening = round == 0 ? answerer : offerer;
        CallClient& staying = &reopening == &anna ? boris : anna;
        // Kept alive through the wait, so a new connection cannot get the same address and be
        // taken for the old one.
        const std::shared_ptr<PeerConnection> old = staying.session->peer(reopening.id());
        reopening.close();
        // The call outlives the screen: it is taken from the client's own state, which must still
        // hold it as active.
        reopening.open(*reopening.state().activeCall());
        ASSERT_TRUE(LiveUser::waitUntil([&] {
            return staying.session->peer(reopening.id()) != old && staying.receives(reopening)
                && reopening.receives(staying);
        })) << "round " << round;
        EXPECT_EQ(staying.session->error(), std::nullopt);
        EXPECT_EQ(reopening.session->error(), std::nullopt);
    }
    EXPECT_EQ(anna.session->call().id, call.id);
}

TEST_F(CallSessionLive, ManyCallsInARowAllConnect)
{
    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    CallClient vera(*server, fresh("vera"));
    waitReady({&anna, &boris, &vera});
    const ChatModel direct = finish(anna.state().createDirectChat(boris.id()));
    const ChatModel group = finish(anna.state().createGroup(QStringLiteral("Снова трое"), {boris.id(), vera.id()},
                                                            std::nullopt, QString()));
    // Odd rounds are group calls and even ones direct. The callers of rounds 0 to 7 are anna,
    // boris, vera, anna, boris, vera, anna, boris; round 2 is skipped, which leaves three direct
    // calls and four group calls.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool threeWay = round % 2 == 1;
        // Callers alternate, so both offer sides and both timings are met.
        CallClient& caller = round % 3 == 0 ? anna : (round % 3 == 1 ? boris : vera);
        std::vector<CallClient*> everyone = threeWay ? std::vector<CallClient*>{&anna, &boris, &vera}
                                                     : std::vector<CallClient*>{&anna, &boris};
        // Vera is no member of the direct chat, so she cannot call in it.
        if (!threeWay && &caller == &vera)
            continue;
        std::vector<CallClient*> callees;
        for (CallClient* client : everyone)
            if (client != &caller)
                callees.push_back(client);
        const CallModel call = finish(caller.state().startCall(threeWay ? group.id : direct.id, QStringLiteral("audio")));
        caller.open(call);
        for (CallClient* callee : callees) {
            ASSERT_TRUE(LiveUser::waitUntil([callee, &call] {
                return callee->state().incomingCall() && callee->state().incomingCall()->id == call.id;
            }));
            callee->open(finish(callee->state().answerCall(call.id)));
        }
        expectMesh(everyone);
        // In a group each one leaves by hanging up; a direct call ends for both at once.
        for (CallClient* client : everyone) {
            // In a direct call only the caller ends it, so the other screen has to be dismissed by
            // what reaches it from the service.
            if (threeWay || client == &caller)
                finish(client->session->end());
        }
        // A screen is closed only after it was dismissed, and all are closed before the next
        // round, so no round starts with a session of the last one.
        for (CallClient* client : everyone) {
            EXPECT_TRUE(LiveUser::waitUntil([client] { return client->session->dismissed(); }))
                << "the end reaches every screen";
            client->close();
        }
    }
}

TEST_F(CallSessionLive, TheMicrophoneFromPulseAudioReachesTheOtherSide)
{
    // Declared before the clients, so it is destroyed after them.
    tavelin::testsupport::PrivatePulse pulse;
    // On a build server a missing PulseAudio is a failure, since a skip would pass unnoticed; on a
    // developer's machine the test is skipped.
    if (!pulse.running()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "no private PulseAudio server could start";
        GTEST_SKIP() << "no PulseAudio here";
    }
    // A tone played into the virtual microphone, as a person speaking into it.
    gst_init(nullptr, nullptr);
    GstElement* speaker = gst_parse_launch(
        "audiotestsrc is-live=true wave=sine freq=660 volume=0.5 ! audioconvert ! pulsesink device=micfeed", nullptr);
    ASSERT_NE(speaker, nullptr);
    gst_element_set_state(speaker, GST_STATE_PLAYING);

    CallClient anna(*server, fresh("anna"));
    CallClient boris(*server, fresh("boris"));
    waitReady({&anna, &boris});
    const ChatModel chat = finish(anna.state().createDirectChat(boris.id()));
    const CallModel call = finish(anna.state().startCall(chat.id, QStringLiteral("audio")));
    // connect() opens the caller with the default media, so the call is set up by hand here. Only
    // Anna gets the real microphone.
    MediaSettings microphone = tavelin::testsupport::loopbackMedia();
    microphone.testMicrophone = false;
    anna.open(call, microphone);
    ASSERT_TRUE(LiveUser::waitUntil([&] { return boris.state().incomingCall() != nullptr; }));
    boris.open(finish(boris.state().answerCall(call.id)));
    EXPECT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel > 0.1; }))
        << "level " << boris.from(anna).audioLevel << ", " << boris.from(anna).audioBuffers << " buffers";
    EXPECT_EQ(anna.session->error(), std::nullopt);

    // Nothing played into it: the other side hears silence.
    gst_element_set_state(speaker, GST_STATE_NULL);
    EXPECT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel < 0.01; }));
    // GStreamer wants an element back in the NULL state before its last reference goes, which the
    // state change above has done.
    gst_object_unref(speaker);
    anna.close();
    boris.close();
}
