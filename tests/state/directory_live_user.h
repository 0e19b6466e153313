#pragma once

#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "support/devserver_fixture.h"

#include "state/wait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace tavelin::testsupport {

// One person on the real development service: their own AppState with its own in-memory
// secure store and preference file, signed in through the e-mail code and registered with
// saveProfile, as the registration page does it.
class LiveUser {
public:
    LiveUser(const DevServer& server, const QString& name)
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QString::fromStdString(server.baseUrl()));
        options.extraCaFile = QString::fromStdString(server.caFile());
        auto store = std::make_unique<MemorySecureStore>();
        m_store = store.get();
        options.secureStore = std::move(store);
        options.openPreferences = [path = m_dir.filePath(QStringLiteral("preferences.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::NativeFormat);
        };
        m_state = std::make_unique<AppState>(std::move(options));
        finish(m_state->initialize());

        const QString email = name + QStringLiteral("@example.test");
        Json body = Json::object();
        body["email"] = email.toStdString();
        finish(m_state->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), body));
        const QString code = QString::fromStdString(server.latestCode(email.toStdString()));
        if (finish(m_state->verify(email, code))) {
            // The at sign is how people type their name; the service must get it without.
            finish(m_state->saveProfile(name.at(0).toUpper() + name.mid(1), QStringLiteral("@") + name, QString(),
                                        std::nullopt, false));
        }
    }

    ~LiveUser()
    {
        // Let every exchange, the resynchronisation and the signal queues finish before the
        // state goes, so that no coroutine is left waiting on something that no longer exists.
        waitUntil([this] { return m_state->isIdle(); }, 20000);
    }

    AppState& state() const { return *m_state; }
    AppState* operator->() const { return m_state.get(); }
    QString id() const { return m_state->currentUserId(); }
    MemorySecureStore& store() const { return *m_store; }

    // Runs the event loop until the condition holds or the time is up; returns the condition.
    static bool waitUntil(const std::function<bool()>& condition, int milliseconds = 10000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    MemorySecureStore* m_store = nullptr;
    std::unique_ptr<AppState> m_state;
};

} // namespace tavelin::testsupport
