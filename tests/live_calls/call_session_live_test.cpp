// Calls between clients of the real development service, in one process, on real webrtcbin
// pipelines with test sources on 127.0.0.1: connection set-up, media both ways, the controls,
// and many calls in a row.
#include "live_calls/call_client.h"
#include "live_calls/call_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tavelin;
using tavelin::testsupport::CallClient;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

class CallSessionLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DevServer({"--ring-timeout-ms", "30000"}); }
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

    static void waitReady(std::initializer_list<CallClient*> clients)
    {
        for (CallClient* client : clients)
            ASSERT_TRUE(LiveUser::waitUntil([client] { return client->state().realtimeReady(); }));
    }

    // The caller opens the call screen at once, the others answer from their incoming call.
    static CallModel connect(CallClient& caller, const QString& chatId, const char* kind,
                             std::initializer_list<CallClient*> callees)
    {
        const CallModel call = finish(caller.state().startCall(chatId, QString::fromLatin1(kind)));
        caller.open(call);
        for (CallClient* callee : callees) {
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
                EXPECT_EQ(a->session->offeredTo(b->id()), offersTo(a->id(), b->id()))
                    << "exactly the lower id offers";
                const RemoteMediaStats stats = a->from(*b);
                EXPECT_TRUE(a->receives(*b)) << a->id().toStdString() << " from " << b->id().toStdString() << ": level "
                                             << stats.audioLevel << " (" << stats.audioBuffers << " buffers), frames " << stats.videoFrames;
            }
            EXPECT_EQ(a->session->error(), std::nullopt) << a->session->error()->toStdString();
        }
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
    ASSERT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel < 0.01; }))
        << "level " << boris.from(anna).audioLevel;
    const RemoteMediaStats muted = boris.from(anna);
    ASSERT_TRUE(LiveUser::waitUntil([&] {
        const RemoteMediaStats now = boris.from(anna);
        return now.videoFrames > muted.videoFrames + 15 && now.audioBuffers > muted.audioBuffers + 25;
    })) << "the connection stays while muted";
    EXPECT_LT(boris.from(anna).audioLevel, 0.01);
    EXPECT_GT(anna.from(boris).audioLevel, 0.1) << "the other direction is not muted";

    anna.session->toggleMute();
    EXPECT_TRUE(LiveUser::waitUntil([&] { return boris.from(anna).audioLevel > 0.1; }));
}
