#include "test_support.h"

namespace tavelin::devserver_test {
namespace {

using namespace std::chrono_literals;

class RealtimeTest : public ::testing::Test {
protected:
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    SignedIn clara = signIn(server, api, "clara@example.com", "clara");

    std::unique_ptr<RealtimeClient> connect(const SignedIn& who)
    {
        auto ws = std::make_unique<RealtimeClient>(server.host(), server.port(), server.caFile());
        ws->send(Json{{"type", "authenticate"}, {"token", who.accessToken}});
        auto ready = ws->waitFor("ready");
        EXPECT_TRUE(ready) << "no ready frame";
        return ws;
    }

    std::string directChat(const SignedIn& from, const SignedIn& to)
    {
        return api.request("POST", "/chats/direct", Json{{"userId", to.userId}}, from.accessToken).body.value("id", "");
    }
};

TEST_F(RealtimeTest, AuthenticationIsRequiredBeforeAnything)
{
    RealtimeClient ws(server.host(), server.port(), server.caFile());
    ws.send(Json{{"type", "typing"}, {"chatId", "x"}, {"active", true}});
    auto refused = ws.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["type"], "error");

    RealtimeClient bad(server.host(), server.port(), server.caFile());
    bad.send(Json{{"type", "authenticate"}, {"token", "forged"}});
    auto error = bad.next();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "error");
    EXPECT_TRUE(bad.closedByServer());

    RealtimeClient junk(server.host(), server.port(), server.caFile());
    junk.sendRaw("{not json");
    auto answer = junk.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["type"], "error");
}

TEST_F(RealtimeTest, NewMessagesReachEveryMemberAndTheSendersOwnChannelOnly)
{
    const std::string chat = directChat(anna, boris);
    auto annaWs = connect(anna);
    auto borisWs = connect(boris);
    auto claraWs = connect(clara);
    Reply sent = api.request("POST", "/chats/" + chat + "/messages", Json{{"clientId", "rt-1"}, {"text", "привет"}},
                             anna.accessToken);
    ASSERT_EQ(sent.status, 201);
    for (RealtimeClient* ws : {annaWs.get(), borisWs.get()}) {
        auto event = ws->waitFor("message.created");
        ASSERT_TRUE(event);
        EXPECT_EQ((*event)["message"]["id"], sent.body["id"]);
        EXPECT_EQ((*event)["message"]["clientId"], "rt-1");
        EXPECT_EQ((*event)["message"]["chatId"], chat);
    }
    EXPECT_FALSE(claraWs->waitFor("message.created", 500ms)) << "a non-member must not see the message";
    // A retry with the same clientId is not announced again.
    api.request("POST", "/chats/" + chat + "/messages", Json{{"clientId", "rt-1"}, {"text", "привет"}}, anna.accessToken);
    EXPECT_FALSE(borisWs->waitFor("message.created", 500ms));
}

TEST_F(RealtimeTest, EveryMessageAndChatEventGoesToTheUsersConcerned)
{
    const std::string chat = directChat(anna, boris);
    auto annaWs = connect(anna);
    auto borisWs = connect(boris);
    auto claraWs = connect(clara);
    const std::string id =
        api.request("POST", "/chats/" + chat + "/messages", Json{{"clientId", "ev-1"}, {"text", "x"}}, anna.accessToken)
            .body["id"];
    annaWs->waitFor("message.created");
    borisWs->waitFor("message.created");

    struct Step {
        const char* what;
        std::function<void()> act;
        const char* type;
        bool anna, boris;
    };
    const std::string emojiPath = "/messages/" + id + "/reactions";
    const Step steps[] = {
        {"edit", [&] { api.request("PATCH", "/messages/" + id, Json{{"text", "y"}}, anna.accessToken); }, "message.edited",
         true, true},
        {"react", [&] { api.request("POST", emojiPath, Json{{"emoji", "🔥"}}, boris.accessToken); }, "message.reactions",
         true, true},
        {"pin", [&] { api.request("POST", "/messages/" + id + "/pin", std::nullopt, boris.accessToken); },
         "message.pinned", true, true},
        {"read", [&] { api.request("POST", "/chats/" + chat + "/read", Json::object(), boris.accessToken); }, "chat.read",
         true, true},
        {"archive", [&] { api.request("PATCH", "/chats/" + chat + "/preferences", Json{{"archived", true}}, boris.accessToken); },
         "chat.changed", false, true},
        {"contact", [&] { api.request("POST", "/contacts/" + anna.userId, std::nullopt, boris.accessToken); },
         "relationship.changed", false, true},
        {"profile", [&] { api.request("PATCH", "/users/me", Json{{"bio", "новое"}}, anna.accessToken); },
         "profile.changed", true, true},
        {"delete for me", [&] { api.request("DELETE", "/messages/" + id + "?scope=me", std::nullopt, boris.accessToken); },
         "message.deleted", false, true},
        {"delete for everyone",
         [&] { api.request("DELETE", "/messages/" + id + "?scope=everyone", std::nullopt, anna.accessToken); },
         "message.deleted", true, false},
        {"delete chat for me", [&] { api.request("DELETE", "/chats/" + chat, std::nullopt, boris.accessToken); },
         "chat.removed", false, true},
    };
    for (const Step& step : steps) {
        step.act();
        if (step.anna) {
            EXPECT_TRUE(annaWs->waitFor(step.type)) << step.what << ": anna";
        }
        if (step.boris) {
            EXPECT_TRUE(borisWs->waitFor(step.type)) << step.what << ": boris";
        }
    }
    // Clara shares nothing with them: after all of that her channel got no event of theirs.
    while (auto frame = claraWs->next(300ms))
        EXPECT_EQ((*frame)["type"], "presence") << frame->dump();
}

TEST_F(RealtimeTest, ReactionEventsCarryTheChange)
{
    const std::string chat = directChat(anna, boris);
    const std::string id =
        api.request("POST", "/chats/" + chat + "/messages", Json{{"clientId", "re-1"}, {"text", "x"}}, anna.accessToken)
            .body["id"];
    auto annaWs = connect(anna);
    api.request("POST", "/messages/" + id + "/reactions", Json{{"emoji", "👍"}}, boris.accessToken);
    auto event = annaWs->waitFor("message.reactions");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["chatId"], chat);
    EXPECT_EQ((*event)["messageId"], id);
    EXPECT_EQ((*event)["changedBy"], boris.userId);
    EXPECT_EQ((*event)["emoji"], "👍");
    EXPECT_EQ((*event)["active"], true);
    EXPECT_EQ((*event)["reactions"][0]["count"], 1);
}

TEST_F(RealtimeTest, TypingGoesToTheOtherMembersAndPresenceFollowsConnections)
{
    const std::string chat = directChat(anna, boris);
    auto borisWs = connect(boris);
    {
        auto annaWs = connect(anna);
        auto online = borisWs->waitFor("presence");
        ASSERT_TRUE(online);
        EXPECT_EQ((*online)["userId"], anna.userId);
        EXPECT_EQ((*online)["online"], true);

        annaWs->send(Json{{"type", "typing"}, {"chatId", chat}, {"active", true}});
        auto typing = borisWs->waitFor("typing");
        ASSERT_TRUE(typing);
        EXPECT_EQ((*typing)["chatId"], chat);
        EXPECT_EQ((*typing)["userId"], anna.userId);
        EXPECT_EQ((*typing)["active"], true);
        EXPECT_FALSE(annaWs->waitFor("typing", 300ms)) << "the typist does not hear itself";

        const std::string foreign = directChat(boris, clara);
        annaWs->send(Json{{"type", "typing"}, {"chatId", foreign}, {"active", true}});
        EXPECT_FALSE(borisWs->waitFor("typing", 500ms)) << "typing into a chat one is not in goes nowhere";
    }
    auto offline = borisWs->waitFor("presence");
    ASSERT_TRUE(offline);
    EXPECT_EQ((*offline)["online"], false);
    EXPECT_TRUE((*offline)["lastSeenAt"].is_string());
}

// The service gathers the frames queued for one connection into few TLS writes. A burst of
// events, large and small, for a client that is not reading yet must still arrive as separate
// whole messages in the order they were created; a ping sent behind the burst is answered,
// and the closing handshake still completes.
TEST_F(RealtimeTest, ABurstOfEventsArrivesWholeAndInOrderWithPingAndCloseStillAnswered)
{
    const std::string chat = directChat(anna, boris);
    auto borisWs = connect(boris);
    // Some events are larger than a TLS record, so that frames straddle records and batches.
    std::string large;
    for (int i = 0; i < 9000; ++i)
        large += "ж";
    std::vector<std::pair<std::string, Json>> posts;
    for (int i = 0; i < 240; ++i)
        posts.emplace_back("/chats/" + chat + "/messages",
                           Json{{"clientId", "burst-" + std::to_string(i)},
                                {"text", std::to_string(i) + (i % 5 == 0 ? ":" + large : ":")}});
    // Pipelined in small groups: the answers of one group stay within what the socket buffers
    // hold while the group is still being written.
    for (std::size_t first = 0; first < posts.size(); first += 10) {
        const std::vector<std::pair<std::string, Json>> group(posts.begin() + static_cast<std::ptrdiff_t>(first),
                                                              posts.begin() + static_cast<std::ptrdiff_t>(first + 10));
        for (const Reply& r : api.pipeline("POST", group, anna.accessToken))
            ASSERT_EQ(r.status, 201) << r.raw;
    }

    ASSERT_TRUE(borisWs->ping("after the burst", 10s));
    int expected = 0;
    while (expected < static_cast<int>(posts.size())) {
        auto frame = borisWs->next(5s);
        ASSERT_TRUE(frame) << "missing event " << expected;
        ASSERT_TRUE(frame->is_object()) << "a frame that is not one whole event";
        if ((*frame)["type"] != "message.created")
            continue;
        const std::string text = (*frame)["message"]["text"];
        EXPECT_EQ(text, posts[static_cast<std::size_t>(expected)].second["text"]) << "event " << expected;
        ++expected;
    }
    EXPECT_FALSE(borisWs->next(300ms)) << "nothing beyond the burst";

    // The channel still carries events both ways after the burst.
    auto annaWs = connect(anna);
    annaWs->send(Json{{"type", "typing"}, {"chatId", chat}, {"active", true}});
    EXPECT_TRUE(borisWs->waitFor("typing"));
    EXPECT_TRUE(borisWs->ping("again"));
    EXPECT_TRUE(borisWs->close()) << "the service answers the closing handshake";
}

TEST_F(RealtimeTest, LoggingOutClosesThatSessionsChannel)
{
    auto annaWs = connect(anna);
    ASSERT_EQ(api.request("POST", "/auth/logout", std::nullopt, anna.accessToken).status, 200);
    EXPECT_TRUE(annaWs->closedByServer());
}

}  // namespace
}  // namespace tavelin::devserver_test
