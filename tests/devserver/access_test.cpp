#include "test_support.h"

#include <thread>

namespace tavelin::devserver_test {
namespace {

const Json kDevice{{"name", "Tavelin windows"}, {"platform", "windows"}};

TEST(QrLogin, AnApprovedRequestHandsTheNewDeviceASessionOnce)
{
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");

    Reply start = api.request("POST", "/auth/qr/start", Json{{"device", kDevice}});
    ASSERT_EQ(start.status, 200) << start.raw;
    const std::string id = start.body["id"];
    const std::string secret = start.body["secret"];
    EXPECT_EQ(start.body["qrValue"], "tavelin://device-login?id=" + id + "&secret=" + secret);
    const Json pair{{"id", id}, {"secret", secret}};

    Reply waiting = api.request("POST", "/auth/qr/claim", pair);
    ASSERT_EQ(waiting.status, 200);
    EXPECT_EQ(waiting.body["approved"], false);
    EXPECT_FALSE(waiting.body.contains("accessToken"));

    EXPECT_EQ(api.request("POST", "/auth/qr/inspect", pair).status, 401);
    Reply inspected = api.request("POST", "/auth/qr/inspect", pair, anna.accessToken);
    ASSERT_EQ(inspected.status, 200);
    EXPECT_EQ(inspected.body["deviceName"], "Tavelin windows");
    EXPECT_EQ(inspected.body["platform"], "windows");

    const Json wrong{{"id", id}, {"secret", secret + "x"}};
    EXPECT_EQ(api.request("POST", "/auth/qr/approve", wrong, anna.accessToken).status, 404);
    EXPECT_EQ(api.request("POST", "/auth/qr/claim", wrong).status, 404);

    ASSERT_EQ(api.request("POST", "/auth/qr/approve", pair, anna.accessToken).status, 200);
    Reply claimed = api.request("POST", "/auth/qr/claim", pair);
    ASSERT_EQ(claimed.status, 200);
    EXPECT_EQ(claimed.body["approved"], true);
    const std::string token = claimed.body["accessToken"];
    EXPECT_FALSE(claimed.body["refreshToken"].get<std::string>().empty());
    Reply me = api.request("GET", "/users/me", std::nullopt, token);
    EXPECT_EQ(me.body["id"], anna.userId);
    EXPECT_EQ(api.request("GET", "/auth/sessions", std::nullopt, token).body.size(), 2u);

    EXPECT_EQ(api.request("POST", "/auth/qr/claim", pair).status, 410) << "the secret is good for one session only";
}

TEST(QrLogin, RequestsExpire)
{
    DevServer server({"--qr-ttl", "1"});
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    Reply start = api.request("POST", "/auth/qr/start", Json{{"device", kDevice}});
    const Json pair{{"id", start.body["id"]}, {"secret", start.body["secret"]}};
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(api.request("POST", "/auth/qr/approve", pair, anna.accessToken).status, 410);
    EXPECT_EQ(api.request("POST", "/auth/qr/claim", pair).status, 410);
}

TEST(Suspension, OnlyAdministratorsSuspendAndTheSuspendedLoseAccessEverywhere)
{
    DevServer server({"--admin", "Boss@example.com"});
    ApiClient api = clientFor(server);
    SignedIn boss = signIn(server, api, "boss@example.com", "boss");
    SignedIn troll = signIn(server, api, "troll@example.com", "troll");
    SignedIn bystander = signIn(server, api, "by@example.com", "bystander");
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, boss.accessToken).body["isAdmin"], true);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, troll.accessToken).body["isAdmin"], false);

    const Json body{{"permanent", true}, {"reason", "Спам"}};
    EXPECT_EQ(api.request("POST", "/admin/users/" + boss.userId + "/suspension", body, bystander.accessToken).status, 403);
    EXPECT_EQ(api.request("POST", "/admin/users/" + troll.userId + "/suspension", Json{{"permanent", true}},
                          boss.accessToken)
                  .status,
              400);

    RealtimeClient ws(server.host(), server.port(), server.caFile());
    ws.send(Json{{"type", "authenticate"}, {"token", troll.accessToken}});
    ASSERT_TRUE(ws.waitFor("ready"));
    ASSERT_EQ(api.request("POST", "/admin/users/" + troll.userId + "/suspension", body, boss.accessToken).status, 200);
    EXPECT_TRUE(ws.closedByServer());
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, troll.accessToken).status, 401);
    EXPECT_EQ(api.request("POST", "/auth/refresh", Json{{"refreshToken", troll.refreshToken}}).status, 401);
    api.request("POST", "/auth/email/request-code", Json{{"email", "troll@example.com"}});
    EXPECT_EQ(api.request("POST", "/auth/email/verify-code",
                          Json{{"email", "troll@example.com"}, {"code", server.latestCode("troll@example.com")}})
                  .status,
              403);
    EXPECT_EQ(api.request("GET", "/users/search?q=troll", std::nullopt, bystander.accessToken).body.size(), 0u);
}

TEST(Demo, SeedsUsersAGroupAndTheBotAndWelcomesNewUsers)
{
    DevServer server({"--demo"});
    ApiClient api = clientFor(server);
    SignedIn me = signIn(server, api, "newcomer@example.com", "newcomer");
    Reply chats = api.request("GET", "/chats?archived=false&limit=100", std::nullopt, me.accessToken);
    ASSERT_EQ(chats.status, 200);
    bool group = false, bot = false;
    for (const Json& c : chats.body) {
        if (c["type"] == "group") {
            group = true;
            EXPECT_GE(c["memberCount"].get<int>(), 5);
            EXPECT_TRUE(c["avatarUrl"].is_string());
        }
        if (c["peer"].is_object() && c["peer"]["isBot"] == true)
            bot = true;
    }
    EXPECT_TRUE(group);
    EXPECT_TRUE(bot);
    Reply alisa = api.request("GET", "/users/search?q=alisa", std::nullopt, me.accessToken);
    ASSERT_EQ(alisa.body.size(), 1u);
    const std::string avatar = alisa.body[0]["avatarUrl"];
    Reply picture = api.raw("GET", avatar.substr(avatar.find("/api/v1/")), "", {{"Authorization", "Bearer " + me.accessToken}});
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.contentType, "image/svg+xml");

    // Seeding again after a restart adds nothing twice.
    server.restart();
    ApiClient again = clientFor(server);
    EXPECT_EQ(again.request("GET", "/users/search?q=alisa", std::nullopt, me.accessToken).body.size(), 1u);
}

TEST(Paging, EveryListReadsItsLimitTheSameWay)
{
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    const std::string chat =
        api.request("POST", "/chats/direct", Json{{"userId", boris.userId}}, anna.accessToken).body["id"];
    const std::vector<std::string> lists{"/chats?archived=false&", "/calls?", "/chats/" + chat + "/messages?",
                                         "/users/search?q=an&"};
    const std::vector<std::pair<std::string, int>> limits{
        {"limit=1", 200}, {"limit=100000", 200}, {"limit=0", 400}, {"limit=-3", 400},
        {"limit=5x", 400}, {"limit=", 200}, {"limit=abc", 400}, {"limit=99999999999999", 400}};
    for (const std::string& list : lists) {
        for (const auto& [query, status] : limits) {
            EXPECT_EQ(api.request("GET", list + query, std::nullopt, anna.accessToken).status, status)
                << list << query;
        }
    }
}

}  // namespace
}  // namespace tavelin::devserver_test
