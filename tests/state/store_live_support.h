#pragma once

// Devices of real users against the real development service: each device is its own AppState
// with its own corner of the session keyring (its own identity key, chat keys, refresh token,
// cache and drafts) and its own preference file, signed in through the e-mail code flow.
#include "platform/memory_secure_store.h"
#include "platform/secret_service_store.h"
#include "state/app_state.h"
#include "state/prefixed_secure_store.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtGlobal>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelin::testsupport {

inline Json jsonObject(std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json object = Json::object();
    for (const auto& [key, value] : fields)
        object[key] = value;
    return object;
}

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

inline QString qstr(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

class LiveWorld {
public:
    explicit LiveWorld(std::vector<std::string> serverArgs = {})
        : server(std::move(serverArgs))
        , prefix(QStringLiteral("live.%1.").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
    {
        keyring = SecretServiceStore::connect();
        // scripts/test and CI always provide a keyring; a bare run falls back to memory.
        if (!keyring) {
            if (qEnvironmentVariableIsSet("CI"))
                throw std::runtime_error("no Secret Service answered on the session bus");
            keyring = std::make_shared<MemorySecureStore>();
        }
    }

    ~LiveWorld()
    {
        // The keyring is shared by every test of the session: leave nothing of ours behind.
        try {
            const QHash<QString, QString> all = finish(keyring->readAll());
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                if (it.key().startsWith(prefix))
                    finish(keyring->remove(it.key()));
            }
        } catch (...) {
        }
    }

    LiveWorld(const LiveWorld&) = delete;
    LiveWorld& operator=(const LiveWorld&) = delete;

    QString settingsPath(const QString& device) const { return dir.filePath(device + QStringLiteral(".ini")); }

    // A device's secure store as the application sees it (no prefix).
    std::shared_ptr<SecureStore> storeOf(const QString& device) const
    {
        return std::make_shared<PrefixedSecureStore>(keyring, prefix + device + QLatin1Char('.'));
    }

    // A fresh AppState for `device`; the same device name again is the same installation
    // after a restart.
    std::unique_ptr<AppState> open(const QString& device) const
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
        options.extraCaFile = QString::fromStdString(server.caFile());
        options.secureStore = std::make_unique<PrefixedSecureStore>(keyring, prefix + device + QLatin1Char('.'));
        const QString path = settingsPath(device);
        options.openPreferences = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
        return std::make_unique<AppState>(std::move(options));
    }

    // The e-mail code flow; a registered user's messenger starts inside verify().
    bool signIn(AppState& state, const QString& email) const
    {
        finish(state.request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"),
                             jsonObject({{"email", utf8(email)}})));
        const std::string code = server.latestCode(utf8(email));
        if (code.size() != 6)
            throw std::runtime_error("no sign-in code was mailed");
        return finish(state.verify(email, QString::fromStdString(code)));
    }

    // Creates the account with a user name on a throw-away installation; returns the user id.
    QString registerUser(const QString& email, const QString& username)
    {
        const QString device = QStringLiteral("register-") + username;
        auto state = open(device);
        if (!signIn(*state, email))
            throw std::runtime_error("the address already had an account");
        finish(state->request(QStringLiteral("PATCH"), QStringLiteral("/users/me"),
                              jsonObject({{"username", utf8(username)}, {"displayName", utf8(username)}})));
        const QString userId = state->currentUserId();
        finish(state->logout());
        retire(*state);
        return userId;
    }

    // A signed-in device with its messenger started and its realtime channel ready.
    std::unique_ptr<AppState> device(const QString& device, const QString& email) const
    {
        auto state = open(device);
        if (signIn(*state, email))
            throw std::runtime_error("the user was not registered");
        if (!waitUntil([&] { return state->realtimeReady() && !StoreTestAccess::resyncRunning(*state); }, 20000))
            throw std::runtime_error("the realtime channel did not become ready");
        return state;
    }

    // Lets the background work of a state end before it is destroyed.
    static void retire(AppState& state)
    {
        finish(StoreTestAccess::disconnect(state));
        waitUntil([&] {
            return !StoreTestAccess::cacheWriteRunning(state) && !StoreTestAccess::chatsReloadRunning(state)
                   && !StoreTestAccess::resyncRunning(state);
        });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    DevServer server;
    QTemporaryDir dir;
    std::shared_ptr<SecureStore> keyring;
    QString prefix;
};

inline QString createDirectChat(AppState& state, const QString& peerId)
{
    const std::optional<Json> chat =
        finish(state.request(QStringLiteral("POST"), QStringLiteral("/chats/direct"), jsonObject({{"userId", utf8(peerId)}})));
    return qstr(chat->at("id"));
}

// Posts a message the way the sending code does: a clear text, or "" with the payload.
inline Json postMessage(AppState& state, const QString& chatId, const QString& clientId, const QString& text,
                        const std::optional<Json>& encryption = std::nullopt)
{
    Json body = Json::object();
    body["clientId"] = utf8(clientId);
    body["text"] = encryption ? std::string() : utf8(text);
    if (encryption)
        body["encryption"] = *encryption;
    const std::optional<Json> answer = finish(
        state.request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages"), body));
    return *answer;
}

inline MessagePtr findByClientId(const AppState& state, const QString& chatId, const QString& clientId)
{
    if (const MessageList* list = state.messagesOf(chatId)) {
        for (const MessagePtr& message : *list) {
            if (message->clientId == clientId)
                return message;
        }
    }
    return nullptr;
}

} // namespace tavelin::testsupport
