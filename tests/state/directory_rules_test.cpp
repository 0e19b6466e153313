// The directory operations' requests and local rules, checked against a scripted service that
// records every request and answers what a test needs (also what the real one never says).
// The same operations between real users run in directory_live_test.cpp.
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/directory_test_access.h"
#include "state/fake_tls_server.h"

#include <gtest/gtest.h>

#include "state/store_wait.h"
#include "state/wait.h"

#include <QSettings>
#include <QTemporaryDir>

#include <map>
#include <string>

using namespace tavelin;
using tavelin::testsupport::FakeTlsServer;
using tavelin::testsupport::finish;
using tavelin::testsupport::RecordedRequest;

namespace {

Json messageJson(const char* id, const char* text, bool encrypted)
{
    Json message = Json::object();
    message["id"] = id;
    message["clientId"] = std::string("client-") + id;
    message["chatId"] = "chat-1";
    message["senderId"] = "peer";
    message["text"] = text;
    if (encrypted) {
        message["encryption"] = Json::parse(
            R"({"version":1,"algorithm":"aes-256-gcm","keyVersion":1,"nonce":"bm9uY2U=","ciphertext":"Y2lw","mac":"bWFj"})");
    }
    message["createdAt"] = "2026-01-01T10:00:00.000Z";
    return message;
}

MessagePtr messageRecord(const char* id, const char* text, bool encrypted)
{
    return std::make_shared<const ChatMessage>(ChatMessage::fromJson(messageJson(id, text, encrypted)));
}

UserPtr userRecord(const char* id, const char* displayName, bool isContact)
{
    Json user = Json::object();
    user["id"] = id;
    user["username"] = id;
    user["displayName"] = displayName;
    user["isContact"] = isContact;
    return std::make_shared<const PublicUser>(PublicUser::fromJson(user));
}

class Directory : public ::testing::Test {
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
        profile["id"] = "me";
        profile["username"] = "me";
        DirectoryTestAccess::setProfile(*state, profile);
    }

    std::vector<QByteArray> paths() const
    {
        std::vector<QByteArray> sent;
        for (const RecordedRequest& request : server.requests())
            sent.push_back(request.method + ' ' + request.path);
        return sent;
    }

    QTemporaryDir dir;
    // Path (with the query) -> status and body; anything else gets 404.
    std::map<QByteArray, std::pair<int, QByteArray>> answers;
    // Takes a request first when set; returns true when it answered (or holds) it itself.
    std::function<bool(const RecordedRequest&)> intercept;
    FakeTlsServer server{[this](FakeTlsServer&, const RecordedRequest& request) {
        if (intercept && intercept(request))
            return;
        const auto it = answers.find(request.path);
        if (it == answers.end())
            FakeTlsServer::respond(request, 404, R"({"message":"Не найдено"})");
        else
            FakeTlsServer::respond(request, it->second.first, it->second.second);
    }};
    std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(Directory, SearchesTrimAndNeedTwoCharacters)
{
    answers["/api/v1/users/search?q=bo&limit=30"] = {200, R"([{"id":"u2","username":"boris"}])"};
    answers["/api/v1/users/search?q=%D0%B1%20%26x&limit=30"] = {200, "[]"};
    answers["/api/v1/chats/chat-1/messages/search?q=hi&limit=50"] = {200, "[]"};

    for (const char* query : {"", "   ", " b ", "\tб\n", " 😀 "}) {
        EXPECT_TRUE(finish(state->searchUsers(QString::fromUtf8(query))).empty()) << query;
        EXPECT_TRUE(finish(state->searchMessages(QStringLiteral("chat-1"), QString::fromUtf8(query))).empty())
            << query;
    }
    EXPECT_TRUE(server.requests().empty()) << "too short: nothing is asked";

    const std::vector<PublicUser> found = finish(state->searchUsers(QStringLiteral("  bo ")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().username, QStringLiteral("boris"));
    EXPECT_TRUE(finish(state->searchUsers(QStringLiteral(" б &x"))).empty());
    EXPECT_TRUE(finish(state->searchMessages(QStringLiteral("chat-1"), QStringLiteral(" hi "))).empty());
    EXPECT_EQ(paths(), (std::vector<QByteArray>{"GET /api/v1/users/search?q=bo&limit=30",
                                                "GET /api/v1/users/search?q=%D0%B1%20%26x&limit=30",
                                                "GET /api/v1/chats/chat-1/messages/search?q=hi&limit=50"}));
}

TEST_F(Directory, MessageSearchMergesLocalEncryptedHitsWithTheServers)
{
    DirectoryTestAccess::setMessages(*state, QStringLiteral("chat-1"),
                                     {messageRecord("m1", "старый план", true),
                                      messageRecord("m2", "Новый ПЛАН встречи", true),
                                      messageRecord("m3", "план в открытую", false),
                                      messageRecord("m4", "планёрка завтра", true)});
    Json hits = Json::array();
    hits.push_back(messageJson("m9", "план от сервера", false));
    hits.push_back(messageJson("m2", "копия сервера", false));
    hits.push_back(messageJson("m9", "второй раз", false));
    answers["/api/v1/chats/chat-1/messages/search?q=%D0%9F%D0%BB%D0%B0%D0%BD&limit=50"]
        = {200, QByteArray::fromStdString(hits.dump())};

    const std::vector<ChatMessage> found = finish(state->searchMessages(QStringLiteral("chat-1"), QStringLiteral("План")));

    std::vector<QString> seen;
    for (const ChatMessage& message : found)
        seen.push_back(message.id + QLatin1Char('=') + message.text);
    // Local encrypted hits first (the plain m3 is the server's business), each id once, at its
    // first position, with the record seen last.
    EXPECT_EQ(seen, (std::vector<QString>{"m1=старый план", "m2=копия сервера", "m4=планёрка завтра",
                                          "m9=второй раз"}));
}

TEST_F(Directory, AContactsListAnsweredBeforeABlockIsAskedForAgain)
{
    DirectoryTestAccess::setContacts(*state, {userRecord("u1", "Анна", true), userRecord("u2", "Борис", true)});
    const QByteArray before = R"([{"id":"u1","username":"u1","displayName":"Анна","isContact":true},)"
                              R"({"id":"u2","username":"u2","displayName":"Борис","isContact":true}])";
    answers["/api/v1/contacts"] = {200, R"([{"id":"u1","username":"u1","displayName":"Анна","isContact":true}])"};
    answers["/api/v1/blocks/u2"] = {200, "{}"};
    std::optional<RecordedRequest> held;
    intercept = [&held](const RecordedRequest& request) {
        if (held || request.path != "/api/v1/contacts")
            return false;
        held = request; // the list as it was before the block, answered only after it
        return true;
    };

    QCoro::Task<> loading = state->loadContacts();
    ASSERT_TRUE(tavelin::testsupport::waitUntil([&held] { return held.has_value(); }));
    finish(state->blockUser(QStringLiteral("u2")));
    FakeTlsServer::respond(*held, 200, before);
    finish(std::move(loading));

    ASSERT_EQ(state->contacts().size(), 1u);
    EXPECT_EQ(state->contacts().front()->id, QStringLiteral("u1"));
    EXPECT_EQ(server.countOf("/api/v1/contacts"), 2);
}

TEST_F(Directory, BadAnswersRaiseAndChangeNothing)
{
    DirectoryTestAccess::setContacts(*state, {userRecord("u1", "Анна", true)});
    answers["/api/v1/users/search?q=xx&limit=30"] = {200, R"({"items":[]})"};
    answers["/api/v1/blocks"] = {200, R"([{"id":"u3"},7])"};
    answers["/api/v1/chats/direct"] = {200, "[]"};
    answers["/api/v1/chats/groups"] = {201, ""};
    answers["/api/v1/contacts/u2"] = {200, R"({"username":"no id"})"};
    answers["/api/v1/blocks/u1"] = {403, R"({"message":"Нельзя"})"};

    EXPECT_ANY_THROW(finish(state->searchUsers(QStringLiteral("xx"))));
    EXPECT_ANY_THROW(finish(state->loadBlockedUsers()));
    const std::pair<std::function<QCoro::Task<ChatModel>()>, const char*> creations[] = {
        {[this] { return state->createDirectChat(QStringLiteral("u2")); }, "Не удалось создать чат."},
        {[this] { return state->createGroup(QStringLiteral("G"), {}, std::nullopt, QString()); },
         "Не удалось создать группу."},
    };
    for (const auto& [create, text] : creations) {
        try {
            finish(create());
            ADD_FAILURE() << "no error for " << text;
        } catch (const ApiFailure& failure) {
            EXPECT_EQ(failure.message(), QString::fromUtf8(text));
        }
    }
    EXPECT_ANY_THROW(finish(state->addContact(QStringLiteral("u2"))));
    try {
        finish(state->blockUser(QStringLiteral("u1")));
        ADD_FAILURE() << "no error";
    } catch (const ApiFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Нельзя"));
    }
    ASSERT_EQ(state->contacts().size(), 1u);
    EXPECT_EQ(state->contacts().front()->id, QStringLiteral("u1"));
    EXPECT_TRUE(state->chats().empty());
}

TEST_F(Directory, RequestBodiesCarryTheGivenKeysInOrder)
{
    answers["/api/v1/users/u2/reports"] = {201, "{}"};
    answers["/api/v1/chats/c1/members/u2/role"] = {200, "{}"};
    answers["/api/v1/users/me"] = {200, R"({"id":"me","username":"ab"})"};
    // The profile save restarts the messenger, which asks for its lists; they may stay unanswered.

    finish(state->reportUser(QStringLiteral("u2"), QStringLiteral("Спам")));
    finish(state->setGroupMemberRole(QStringLiteral("c1"), QStringLiteral("u2"), QStringLiteral("admin")));
    const struct {
        const char* username;
        bool includeAvatar;
        std::optional<QString> avatarUrl;
        const char* body;
    } profiles[] = {
        {" a@b@c ", false, QStringLiteral("x"), R"({"displayName":"Анна","username":"ab@c","bio":"био"})"},
        {"@anna", true, std::nullopt, R"({"displayName":"Анна","username":"anna","bio":"био","avatarUrl":null})"},
        {"anna", true, QStringLiteral("https://a/p.png"),
         R"({"displayName":"Анна","username":"anna","bio":"био","avatarUrl":"https://a/p.png"})"},
    };
    for (const auto& profile : profiles) {
        try {
            finish(state->saveProfile(QStringLiteral(" Анна "), QString::fromUtf8(profile.username),
                                      QStringLiteral(" био\n"), profile.avatarUrl, profile.includeAvatar));
        } catch (const std::exception&) {
            // The messenger start may fail on the unanswered lists; the body is what counts here.
        }
    }

    std::vector<std::string> bodies;
    for (const RecordedRequest& request : server.requests()) {
        const bool mine = request.path.endsWith("/reports") || request.path.endsWith("/role")
            || (request.method == "PATCH" && request.path == "/api/v1/users/me");
        if (mine)
            bodies.push_back(request.method.toStdString() + ' ' + request.path.toStdString() + ' '
                             + request.body.toStdString());
    }
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[0], R"(POST /api/v1/users/u2/reports {"reason":"Спам","details":""})");
    EXPECT_EQ(bodies[1], R"(PATCH /api/v1/chats/c1/members/u2/role {"role":"admin"})");
    for (std::size_t i = 0; i < std::size(profiles); ++i)
        EXPECT_EQ(bodies[2 + i], std::string("PATCH /api/v1/users/me ") + profiles[i].body);
    EXPECT_EQ(state->profile().value("username", ""), "ab");
}
