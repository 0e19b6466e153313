// The cost of AppState::request over a bare QNetworkAccessManager GET of the same endpoint of
// the local development service, and initialize() with a saved session to "signed in".
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/prefixed_secure_store.h"
#include "state/wait.h"
#include "support/local_service.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <stdexcept>

namespace {

using namespace tavelin;
using tavelin::testsupport::finish;

using tavelin::bench::service;

AppStateOptions optionsFor(std::shared_ptr<SecureStore> store)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(service().baseUrl());
    options.extraCaFile = service().caFile();
    options.secureStore = std::make_unique<testsupport::PrefixedSecureStore>(std::move(store), QString());
    static QTemporaryDir preferences;
    options.openPreferences = [] {
        return std::make_unique<QSettings>(preferences.filePath(QStringLiteral("p.conf")), QSettings::NativeFormat);
    };
    return options;
}

// One registered account whose refresh token sits in `store`.
std::shared_ptr<SecureStore> registeredAccount()
{
    static std::shared_ptr<SecureStore> store = [] {
        auto shared = std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>());
        AppState state(optionsFor(shared));
        finish(state.request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"),
                             Json{{"email", "bench@example.com"}}));
        finish(state.verify(QStringLiteral("bench@example.com"), service().latestCode()));
        finish(state.request(QStringLiteral("PATCH"), QStringLiteral("/users/me"), Json{{"username", "bench"}}));
        return shared;
    }();
    return store;
}

// False (and the benchmark skipped) when the development service cannot be started.
bool serviceRuns(benchmark::State& state)
{
    try {
        service();
        registeredAccount();
        return true;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return false;
    }
}

QCoro::Task<QByteArray> bareGet(QNetworkAccessManager* manager, QNetworkRequest request)
{
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    co_await reply.get();
    co_return reply->readAll();
}

void BareQnamGetUsersMe(benchmark::State& state)
{
    if (!serviceRuns(state))
        return;
    AppState app(optionsFor(registeredAccount()));
    finish(app.initialize());
    QNetworkAccessManager manager;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(service().caFile()));
    QNetworkRequest request(QUrl(service().baseUrl() + QStringLiteral("/users/me")));
    request.setSslConfiguration(ssl);
    request.setRawHeader("Authorization", "Bearer " + app.accessToken().value_or(QString()).toUtf8());
    finish(bareGet(&manager, request)); // connection and TLS handshake outside the loop
    for (auto _ : state) {
        const QByteArray body = finish(bareGet(&manager, request));
        if (!body.startsWith('{'))
            state.SkipWithError("unexpected answer");
    }
}
BENCHMARK(BareQnamGetUsersMe)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void AppStateRequestUsersMe(benchmark::State& state)
{
    if (!serviceRuns(state))
        return;
    AppState app(optionsFor(registeredAccount()));
    finish(app.initialize());
    finish(app.request(QStringLiteral("GET"), QStringLiteral("/users/me")));
    for (auto _ : state) {
        const auto me = finish(app.request(QStringLiteral("GET"), QStringLiteral("/users/me")));
        if (!me || !me->is_object())
            state.SkipWithError("unexpected answer");
    }
}
BENCHMARK(AppStateRequestUsersMe)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void InitializeSavedSessionToSignedIn(benchmark::State& state)
{
    if (!serviceRuns(state))
        return;
    const auto store = registeredAccount();
    for (auto _ : state) {
        AppState app(optionsFor(store));
        finish(app.initialize());
        if (app.sessionState() != AppState::SessionState::SignedIn)
            state.SkipWithError("the saved session did not restore");
    }
}
BENCHMARK(InitializeSavedSessionToSignedIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace
