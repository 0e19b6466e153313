// Session operations against a scripted TLS server, for what the development service will not
// do on demand (vanish mid-session). The same flows run against the real service in
// session_integration_test.cpp.
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/app_state_test_access.h"
#include "state/fake_tls_server.h"

#include <gtest/gtest.h>

#include "state/wait.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTemporaryDir>

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::FakeTlsServer;
using tavelin::testsupport::RecordedRequest;

namespace {

// Answers the session endpoints like the service would, until `down` is set; from then on it
// drops every connection.
struct ScriptedService {
    bool down = false;
    bool newUser = false;
    FakeTlsServer server{[this](FakeTlsServer&, const RecordedRequest& request) { answer(request); }};

    void answer(const RecordedRequest& request)
    {
        if (down) {
            request.socket->abort();
        } else if (request.path == "/api/v1/auth/email/verify-code") {
            FakeTlsServer::respond(request, 200,
                                   QByteArray(R"({"accessToken":"acc-1","refreshToken":"ref-1","isNewUser":)")
                                       + (newUser ? "true}" : "false}"));
        } else if (request.path == "/api/v1/users/me") {
            FakeTlsServer::respond(request, 200,
                                   newUser ? R"({"id":"u1","username":null,"email":"a@b.c"})"
                                           : R"({"id":"u1","username":"anna","displayName":"Анна"})");
        } else {
            FakeTlsServer::respond(request, 404, R"({"message":"Не найдено"})");
        }
    }
};

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto memory = std::make_unique<MemorySecureStore>();
        store = memory.get();
        AppStateOptions options;
        options.apiBaseUrl = QUrl(service.server.baseUrl());
        options.extraCaFile = service.server.caFile();
        options.secureStore = std::move(memory);
        options.openPreferences = [path = dir.filePath(QStringLiteral("p.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        state = std::make_unique<AppState>(std::move(options));
        finish(state->initialize());
    }

    std::optional<QString> secure(const char* key) { return finish(store->read(QString::fromUtf8(key))); }

    QTemporaryDir dir;
    ScriptedService service;
    MemorySecureStore* store = nullptr;
    std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(Session, VerifyForANewAccountStoresTheSessionAndReportsItNew)
{
    service.newUser = true;
    int notifications = 0;
    state->addListener([&notifications] { ++notifications; });

    EXPECT_TRUE(finish(state->verify(QStringLiteral("a@b.c"), QStringLiteral("123456"))));

    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(state->sessionState(), AppState::SessionState::NotRegistered);
    EXPECT_EQ(state->currentUserId(), QStringLiteral("u1"));
    EXPECT_EQ(state->displayName(), QStringLiteral("Мой профиль"));
    EXPECT_EQ(secure("refreshToken"), QStringLiteral("ref-1"));
    const RecordedRequest& sent = service.server.requests().front();
    EXPECT_EQ(Json::parse(sent.body.toStdString()),
              Json::parse(R"({"email":"a@b.c","code":"123456","device":{"name":"Tavelin windows","platform":"windows"}})"));
}

TEST_F(Session, VerifyForAnExistingAccountSignsInAsTheProfileSays)
{
    EXPECT_FALSE(finish(state->verify(QStringLiteral("a@b.c"), QStringLiteral("123456"))));
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_EQ(state->displayName(), QStringLiteral("Анна"));

    const PublicUser me = AppStateTestAccess::me(*state);
    EXPECT_EQ(me.id, QStringLiteral("u1"));
    EXPECT_EQ(me.username, QStringLiteral("anna"));
    EXPECT_EQ(me.displayName, QStringLiteral("Анна"));
    EXPECT_EQ(me.avatarUrl, std::nullopt);
    EXPECT_EQ(me.bio, QString());
    EXPECT_TRUE(me.online);
    EXPECT_FALSE(me.isContact || me.blocked || me.isBot);
    EXPECT_EQ(me.role, std::nullopt);
}

TEST_F(Session, LogoutWithTheServiceGoneClearsTheSessionAndKeepsKeysAndPreferences)
{
    ASSERT_FALSE(finish(state->verify(QStringLiteral("a@b.c"), QStringLiteral("123456"))));
    ASSERT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    for (const char* key : {"messenger.cache.u1", "messenger.draft.u1.c1", "messenger.draft.u1.c2",
                            "messenger.draft.u10.c1", "messenger.draft.u2.c1", "e2ee.identity.u1", "e2ee.chat.c1.1"})
        finish(store->write(QString::fromUtf8(key), QStringLiteral("value")));
    state->preferences()->setValue(QStringLiteral("messenger.draft.u1.c3"), QStringLiteral("old draft"));
    state->preferences()->setValue(QStringLiteral("quen.outbox.v2"), QStringLiteral("[]"));
    finish(state->set(QStringLiteral("accent"), 0xFF00C853u));

    service.down = true;
    bool signedOutWhenNotified = false;
    state->addListener([this, &signedOutWhenNotified] {
        signedOutWhenNotified = state->sessionState() == AppState::SessionState::SignedOut;
    });
    finish(state->logout());

    EXPECT_TRUE(signedOutWhenNotified);
    EXPECT_FALSE(state->accessToken());
    EXPECT_FALSE(state->refreshToken());
    EXPECT_TRUE(state->profile().empty());
    EXPECT_TRUE(state->mediaHeaders().isEmpty());
    // Qt itself may resend on a dropped keep-alive connection; what matters is that it was tried.
    EXPECT_GE(service.server.countOf("/api/v1/auth/logout"), 1);

    const QHash<QString, QString> left = finish(store->readAll());
    QStringList keys = left.keys();
    keys.sort();
    // The identity pair under its real names was made by the messenger start inside verify().
    EXPECT_EQ(keys, (QStringList{"e2ee.chat.c1.1", "e2ee.identity.u1", "e2ee.identity.u1.private",
                                 "e2ee.identity.u1.public", "messenger.draft.u10.c1", "messenger.draft.u2.c1"}));
    EXPECT_FALSE(state->preferences()->contains(QStringLiteral("messenger.draft.u1.c3")));
    EXPECT_TRUE(state->preferences()->contains(QStringLiteral("quen.outbox.v2")));
    EXPECT_EQ(state->accent().rgba(), 0xFF00C853u);
}

TEST(MediaHeaders, GoOnlyToTheApiOrigin)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://chat.example.org/api/v1"));
    AppState state(std::move(options));
    const QUrl own(QStringLiteral("https://chat.example.org/uploads/a.jpg"));
    EXPECT_TRUE(state.mediaHeadersFor(own).isEmpty()) << "signed out: no headers at all";

    finish(state.tokens(Json{{"accessToken", "tok"}, {"refreshToken", "ref"}}));
    const QHash<QString, QString> bearer{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};
    EXPECT_EQ(state.mediaHeaders(), bearer);

    const std::pair<const char*, bool> cases[] = {
        {"https://chat.example.org/uploads/a.jpg", true},
        {"https://CHAT.example.org:443/media/v.mp4", true},
        {"https://chat.example.org:8443/uploads/a.jpg", false},
        {"http://chat.example.org/uploads/a.jpg", false},
        {"https://cdn.example.org/uploads/a.jpg", false},
        {"https://chat.example.org.evil.test/a.jpg", false},
        {"https://evil.test/?u=https://chat.example.org/", false},
        {"not a url", false},
    };
    const QHash<QString, QString> none;
    for (const auto& [url, withToken] : cases)
        EXPECT_EQ(state.mediaHeadersFor(QUrl(QString::fromLatin1(url))), withToken ? bearer : none) << url;
}
