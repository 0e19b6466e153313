#include "test_support.h"

namespace tavelin::devserver_test {
namespace {

using namespace std::chrono_literals;

class CallsTest : public ::testing::Test {
protected:
    DevServer server;  // rings for 1.5 s
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    SignedIn clara = signIn(server, api, "clara@example.com", "clara");
    std::string chat =
        api.request("POST", "/chats/direct", Json{{"userId", boris.userId}}, anna.accessToken).body.value("id", "");

    std::unique_ptr<RealtimeClient> connect(const SignedIn& who)
    {
        auto ws = std::make_unique<RealtimeClient>(server.host(), server.port(), server.caFile());
        ws->send(Json{{"type", "authenticate"}, {"token", who.accessToken}});
        EXPECT_TRUE(ws->waitFor("ready"));
        return ws;
    }

    static std::string stateOf(const Json& call, const std::string& userId)
    {
        for (const Json& p : call["participants"])
            if (p["userId"] == userId)
                return p["state"];
        return "absent";
    }
};

TEST_F(CallsTest, RingingThenActiveThenEndedWithEventsForBoth)
{
    auto borisWs = connect(boris);
    Reply started = api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "video"}}, anna.accessToken);
    ASSERT_EQ(started.status, 201) << started.raw;
    const std::string callId = started.body["id"];
    EXPECT_EQ(started.body["status"], "ringing");
    EXPECT_EQ(started.body["kind"], "video");
    EXPECT_EQ(started.body["chatType"], "direct");
    EXPECT_EQ(started.body["initiatedBy"], anna.userId);
    EXPECT_EQ(stateOf(started.body, anna.userId), "joined");
    EXPECT_EQ(stateOf(started.body, boris.userId), "invited");
    auto ring = borisWs->waitFor("call.started");
    ASSERT_TRUE(ring);
    EXPECT_EQ((*ring)["call"]["id"], callId);

    EXPECT_EQ(api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "audio"}}, boris.accessToken).status, 409);

    Reply answered = api.request("POST", "/calls/" + callId + "/answer", std::nullopt, boris.accessToken);
    ASSERT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body["status"], "active");
    EXPECT_TRUE(answered.body["answeredAt"].is_string());
    EXPECT_EQ(stateOf(answered.body, boris.userId), "joined");

    Reply ended = api.request("POST", "/calls/" + callId + "/end", std::nullopt, anna.accessToken);
    EXPECT_EQ(ended.body["status"], "ended");
    EXPECT_TRUE(ended.body["endedAt"].is_string());
    EXPECT_EQ(stateOf(ended.body, anna.userId), "left");
    EXPECT_EQ(stateOf(ended.body, boris.userId), "left");
    auto update = borisWs->waitFor("call.updated");
    ASSERT_TRUE(update);

    Reply list = api.request("GET", "/calls?limit=100", std::nullopt, boris.accessToken);
    ASSERT_EQ(list.body.size(), 1u);
    EXPECT_EQ(list.body[0]["id"], callId);
    EXPECT_EQ(api.request("GET", "/calls?limit=100", std::nullopt, clara.accessToken).body.size(), 0u);
    EXPECT_EQ(api.request("POST", "/calls/" + callId + "/answer", std::nullopt, boris.accessToken).status, 409);
}

TEST_F(CallsTest, DeclinedAndMissedCalls)
{
    const std::string declinedId =
        api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "audio"}}, anna.accessToken).body["id"];
    Reply declined = api.request("POST", "/calls/" + declinedId + "/decline", std::nullopt, boris.accessToken);
    EXPECT_EQ(declined.body["status"], "declined");
    EXPECT_EQ(stateOf(declined.body, boris.userId), "declined");

    auto annaWs = connect(anna);
    const std::string missedId =
        api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "audio"}}, anna.accessToken).body["id"];
    std::optional<Json> update;
    for (int i = 0; i < 5 && !update; ++i) {
        auto e = annaWs->waitFor("call.updated", 1000ms);
        if (e && (*e)["call"]["id"] == missedId)
            update = e;
    }
    ASSERT_TRUE(update) << "an unanswered call must end as missed after the ring timeout";
    EXPECT_EQ((*update)["call"]["status"], "missed");
    EXPECT_EQ(api.request("POST", "/calls/" + missedId + "/answer", std::nullopt, boris.accessToken).status, 409);

    Reply ice = api.request("GET", "/calls/ice", std::nullopt, boris.accessToken);
    ASSERT_EQ(ice.status, 200);
    EXPECT_TRUE(ice.body["iceServers"].is_array());
    EXPECT_EQ(api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "hologram"}}, anna.accessToken).status, 400);
}

TEST_F(CallsTest, SignalsAreRelayedOnlyBetweenParticipantsOfTheCall)
{
    auto annaWs = connect(anna);
    auto borisWs = connect(boris);
    auto claraWs = connect(clara);
    const std::string callId =
        api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "audio"}}, anna.accessToken).body["id"];
    const Json offer{{"type", "offer"}, {"sdp", "v=0"}};
    annaWs->send(Json{{"type", "call.signal"}, {"callId", callId}, {"targetUserId", boris.userId}, {"signal", offer}});
    auto got = borisWs->waitFor("call.signal");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["callId"], callId);
    EXPECT_EQ((*got)["fromUserId"], anna.userId);
    EXPECT_EQ((*got)["signal"], offer);
    EXPECT_FALSE(got->contains("targetUserId") && (*got)["targetUserId"] != boris.userId);

    // Clara is no participant: she can neither send into the call nor be sent to.
    claraWs->send(Json{{"type", "call.signal"}, {"callId", callId}, {"targetUserId", boris.userId}, {"signal", offer}});
    auto refused = claraWs->waitFor("error");
    ASSERT_TRUE(refused);
    annaWs->send(Json{{"type", "call.signal"}, {"callId", callId}, {"targetUserId", clara.userId}, {"signal", offer}});
    EXPECT_TRUE(annaWs->waitFor("error"));
    EXPECT_FALSE(claraWs->waitFor("call.signal", 500ms));
    EXPECT_FALSE(borisWs->waitFor("call.signal", 300ms));
    // A malformed signal is refused, not relayed.
    annaWs->send(Json{{"type", "call.signal"}, {"callId", callId}, {"targetUserId", boris.userId}, {"signal", "text"}});
    EXPECT_TRUE(annaWs->waitFor("error"));
    EXPECT_FALSE(borisWs->waitFor("call.signal", 300ms));
}

}  // namespace
}  // namespace tavelin::devserver_test
