#include "test_support.h"

namespace tavelin::devserver_test {
namespace {

// 32 bytes, standard Base64: what a device publishes as its X25519 identity key.
std::string key32(char fill)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string raw(32, fill);
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : raw) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(acc >> bits) & 0x3F]);
        }
    }
    out.push_back(alphabet[(acc << (6 - bits)) & 0x3F]);
    return out + "=";
}

Json envelopeFor(const std::string& sessionId, const std::string& tag)
{
    return Json{{"recipientSessionId", sessionId},
                {"ephemeralPublicKey", key32('e')},
                {"nonce", "AAAAAAAAAAAAAAAA"},
                {"ciphertext", key32(tag[0])},
                {"mac", "AAAAAAAAAAAAAAAAAAAAAA=="}};
}

class E2eeTest : public ::testing::Test {
protected:
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn annaLaptop = signIn(server, api, "anna@example.com");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    SignedIn clara = signIn(server, api, "clara@example.com", "clara");
    std::string chat =
        api.request("POST", "/chats/direct", Json{{"userId", boris.userId}}, anna.accessToken).body.value("id", "");

    void publish(const SignedIn& who, char fill)
    {
        Reply r = api.request("PUT", "/e2ee/device-key", Json{{"publicKey", key32(fill)}}, who.accessToken);
        ASSERT_EQ(r.status, 200) << r.raw;
    }
};

TEST_F(E2eeTest, DeviceKeysAreListedPerSessionWithTheirFingerprint)
{
    publish(anna, 'a');
    publish(annaLaptop, 'l');
    publish(boris, 'b');
    // clara publishes too, but is not in the chat.
    publish(clara, 'c');

    Reply devices = api.request("GET", "/e2ee/chats/" + chat + "/devices", std::nullopt, anna.accessToken);
    ASSERT_EQ(devices.status, 200);
    EXPECT_EQ(devices.body["eligible"], true);
    std::set<std::string> sessions;
    for (const Json& d : devices.body["devices"]) {
        sessions.insert(d["sessionId"]);
        EXPECT_TRUE(d["publicKey"].is_string());
    }
    EXPECT_EQ(sessions, (std::set<std::string>{anna.sessionId, annaLaptop.sessionId, boris.sessionId}));

    Reply list = api.request("GET", "/auth/sessions", std::nullopt, anna.accessToken);
    ASSERT_EQ(list.body.size(), 2u);
    for (const Json& s : list.body) {
        ASSERT_TRUE(s["keyFingerprint"].is_string());
        EXPECT_EQ(s["keyFingerprint"].get<std::string>().size(), 64u);
    }
    EXPECT_NE(list.body[0]["keyFingerprint"], list.body[1]["keyFingerprint"]);

    for (const Json& bad : {Json{{"publicKey", "short"}}, Json{{"publicKey", 7}}, Json{{"publicKey", "AAAA"}}})
        EXPECT_EQ(api.request("PUT", "/e2ee/device-key", bad, anna.accessToken).status, 400) << bad.dump();
}

TEST_F(E2eeTest, KeyVersionsKeepOneEnvelopePerSessionAndRefuseASecondPost)
{
    publish(anna, 'a');
    publish(annaLaptop, 'l');
    publish(boris, 'b');
    Reply none = api.request("GET", "/e2ee/chats/" + chat + "/keys/current", std::nullopt, boris.accessToken);
    ASSERT_EQ(none.status, 200);
    EXPECT_TRUE(none.body["keyVersion"].is_null());

    const Json body{{"keyVersion", 1},
                    {"envelopes", Json::array({envelopeFor(anna.sessionId, "A"), envelopeFor(annaLaptop.sessionId, "L"),
                                               envelopeFor(boris.sessionId, "B")})}};
    Reply posted = api.request("POST", "/e2ee/chats/" + chat + "/keys", body, anna.accessToken);
    ASSERT_EQ(posted.status, 201) << posted.raw;
    Reply again = api.request("POST", "/e2ee/chats/" + chat + "/keys", body, boris.accessToken);
    EXPECT_EQ(again.status, 409);
    EXPECT_TRUE(again.body["message"].is_string());

    // Each session gets its own envelope and its own session id.
    for (const SignedIn* who : {&anna, &annaLaptop, &boris}) {
        Reply current = api.request("GET", "/e2ee/chats/" + chat + "/keys/current", std::nullopt, who->accessToken);
        EXPECT_EQ(current.body["keyVersion"], 1);
        EXPECT_EQ(current.body["sessionId"], who->sessionId);
        EXPECT_EQ(current.body["envelope"]["ciphertext"], envelopeFor(who->sessionId, who == &anna ? "A" : who == &boris ? "B" : "L")["ciphertext"]);
    }

    // Version 2 for only some devices: the others see the version without an envelope.
    const Json v2{{"keyVersion", 2}, {"envelopes", Json::array({envelopeFor(boris.sessionId, "2")})}};
    ASSERT_EQ(api.request("POST", "/e2ee/chats/" + chat + "/keys", v2, boris.accessToken).status, 201);
    Reply annaView = api.request("GET", "/e2ee/chats/" + chat + "/keys/current", std::nullopt, anna.accessToken);
    EXPECT_EQ(annaView.body["keyVersion"], 2);
    EXPECT_FALSE(annaView.body.contains("envelope"));
}

TEST_F(E2eeTest, EnvelopesOnlyForTheChatsOwnDevicesAndWellFormed)
{
    publish(anna, 'a');
    publish(boris, 'b');
    publish(clara, 'c');
    struct Case {
        const char* what;
        Json body;
    };
    const Case cases[] = {
        {"a stranger's device", Json{{"keyVersion", 1}, {"envelopes", Json::array({envelopeFor(clara.sessionId, "C")})}}},
        {"no envelopes", Json{{"keyVersion", 1}, {"envelopes", Json::array()}}},
        {"version as text", Json{{"keyVersion", "1"}, {"envelopes", Json::array({envelopeFor(boris.sessionId, "B")})}}},
        {"skipped version", Json{{"keyVersion", 3}, {"envelopes", Json::array({envelopeFor(boris.sessionId, "B")})}}},
        {"bad base64",
         Json{{"keyVersion", 1},
              {"envelopes", Json::array({Json{{"recipientSessionId", boris.sessionId},
                                              {"ephemeralPublicKey", "!!"},
                                              {"nonce", "AA=="},
                                              {"ciphertext", "AA=="},
                                              {"mac", "AA=="}}})}}},
        {"two for one device",
         Json{{"keyVersion", 1},
              {"envelopes", Json::array({envelopeFor(boris.sessionId, "B"), envelopeFor(boris.sessionId, "X")})}}},
    };
    for (const Case& c : cases) {
        Reply r = api.request("POST", "/e2ee/chats/" + chat + "/keys", c.body, anna.accessToken);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.raw;
    }
    EXPECT_TRUE(api.request("GET", "/e2ee/chats/" + chat + "/keys/current", std::nullopt, anna.accessToken)
                    .body["keyVersion"]
                    .is_null());
    const Json ok{{"keyVersion", 1}, {"envelopes", Json::array({envelopeFor(boris.sessionId, "B")})}};
    EXPECT_EQ(api.request("POST", "/e2ee/chats/" + chat + "/keys", ok, clara.accessToken).status, 404);
}

TEST_F(E2eeTest, GroupsAreEligibleAndAnEndedSessionLosesItsEnvelope)
{
    publish(anna, 'a');
    publish(boris, 'b');
    Reply group = api.request("POST", "/chats/groups",
                              Json{{"title", "Группа"}, {"memberIds", Json::array({boris.userId})}}, anna.accessToken);
    const std::string groupId = group.body["id"];
    EXPECT_EQ(api.request("GET", "/e2ee/chats/" + groupId + "/devices", std::nullopt, boris.accessToken).body["eligible"],
              true);
    const Json v1{{"keyVersion", 1},
                  {"envelopes", Json::array({envelopeFor(anna.sessionId, "A"), envelopeFor(boris.sessionId, "B")})}};
    ASSERT_EQ(api.request("POST", "/e2ee/chats/" + groupId + "/keys", v1, anna.accessToken).status, 201);
    ASSERT_EQ(api.request("POST", "/auth/logout", std::nullopt, boris.accessToken).status, 200);
    SignedIn borisAgain = signIn(server, api, "boris@example.com");
    Reply devices = api.request("GET", "/e2ee/chats/" + groupId + "/devices", std::nullopt, anna.accessToken);
    for (const Json& d : devices.body["devices"])
        EXPECT_NE(d["sessionId"], boris.sessionId) << "a logged-out session must not be offered a key";
    Reply current = api.request("GET", "/e2ee/chats/" + groupId + "/keys/current", std::nullopt, borisAgain.accessToken);
    EXPECT_EQ(current.body["keyVersion"], 1);
    EXPECT_FALSE(current.body.contains("envelope"));
}

}  // namespace
}  // namespace tavelin::devserver_test
