// Sessions against the real development service over TLS, with secrets in the real session
// keyring (each test in its own corner of it).
#include "platform/memory_secure_store.h"
#include "platform/secret_service_store.h"
#include "state/app_state.h"
#include "state/directory_live_user.h"
#include "state/keyring_corner.h"
#include "state/prefixed_secure_store.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::PrefixedSecureStore;

namespace {

// What the screens could see at one moment of a start.
struct Seen {
    bool initialized = false;
    AppState::SessionState session = AppState::SessionState::SignedOut;
    bool accessToken = false;
    bool syncing = false;
    QString userId;
    QStringList chatIds;
};

Seen seen(const AppState& state)
{
    Seen now;
    now.initialized = state.initialized();
    now.session = state.sessionState();
    now.accessToken = state.accessToken().has_value();
    now.syncing = state.syncing();
    now.userId = state.currentUserId();
    for (const auto& chat : state.chats())
        now.chatIds.push_back(chat->id);
    return now;
}

// Every state a start hands to the screens: at the first screen and at each change after it.
void watchStart(AppState& state, std::vector<Seen>& log)
{
    QObject::connect(&state, &AppState::initializedChanged, &state, [&state, &log] { log.push_back(seen(state)); });
    state.addListener([&state, &log] {
        if (state.initialized())
            log.push_back(seen(state));
    });
}

class SessionWithService : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = testsupport::keyringCornerForTest();
        launch();
    }

    void TearDown() override
    {
        settle();
        if (!store)
            return;
        const auto left = finish(store->readAll());
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            finish(store->remove(it.key()));
    }

    // A fresh AppState over the same secure store and preference file: the next app launch.
    void launch()
    {
        settle();
        state.reset();
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
        options.extraCaFile = QString::fromStdString(server.caFile());
        options.secureStore = std::make_unique<PrefixedSecureStore>(store, QString());
        options.openPreferences = [path = dir.filePath(QStringLiteral("preferences.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        if (pushService)
            options.pushMessaging = pushService();
        state = std::make_unique<AppState>(std::move(options));
        if (timers)
            state->setTimerFactory(timers);
        if (beforeStart)
            beforeStart(*state);
        finish(state->initialize());
    }

    // Runs the event loop until the condition holds or the time is up; returns the condition.
    static bool waitUntil(const std::function<bool()>& condition, int milliseconds = 15000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    }

    // Every timer the state starts: its delay is written down, and it fires a hundred times
    // sooner, so back-off sequences run in a fraction of their real time.
    void recordTimers()
    {
        timers = [this](std::chrono::milliseconds delay, std::function<void()> onTimeout) -> TimerHandle {
            delays.push_back(delay);
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTimeout));
            timer->start(delay / 100);
            return timer;
        };
    }

    // A registered user with one direct chat and one message in it, whose snapshot is saved;
    // the state is gone afterwards, as after quitting the app.
    ChatModel registeredUserWithAChat(const QString& name)
    {
        EXPECT_TRUE(signIn(name + QStringLiteral("@example.com")));
        finish(state->saveProfile(QStringLiteral("Ольга"), name, QString(), std::nullopt, false));
        ChatModel chat;
        {
            testsupport::LiveUser peer(server, name + QStringLiteral("peer"));
            chat = finish(state->createDirectChat(peer.id()));
            finish(state->sendText(chat.id, QStringLiteral("Привет из снимка")));
            finish(state->loadMessages(chat.id)); // waits for its cache save
        }
        userId = state->currentUserId();
        settle();
        state.reset();
        return chat;
    }

    // Signs in by e-mail code, reading the code from the service's mail folder.
    bool signIn(const QString& email)
    {
        finish(state->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"),
                              Json{{"email", email.toStdString()}}));
        const std::string code = server.latestCode(email.toStdString());
        EXPECT_EQ(code.size(), 6u);
        return finish(state->verify(email, QString::fromStdString(code)));
    }

    void registerAs(const char* username)
    {
        const auto profile = finish(state->request(QStringLiteral("PATCH"), QStringLiteral("/users/me"),
                                                   Json{{"username", username}, {"displayName", "Анна"}}));
        ASSERT_TRUE(profile && profile->is_object());
    }

    std::optional<QString> secure(const QString& key) { return finish(store->read(key)); }

    // Lets the state finish what it started (the messenger's first loads, the realtime
    // opening) before it is destroyed, as the app does before it quits.
    void settle()
    {
        QDeadlineTimer deadline(20000);
        while (state && !state->isIdle() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(!state || state->isIdle()) << "the state stayed busy";
    }

    // The platforms of this user's push registrations, as the service's database holds them.
    std::vector<std::string> pushPlatforms(const QString& userId)
    {
        const std::string path = server.dataDir() + "/tavelin.sqlite3";
        sqlite3* db = nullptr;
        std::vector<std::string> platforms;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            ADD_FAILURE() << "cannot open the service's database";
            return platforms;
        }
        sqlite3_stmt* query = nullptr;
        const std::string id = userId.toStdString();
        if (sqlite3_prepare_v2(db, "SELECT platform FROM push_devices WHERE user_id = ?", -1, &query, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(query, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(query) == SQLITE_ROW)
                platforms.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db);
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        return platforms;
    }

    DevServer server;
    QTemporaryDir dir;
    std::function<std::unique_ptr<PushMessaging>()> pushService; // none: a desktop system
    std::shared_ptr<SecureStore> store;
    TimerFactory timers; // none: real timers
    std::function<void(AppState&)> beforeStart; // watches a launch from before its start
    std::vector<Seen> log; // what watchStart saw; outlives the state it watches
    std::vector<std::chrono::milliseconds> delays;
    QString userId;
    std::unique_ptr<AppState> state;
};

bool holdsMessage(const AppState& state, const QString& chatId, const QString& text)
{
    const AppState::MessageList* list = state.messagesOf(chatId);
    return list && std::any_of(list->begin(), list->end(), [&text](const MessagePtr& m) { return m->text == text; });
}

} // namespace

TEST_F(SessionWithService, EmailCodeSignInSurvivesARestart)
{
    ASSERT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    ASSERT_TRUE(signIn(QStringLiteral("anna@example.com")));
    EXPECT_EQ(state->sessionState(), AppState::SessionState::NotRegistered);
    const QString userId = state->currentUserId();
    EXPECT_FALSE(userId.isEmpty());
    const std::optional<QString> firstRefresh = secure(QStringLiteral("refreshToken"));
    ASSERT_TRUE(firstRefresh);
    registerAs("anna");

    launch();
    EXPECT_TRUE(state->initialized());
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_EQ(state->currentUserId(), userId);
    EXPECT_EQ(state->displayName(), QStringLiteral("Анна"));
    // The restart exchanged the saved token; the new one is what the next launch will use.
    EXPECT_EQ(secure(QStringLiteral("refreshToken")), state->refreshToken());

    launch();
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_EQ(state->currentUserId(), userId);
}

TEST_F(SessionWithService, TheServiceHoldsThePushRegistrationOfASignedInDeviceUntilSignOut)
{
    pushService = [] {
        auto local = std::make_unique<LocalPushMessaging>(QStringLiteral("linux"));
        finish(initializeFirebaseMessaging(*local));
        return local;
    };
    launch();
    ASSERT_TRUE(signIn(QStringLiteral("vera@example.com")));
    registerAs("vera");
    launch(); // a registered user's start runs the messenger start, push activation last
    ASSERT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    ASSERT_TRUE(state->push().pushToken().has_value());
    const QString userId = state->currentUserId();
    EXPECT_EQ(pushPlatforms(userId), std::vector<std::string>{"linux"});

    settle();
    finish(state->logout());
    EXPECT_TRUE(pushPlatforms(userId).empty());
    EXPECT_EQ(state->push().pushToken(), std::nullopt);
}

TEST_F(SessionWithService, LogoutClearsTheSessionAndKeepsKeysAppearanceAndOutbox)
{
    ASSERT_TRUE(signIn(QStringLiteral("boris@example.com")));
    registerAs("boris");
    const QString uid = state->currentUserId();
    const QString savedRefresh = *secure(QStringLiteral("refreshToken"));
    for (const QString& key : {"messenger.cache." + uid, "messenger.draft." + uid + ".c1", "e2ee.identity." + uid,
                               QStringLiteral("e2ee.chat.c1.1")})
        finish(store->write(key, QStringLiteral("value")));
    state->preferences()->setValue(QStringLiteral("messenger.draft.") + uid + QStringLiteral(".c2"), "draft");
    state->preferences()->setValue(QStringLiteral("quen.outbox.v2"), QStringLiteral("[]"));
    finish(state->set(QStringLiteral("theme"), "Светлая"));

    finish(state->logout());

    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    EXPECT_TRUE(state->mediaHeaders().isEmpty());
    EXPECT_EQ(state->currentUserId(), QString());
    const auto left = finish(store->readAll());
    QStringList keys = left.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("e2ee.chat.c1.1"), "e2ee.identity." + uid}));
    EXPECT_FALSE(state->preferences()->contains(QStringLiteral("messenger.draft.") + uid + QStringLiteral(".c2")));
    EXPECT_TRUE(state->preferences()->contains(QStringLiteral("quen.outbox.v2")));
    EXPECT_EQ(state->themeMode(), AppState::ThemeMode::Light);

    // The service ended that session: its refresh token no longer starts one.
    finish(store->write(QStringLiteral("refreshToken"), savedRefresh));
    launch();
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    EXPECT_EQ(state->themeMode(), AppState::ThemeMode::Light);
}

TEST_F(SessionWithService, RejectedRefreshTokenStartsSignedOutWithoutAMessage)
{
    finish(store->write(QStringLiteral("refreshToken"), QStringLiteral("not-a-token-this-service-issued")));
    settle();
    state.reset();
    int notifications = 0;
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
    options.extraCaFile = QString::fromStdString(server.caFile());
    options.secureStore = std::make_unique<PrefixedSecureStore>(store, QString());
    options.openPreferences = [path = dir.filePath(QStringLiteral("preferences.conf"))] {
        return std::make_unique<QSettings>(path, QSettings::NativeFormat);
    };
    state = std::make_unique<AppState>(std::move(options));
    state->addListener([&notifications] { ++notifications; });

    finish(state->initialize()); // must not raise

    EXPECT_TRUE(state->initialized());
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(state->lastError(), std::nullopt);
    // The token stays as it was read; only a sign-out deletes it.
    EXPECT_EQ(secure(QStringLiteral("refreshToken")), QStringLiteral("not-a-token-this-service-issued"));
}

TEST_F(SessionWithService, AStartWithoutTheServiceShowsTheSnapshotAndRecoversWhenItComesBack)
{
    const ChatModel chat = registeredUserWithAChat(QStringLiteral("olga"));
    server.stop();
    recordTimers();
    launch();

    // Signed in, offline: the messenger of the remembered profile, from the snapshot.
    ASSERT_TRUE(state->initialized());
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_TRUE(state->serviceUnreachable());
    EXPECT_EQ(state->currentUserId(), userId);
    EXPECT_EQ(state->displayName(), QStringLiteral("Ольга"));
    ASSERT_EQ(state->chats().size(), 1u);
    EXPECT_EQ(state->chats().front()->id, chat.id);
    EXPECT_TRUE(holdsMessage(*state, chat.id, QStringLiteral("Привет из снимка")));
    EXPECT_FALSE(state->realtimeReady());
    EXPECT_TRUE(secure(QStringLiteral("refreshToken"))) << "the saved session stays";

    int flips = 0;
    QObject::connect(state.get(), &AppState::serviceUnreachableChanged, [&flips] { ++flips; });
    // The retries wait as the realtime channel's reconnections do.
    ASSERT_TRUE(waitUntil([this] { return delays.size() >= 7; }));
    using std::chrono::seconds;
    const std::vector<std::chrono::milliseconds> backoff{seconds(1), seconds(2),  seconds(4), seconds(8),
                                                         seconds(16), seconds(32), seconds(32)};
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(delays.begin(), delays.begin() + 7), backoff);
    EXPECT_TRUE(state->serviceUnreachable());
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);

    server.restartOnSamePort();
    ASSERT_TRUE(waitUntil([this] { return !state->serviceUnreachable() && state->realtimeReady(); }))
        << "no recovery; last error: " << state->lastError().value_or(QString()).toStdString();
    EXPECT_EQ(flips, 1);
    EXPECT_TRUE(state->accessToken());
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_EQ(state->lastError(), std::nullopt);
    ASSERT_EQ(state->chats().size(), 1u);
    EXPECT_EQ(state->chats().front()->id, chat.id);
    // The service's own answers now: its page of the chat carries the message under its id.
    finish(state->loadMessages(chat.id));
    EXPECT_TRUE(holdsMessage(*state, chat.id, QStringLiteral("Привет из снимка")));
    EXPECT_EQ(secure(QStringLiteral("refreshToken")), state->refreshToken()) << "the refresh rotated the token";
}

TEST_F(SessionWithService, ARefusedSessionEndsOnTheSignInPageAlsoAfterAnOfflineStart)
{
    registeredUserWithAChat(QStringLiteral("petr"));
    // A token the service already exchanged: it refuses it.
    const QString stale = *secure(QStringLiteral("refreshToken"));
    launch();
    ASSERT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    ASSERT_NE(secure(QStringLiteral("refreshToken")), stale);
    settle();
    state.reset();
    finish(store->write(QStringLiteral("refreshToken"), stale));

    server.stop();
    recordTimers();
    launch();
    ASSERT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    ASSERT_TRUE(state->serviceUnreachable());
    ASSERT_FALSE(state->chats().empty());

    server.restartOnSamePort();
    ASSERT_TRUE(waitUntil([this] { return !state->serviceUnreachable(); }));
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    EXPECT_EQ(state->currentUserId(), QString());
    EXPECT_TRUE(state->chats().empty());
    EXPECT_TRUE(state->messages().isEmpty());
    const std::size_t timersThen = delays.size();
    QThread::msleep(400); // longer than the next scaled retry would wait
    QCoreApplication::processEvents();
    EXPECT_EQ(delays.size(), timersThen) << "nothing retries a refused session";
}

TEST_F(SessionWithService, AStartWithoutTheServiceNeedsTheRememberedProfile)
{
    // A user not yet registered has no messenger to show offline (and registration needs the
    // service), so the start ends signed out as before, and nothing retries.
    ASSERT_TRUE(signIn(QStringLiteral("lev@example.com")));
    EXPECT_TRUE(secure(QStringLiteral("session.profile"))) << "the profile is remembered at sign-in";
    settle();
    state.reset();
    server.stop();
    recordTimers();
    launch();
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut) << "not registered: nothing to open";
    EXPECT_FALSE(state->serviceUnreachable());
    EXPECT_TRUE(delays.empty());
    EXPECT_TRUE(secure(QStringLiteral("refreshToken")));
}

TEST_F(SessionWithService, ASignedInStartShowsTheCachedHomeFirstAndThenTheServicesLists)
{
    const ChatModel cached = registeredUserWithAChat(QStringLiteral("nina"));
    // The service has moved on since the snapshot: a chat the snapshot does not know.
    testsupport::LiveUser newcomer(server, QStringLiteral("ninanew"));
    const ChatModel fresh = finish(newcomer->createDirectChat(userId));
    finish(newcomer->sendText(fresh.id, QStringLiteral("Новое после снимка")));

    beforeStart = [this](AppState& starting) { watchStart(starting, log); };
    launch();

    ASSERT_FALSE(log.empty());
    const Seen& first = log.front();
    EXPECT_TRUE(first.initialized);
    EXPECT_EQ(first.session, AppState::SessionState::SignedIn) << "the home, not the sign-in page";
    EXPECT_FALSE(first.accessToken) << "the home came before the session's refresh";
    EXPECT_TRUE(first.syncing);
    EXPECT_EQ(first.userId, userId);
    EXPECT_EQ(first.chatIds, QStringList{cached.id}) << "the snapshot, before the service's lists";
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const Seen& s) {
        return s.session == AppState::SessionState::SignedIn;
    })) << "the home stays while the service answers";

    // Then the service's answers: the session, the fresh lists, the realtime channel.
    ASSERT_TRUE(waitUntil([this] { return state->realtimeReady(); }));
    EXPECT_TRUE(state->accessToken());
    EXPECT_FALSE(state->syncing());
    EXPECT_EQ(state->lastError(), std::nullopt);
    QStringList ids;
    for (const auto& chat : state->chats())
        ids.push_back(chat->id);
    ids.sort();
    QStringList expected{cached.id, fresh.id};
    expected.sort();
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(holdsMessage(*state, cached.id, QStringLiteral("Привет из снимка")));
    EXPECT_EQ(secure(QStringLiteral("refreshToken")), state->refreshToken()) << "the refresh rotated the token";

    // The exchanged token still owns the remembered profile: the next start is quick again.
    settle();
    log.clear();
    launch();
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(log.front().accessToken);
    EXPECT_EQ(log.front().session, AppState::SessionState::SignedIn);
    EXPECT_EQ(log.front().chatIds.size(), 2);
}

TEST_F(SessionWithService, ARefusedSessionAfterTheCachedHomeEndsOnTheSignInPage)
{
    const ChatModel cached = registeredUserWithAChat(QStringLiteral("ivan"));
    // The saved token is spent elsewhere (another copy of this store, say): the service
    // refuses it from now on, and only its answer can tell.
    const QString saved = *secure(QStringLiteral("refreshToken"));
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
        options.extraCaFile = QString::fromStdString(server.caFile());
        AppState elsewhere(std::move(options));
        ASSERT_TRUE(finish(elsewhere.request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"),
                                             Json{{"refreshToken", saved.toStdString()}}, false)));
    }

    beforeStart = [this](AppState& starting) { watchStart(starting, log); };
    launch();

    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().session, AppState::SessionState::SignedIn);
    EXPECT_EQ(log.front().chatIds, QStringList{cached.id});
    // The home gave way to the sign-in page, and that was handed to the screens.
    EXPECT_EQ(log.back().session, AppState::SessionState::SignedOut);
    EXPECT_TRUE(log.back().chatIds.isEmpty());
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    EXPECT_EQ(state->currentUserId(), QString());
    EXPECT_TRUE(state->chats().empty());
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_FALSE(state->syncing());
    EXPECT_FALSE(state->serviceUnreachable());
    EXPECT_EQ(state->lastError(), std::nullopt) << "the sign-in page is the message";
    EXPECT_EQ(secure(QStringLiteral("refreshToken")), saved) << "the token stays as read";
}

TEST_F(SessionWithService, ARememberedProfileOfAnotherAccountShowsNothingOfIt)
{
    // The remembered profile and its snapshot are Ольга's; the saved session is another
    // user's (stored by a sign-in that did not get as far as the profile).
    const ChatModel hers = registeredUserWithAChat(QStringLiteral("olgaold"));
    const QString herId = userId;
    testsupport::LiveUser other(server, QStringLiteral("gleb"));
    ASSERT_TRUE(other->refreshToken());
    finish(store->write(QStringLiteral("refreshToken"), *other->refreshToken()));

    beforeStart = [this](AppState& starting) { watchStart(starting, log); };
    launch();

    ASSERT_FALSE(log.empty());
    for (const Seen& moment : log) {
        EXPECT_NE(moment.userId, herId);
        EXPECT_FALSE(moment.chatIds.contains(hers.id)) << "her chat was shown";
    }
    EXPECT_TRUE(log.front().accessToken) << "no home before the service named the user";
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_EQ(state->currentUserId(), other.id());
    EXPECT_FALSE(state->messages().contains(hers.id));
    EXPECT_NE(state->displayName(), QStringLiteral("Ольга"));
}

TEST(SessionWithShortLivedTokens, ExpiredAccessTokenIsRefreshedOnceAndTheRequestRepeated)
{
    DevServer server({"--access-token-ttl", "1"});
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
    options.extraCaFile = QString::fromStdString(server.caFile());
    AppState state(std::move(options));
    const std::string email = "vera@example.com";
    finish(state.request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), Json{{"email", email}}));
    finish(state.verify(QString::fromStdString(email), QString::fromStdString(server.latestCode(email))));
    const auto firstAccess = state.accessToken();

    QThread::msleep(2100); // let the one-second access token expire
    const auto me = finish(state.request(QStringLiteral("GET"), QStringLiteral("/users/me")));

    ASSERT_TRUE(me && me->is_object());
    EXPECT_EQ(QString::fromStdString(me->value("id", "")), state.currentUserId());
    EXPECT_NE(state.accessToken(), firstAccess);
}
