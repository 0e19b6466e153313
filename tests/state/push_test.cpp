// The push bridge: registration at every messenger start, unregistration at sign-out, taps and
// the launch notification, against a scripted service and the process's own push service.
#include "push_notifications/push_notifications.h"
#include "state/app_state.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

std::vector<ScriptedRequest> pushRequests(const ScriptedService& server) {
    std::vector<ScriptedRequest> found;
    for (const ScriptedRequest& request : server.requests()) {
        if (request.path.startsWith("/api/v1/push/"))
            found.push_back(request);
    }
    return found;
}

int indexOf(const ScriptedService& server, const QByteArray& method, const QByteArray& pathPrefix) {
    const auto& requests = server.requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].method == method && requests[i].path.startsWith(pathPrefix))
            return static_cast<int>(i);
    }
    return -1;
}

ApiFailure serverError() {
    return ApiFailure(QStringLiteral("Сервер вернул ошибку 500."));
}

class Push : public ::testing::Test {
protected:
    // A signed-in state whose platform has the given push service (none: a desktop system).
    std::unique_ptr<AppState> makeState(std::unique_ptr<PushMessaging> messaging) {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(service.server.baseUrl());
        options.extraCaFile = service.server.caFile();
        options.secureStore = std::make_unique<SharedSecureStore>(std::make_shared<MemorySecureStore>());
        options.openPreferences = [path = dir.filePath(QStringLiteral("preferences.ini"))] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        options.pushMessaging = std::move(messaging);
        auto made = std::make_unique<AppState>(std::move(options));
        finish(made->initialize());
        StoreTestAccess::signIn(*made, QStringLiteral("u-a"), QStringLiteral("token-a"));
        return made;
    }

    std::unique_ptr<AppState> makeStateWithLocalPush() {
        auto messaging = std::make_unique<LocalPushMessaging>(QStringLiteral("linux"));
        local = messaging.get();
        finish(initializeFirebaseMessaging(*local));
        return makeState(std::move(messaging));
    }

    void settle(AppState& s) {
        finish(StoreTestAccess::disconnect(s));
        waitUntil([&] { return s.isIdle(); });
    }

    QString localToken() { return *finish(local->token()); }

    QTemporaryDir dir;
    ChatService service;
    LocalPushMessaging* local = nullptr; // owned by the state's push bridge
};

TEST_F(Push, EveryMessengerStartRegistersAndSignOutUnregistersFirst) {
    auto state = makeStateWithLocalPush();
    finish(state->initializeMessenger());

    auto sent = pushRequests(service.server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/api/v1/push/devices");
    const Json body = Json::parse(sent[0].body.toStdString());
    EXPECT_EQ(body, Json::parse(R"({"token":")" + localToken().toStdString() +
                                R"(","platform":"linux","locale":"ru"})"));
    EXPECT_EQ(state->push().pushToken(), localToken());

    // A messenger restart (a saved profile, the retry button) registers again.
    finish(state->initializeMessenger());
    EXPECT_EQ(pushRequests(service.server).size(), 2u);
    EXPECT_EQ(local->liveSubscriptions(), 2) << "a second activation must replace, not add, subscriptions";

    finish(state->logout());
    sent = pushRequests(service.server);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].method, "DELETE");
    EXPECT_EQ(QUrl::fromPercentEncoding(sent[2].path),
              QStringLiteral("/api/v1/push/devices/") + localToken());
    EXPECT_LT(indexOf(service.server, "DELETE", "/api/v1/push/devices/"),
              indexOf(service.server, "POST", "/api/v1/auth/logout"))
        << "push is deactivated before the service sign-out";
    EXPECT_EQ(state->push().pushToken(), std::nullopt);
    EXPECT_EQ(local->liveSubscriptions(), 0);
    settle(*state);
}

TEST_F(Push, WithoutPushMessagingNothingIsRegisteredOrUnregistered) {
    auto state = makeState(nullptr);
    finish(state->initializeMessenger());
    finish(state->logout());
    EXPECT_TRUE(pushRequests(service.server).empty());
    EXPECT_FALSE(state->push().subscribed());
    settle(*state);
}

TEST_F(Push, SignOutWithoutAnActivationSendsNoUnregistration) {
    auto state = makeStateWithLocalPush();
    finish(state->logout());
    EXPECT_TRUE(pushRequests(service.server).empty());
    settle(*state);
}

TEST_F(Push, RefusedRegistrationAndUnregistrationLeaveStartAndSignOutWhole) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна"))};
    service.failPush = true;
    auto state = makeStateWithLocalPush();
    finish(state->initializeMessenger());
    EXPECT_EQ(state->lastError(), std::nullopt);
    EXPECT_EQ(state->chats().size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return service.server.upgradesSeen() == 1; }));

    // The token is still undone at sign-out, whose own steps all go on.
    finish(state->logout());
    EXPECT_GE(indexOf(service.server, "DELETE", "/api/v1/push/devices/"), 0);
    EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    EXPECT_TRUE(state->chats().empty());
    settle(*state);
}

TEST_F(Push, ANewTokenFromThePushServiceIsRegisteredAndUndoneAtSignOut) {
    auto state = makeStateWithLocalPush();
    finish(state->initializeMessenger());
    const QString rotated = local->rotateToken();
    ASSERT_TRUE(waitUntil([&] { return pushRequests(service.server).size() == 2u; }));
    const Json body = Json::parse(pushRequests(service.server)[1].body.toStdString());
    EXPECT_EQ(body.value("token", ""), rotated.toStdString());
    ASSERT_TRUE(waitUntil([&] { return state->isIdle(); }));

    finish(state->logout());
    const auto sent = pushRequests(service.server);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(QUrl::fromPercentEncoding(sent[2].path), QStringLiteral("/api/v1/push/devices/") + rotated);
    settle(*state);
}

// --- The bridge on its own ---

struct Bridge : ::testing::Test {
    Bridge() {
        auto owned = std::make_unique<LocalPushMessaging>();
        messaging = owned.get();
        finish(initializeFirebaseMessaging(*messaging));
        bridge = std::make_unique<PushNotifications>(std::move(owned));
    }

    PushNotifications::RegisterCall recordRegistrations() {
        return [this](QString token, QString platform) -> QCoro::Task<> {
            registered.push_back(token + QLatin1Char('|') + platform);
            co_return;
        };
    }

    LocalPushMessaging* messaging = nullptr;
    std::unique_ptr<PushNotifications> bridge;
    QStringList registered;
};

TEST_F(Bridge, TheLaunchNotificationIsHandedOutOnce) {
    messaging->setLaunchNotification({{QStringLiteral("chatId"), QStringLiteral("c-7")}});
    finish(bridge->activate(recordRegistrations()));
    const auto first = bridge->takePendingOpen();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->value(QStringLiteral("chatId")), QStringLiteral("c-7"));
    EXPECT_EQ(bridge->takePendingOpen(), std::nullopt);
}

TEST_F(Bridge, TapsReachListenersOnlyWhileActivated) {
    QStringList opened;
    QObject::connect(bridge.get(), &PushNotifications::opened,
                     [&](const PushData& data) { opened << data.value(QStringLiteral("chatId")); });
    const PushData tap{{QStringLiteral("chatId"), QStringLiteral("c-1")}};
    messaging->deliverTap(tap);
    finish(bridge->activate(recordRegistrations()));
    messaging->deliverTap(tap);
    messaging->setLaunchNotification(tap);
    finish(bridge->deactivate([](QString) -> QCoro::Task<> { co_return; }));
    messaging->deliverTap(tap);
    EXPECT_EQ(opened, QStringList{QStringLiteral("c-1")});
}

TEST_F(Bridge, DeactivationClearsThePendingOpenAndIgnoresAFailingUnregistration) {
    messaging->setLaunchNotification({{QStringLiteral("chatId"), QStringLiteral("c-2")}});
    finish(bridge->activate(recordRegistrations()));
    ASSERT_EQ(registered.size(), 1);
    QStringList unregistered;
    finish(bridge->deactivate([&](QString token) -> QCoro::Task<> {
        unregistered << token;
        throw serverError();
        co_return;
    }));
    EXPECT_EQ(unregistered.size(), 1);
    EXPECT_TRUE(registered[0].startsWith(unregistered.value(0) + QLatin1Char('|')));
    EXPECT_EQ(bridge->takePendingOpen(), std::nullopt);
    EXPECT_EQ(bridge->pushToken(), std::nullopt);
}

TEST_F(Bridge, AServiceNotYetReadyGivesNoTokenAndNothingIsRegistered) {
    auto owned = std::make_unique<LocalPushMessaging>();
    PushNotifications unready(std::move(owned));
    finish(unready.activate(recordRegistrations()));
    EXPECT_TRUE(registered.isEmpty());
    EXPECT_EQ(unready.pushToken(), std::nullopt);

    // The background handler readies it, as the platform does for a message in the background.
    finish(firebaseMessagingBackgroundHandler(unready.messaging(), {}));
    finish(unready.activate(recordRegistrations()));
    EXPECT_EQ(registered.size(), 1);
}

} // namespace
