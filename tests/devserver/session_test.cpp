#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace tavelin::devserver_test {
namespace {

class SessionTest : public ::testing::Test {
protected:
    DevServer server;
    ApiClient api = clientFor(server);
};

TEST_F(SessionTest, EmailCodeSignInCreatesTheAccountOnceAndRecordsTheDevice)
{
    Reply sent = api.request("POST", "/auth/email/request-code", Json{{"email", "  Anna@Example.com "}});
    ASSERT_EQ(sent.status, 200) << sent.raw;

    // The mail folder holds one file per message, addressed to the normalised address.
    const std::string code = server.latestCode("anna@example.com");
    ASSERT_EQ(code.size(), 6u);
    EXPECT_NE(server.output().find("mail to anna@example.com"), std::string::npos);

    Reply first = api.request("POST", "/auth/email/verify-code",
                              Json{{"email", "anna@example.com"},
                                   {"code", code},
                                   {"device", {{"name", "Tavelin windows"}, {"platform", "windows"}}}});
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_TRUE(first.body["isNewUser"].get<bool>());
    const std::string access = first.body["accessToken"];
    EXPECT_FALSE(first.body["refreshToken"].get<std::string>().empty());

    Reply me = api.request("GET", "/users/me", std::nullopt, access);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body["email"], "anna@example.com");
    EXPECT_TRUE(me.body["username"].is_null());
    EXPECT_EQ(me.body["isAdmin"], false);

    Reply sessions = api.request("GET", "/auth/sessions", std::nullopt, access);
    ASSERT_EQ(sessions.status, 200);
    ASSERT_EQ(sessions.body.size(), 1u);
    EXPECT_EQ(sessions.body[0]["deviceName"], "Tavelin windows");
    EXPECT_EQ(sessions.body[0]["platform"], "windows");
    EXPECT_EQ(sessions.body[0]["current"], true);

    // A registered user signing in again is not new, and keeps the same id.
    ASSERT_EQ(api.request("PATCH", "/users/me", Json{{"username", "anna"}}, access).status, 200);
    DevServer& s = server;
    SignedIn again = signIn(s, api, "anna@example.com");
    EXPECT_FALSE(again.isNewUser);
    EXPECT_EQ(again.userId, me.body["id"]);
}

TEST(CodeRequests, AreValidatedAndRateLimitedPerAddress)
{
    DevServer server({"--code-resend-seconds", "60"});
    ApiClient api = clientFor(server);
    for (const char* bad : {"", "plain", "a@b", "a b@example.com", "a@@example.com", "@example.com"}) {
        Reply r = api.request("POST", "/auth/email/request-code", Json{{"email", bad}});
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body["message"], "Введите корректный email.") << bad;
    }
    EXPECT_EQ(api.request("POST", "/auth/email/request-code", Json{{"email", 42}}).status, 400);

    Reply sent = api.request("POST", "/auth/email/request-code", Json{{"email", "rate@example.com"}});
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body["retryAfterSeconds"], 60);
    const std::string firstCode = server.latestCode("rate@example.com");
    Reply again = api.request("POST", "/auth/email/request-code", Json{{"email", "RATE@example.com"}});
    EXPECT_EQ(again.status, 429);
    EXPECT_TRUE(again.body["message"].is_string());
    EXPECT_GT(again.body["retryAfterSeconds"].get<int>(), 0);
    // The refused request sent no new mail: the first code still holds.
    EXPECT_EQ(server.latestCode("rate@example.com"), firstCode);
    // Another address is not held up.
    EXPECT_EQ(api.request("POST", "/auth/email/request-code", Json{{"email", "other@example.com"}}).status, 200);
}

TEST_F(SessionTest, WrongCodesAreRefusedAndBurnTheCodeAfterFiveTries)
{
    ASSERT_EQ(api.request("POST", "/auth/email/request-code", Json{{"email", "guess@example.com"}}).status, 200);
    const std::string code = server.latestCode("guess@example.com");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
        Reply r = api.request("POST", "/auth/email/verify-code", Json{{"email", "guess@example.com"}, {"code", wrong}});
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(r.body["message"].is_string());
    }
    Reply late = api.request("POST", "/auth/email/verify-code", Json{{"email", "guess@example.com"}, {"code", code}});
    EXPECT_EQ(late.status, 400) << "the right code must no longer work after five wrong ones";

    Reply unknown = api.request("POST", "/auth/email/verify-code", Json{{"email", "never@example.com"}, {"code", "123456"}});
    EXPECT_EQ(unknown.status, 400);
}

TEST_F(SessionTest, CodeWorksOnlyOnce)
{
    ASSERT_EQ(api.request("POST", "/auth/email/request-code", Json{{"email", "once@example.com"}}).status, 200);
    const Json body{{"email", "once@example.com"}, {"code", server.latestCode("once@example.com")}};
    EXPECT_EQ(api.request("POST", "/auth/email/verify-code", body).status, 200);
    EXPECT_EQ(api.request("POST", "/auth/email/verify-code", body).status, 400);
}

TEST_F(SessionTest, RefreshRotatesAndRefusesAUsedRefreshToken)
{
    SignedIn s = signIn(server, api, "rotate@example.com");
    Reply rotated = api.request("POST", "/auth/refresh", Json{{"refreshToken", s.refreshToken}});
    ASSERT_EQ(rotated.status, 200) << rotated.raw;
    const std::string newAccess = rotated.body["accessToken"];
    const std::string newRefresh = rotated.body["refreshToken"];
    EXPECT_NE(newAccess, s.accessToken);
    EXPECT_NE(newRefresh, s.refreshToken);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, newAccess).status, 200);

    Reply reused = api.request("POST", "/auth/refresh", Json{{"refreshToken", s.refreshToken}});
    EXPECT_EQ(reused.status, 401);
    EXPECT_TRUE(reused.body["message"].is_string());
    EXPECT_EQ(api.request("POST", "/auth/refresh", Json{{"refreshToken", newRefresh}}).status, 200);
    EXPECT_EQ(api.request("POST", "/auth/refresh", Json{{"refreshToken", "made-up"}}).status, 401);
}

TEST_F(SessionTest, LogoutRevokesBothTokensOfThatSessionOnly)
{
    SignedIn phone = signIn(server, api, "two@example.com");
    SignedIn laptop = signIn(server, api, "two@example.com");
    ASSERT_EQ(api.request("POST", "/auth/logout", std::nullopt, phone.accessToken).status, 200);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, phone.accessToken).status, 401);
    EXPECT_EQ(api.request("POST", "/auth/refresh", Json{{"refreshToken", phone.refreshToken}}).status, 401);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, laptop.accessToken).status, 200);
}

TEST_F(SessionTest, EndingAnotherSessionRevokesItAndForeignSessionsAreInvisible)
{
    SignedIn a1 = signIn(server, api, "owner@example.com");
    SignedIn a2 = signIn(server, api, "owner@example.com");
    SignedIn other = signIn(server, api, "stranger@example.com");

    Reply list = api.request("GET", "/auth/sessions", std::nullopt, a1.accessToken);
    ASSERT_EQ(list.body.size(), 2u);

    EXPECT_EQ(api.request("DELETE", "/auth/sessions/" + a2.sessionId, std::nullopt, other.accessToken).status, 404);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, a2.accessToken).status, 200);

    EXPECT_EQ(api.request("DELETE", "/auth/sessions/" + a2.sessionId, std::nullopt, a1.accessToken).status, 200);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, a2.accessToken).status, 401);
    EXPECT_EQ(api.request("POST", "/auth/refresh", Json{{"refreshToken", a2.refreshToken}}).status, 401);
    EXPECT_EQ(api.request("GET", "/auth/sessions", std::nullopt, a1.accessToken).body.size(), 1u);
}

TEST_F(SessionTest, MissingOrBadBearerGets401WithAMessage)
{
    struct Case {
        const char* method;
        const char* path;
        const char* authorization;
    };
    const Case cases[] = {
        {"GET", "/users/me", nullptr},
        {"GET", "/users/me", "Bearer "},
        {"GET", "/users/me", "Bearer nonsense"},
        {"GET", "/users/me", "Basic abc"},
        {"PATCH", "/users/me", "Bearer nonsense"},
        {"GET", "/auth/sessions", nullptr},
        {"POST", "/auth/logout", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        if (c.authorization)
            headers.emplace_back("Authorization", c.authorization);
        Reply r = api.raw(c.method, std::string("/api/v1") + c.path, "{}", headers);
        EXPECT_EQ(r.status, 401) << c.method << " " << c.path;
        EXPECT_TRUE(r.body.is_object() && r.body["message"].is_string()) << r.raw;
    }
}

TEST_F(SessionTest, MalformedBodiesAndUnknownRoutesGetClearErrors)
{
    SignedIn s = signIn(server, api, "errors@example.com");
    const std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"},
                                                                   {"Authorization", "Bearer " + s.accessToken}};
    for (const char* body : {"{bad json", "[1,2]", "\"text\"", ""}) {
        Reply r = api.raw("PATCH", "/api/v1/users/me", body, headers);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_TRUE(r.body["message"].is_string()) << body;
    }
    Reply wrongType = api.request("PATCH", "/users/me", Json{{"displayName", 5}}, s.accessToken);
    EXPECT_EQ(wrongType.status, 400);

    for (const char* target : {"/api/v1/nothing-here", "/api/v2/users/me", "/elsewhere"}) {
        Reply r = api.raw("GET", target, "", headers);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_TRUE(r.body["message"].is_string()) << target;
    }
    // Bodies over the JSON limit are refused before they are read.
    Reply huge = api.raw("PATCH", "/api/v1/users/me", std::string(2 * 1024 * 1024, ' '), headers);
    EXPECT_EQ(huge.status, 413);
    EXPECT_TRUE(huge.body["message"].is_string());
}

TEST_F(SessionTest, ProfileUpdateValidatesAndKeepsUserNamesUniqueRegardlessOfCase)
{
    SignedIn a = signIn(server, api, "first@example.com");
    SignedIn b = signIn(server, api, "second@example.com");

    Reply saved = api.request("PATCH", "/users/me",
                              Json{{"displayName", "  Анна  "}, {"username", "Anna_K"}, {"bio", "привет"}},
                              a.accessToken);
    ASSERT_EQ(saved.status, 200) << saved.raw;
    EXPECT_EQ(saved.body["displayName"], "Анна");
    EXPECT_EQ(saved.body["username"], "Anna_K");
    EXPECT_EQ(saved.body["bio"], "привет");
    // A picture is an upload of one's own (files_test.cpp); an address elsewhere is refused
    // and changes nothing.
    Reply elsewhere = api.request("PATCH", "/users/me",
                                  Json{{"bio", "другое"}, {"avatarUrl", "https://example.com/a.png"}}, a.accessToken);
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_TRUE(elsewhere.body["message"].is_string());
    Reply unchanged = api.request("GET", "/users/me", std::nullopt, a.accessToken);
    EXPECT_TRUE(unchanged.body["avatarUrl"].is_null());
    EXPECT_EQ(unchanged.body["bio"], "привет");

    Reply taken = api.request("PATCH", "/users/me", Json{{"username", "anna_k"}}, b.accessToken);
    EXPECT_EQ(taken.status, 409);
    EXPECT_TRUE(taken.body["message"].is_string());
    // Renaming oneself to a different case of one's own name is fine.
    EXPECT_EQ(api.request("PATCH", "/users/me", Json{{"username", "ANNA_K"}}, a.accessToken).status, 200);

    struct Case {
        const char* username;
        int status;
    };
    const Case cases[] = {{"ab", 400},   {"1abc", 400}, {"a.bc", 400}, {"abc", 200},
                          {"a23456789012345678901234567890ab", 200}, {"a23456789012345678901234567890abc", 400}};
    for (const Case& c : cases)
        EXPECT_EQ(api.request("PATCH", "/users/me", Json{{"username", c.username}}, b.accessToken).status, c.status)
            << c.username;

    EXPECT_EQ(api.request("PATCH", "/users/me", Json{{"displayName", "   "}}, b.accessToken).status, 400);
    Reply removedAvatar = api.request("PATCH", "/users/me", Json{{"avatarUrl", nullptr}}, a.accessToken);
    EXPECT_TRUE(removedAvatar.body["avatarUrl"].is_null());
}

TEST(SessionLifetime, AccessTokensExpireAndRefreshStillWorks)
{
    DevServer server({"--access-token-ttl", "1"});
    ApiClient api = clientFor(server);
    SignedIn s = signIn(server, api, "short@example.com");
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, s.accessToken).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Reply expired = api.request("GET", "/users/me", std::nullopt, s.accessToken);
    EXPECT_EQ(expired.status, 401);
    Reply rotated = api.request("POST", "/auth/refresh", Json{{"refreshToken", s.refreshToken}});
    ASSERT_EQ(rotated.status, 200);
    EXPECT_EQ(api.request("GET", "/users/me", std::nullopt, rotated.body["accessToken"].get<std::string>()).status,
              200);
}

TEST(SessionPersistence, EverythingSurvivesARestart)
{
    DevServer server;
    SignedIn s;
    {
        ApiClient api = clientFor(server);
        s = signIn(server, api, "persist@example.com", "persist");
    }
    const std::string ca = [&] {
        std::ifstream in(server.caFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    server.restart();
    ApiClient api = clientFor(server);
    Reply me = api.request("GET", "/users/me", std::nullopt, s.accessToken);
    ASSERT_EQ(me.status, 200) << me.raw;
    EXPECT_EQ(me.body["username"], "persist");
    EXPECT_EQ(api.request("POST", "/auth/refresh", Json{{"refreshToken", s.refreshToken}}).status, 200);
    std::ifstream in(server.caFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ca) << "the CA must stay the same";

    // Secrets are stored only as hashes: neither token appears in the database files.
    for (const auto& entry : std::filesystem::directory_iterator(server.dataDir())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(file), {});
        EXPECT_EQ(bytes.find(s.accessToken), std::string::npos) << entry.path().filename();
        EXPECT_EQ(bytes.find(s.refreshToken), std::string::npos) << entry.path().filename();
    }
}

TEST(UpdateManifest, ServesTheConfiguredContentWithoutAuthentication)
{
    const std::string manifest = R"({"buildNumber":7,"version":"1.2.0","downloads":{"linux":"https://example.com/t"}})";
    DevServer server({"--manifest", manifest});
    ApiClient api = clientFor(server);
    Reply r = api.request("GET", "!/downloads/latest.json");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["buildNumber"], 7);
    EXPECT_EQ(r.body["downloads"]["linux"], "https://example.com/t");
}

}  // namespace
}  // namespace tavelin::devserver_test
