// Sending through the local development service:
// - a text in an encrypted direct chat, from sendText until the peer's AppState publishes it
//   from its realtime channel, against the floor of the same run: a bare HTTPS post of a
//   plain message and its delivery over the peer's realtime channel;
// - encrypting and uploading a 50 MiB file, with the longest stall of the UI thread meanwhile.
#include "e2ee/e2ee_service.h"
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/wait.h"
#include "support/local_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QElapsedTimer>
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
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace tavelin;
using tavelin::testsupport::finish;

using tavelin::bench::service;

std::unique_ptr<AppState> makeState(const QString& preferences)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(service().baseUrl());
    options.extraCaFile = service().caFile();
    options.secureStore = std::make_unique<MemorySecureStore>();
    options.openPreferences = [preferences] {
        return std::make_unique<QSettings>(preferences, QSettings::IniFormat);
    };
    auto state = std::make_unique<AppState>(std::move(options));
    finish(state->initialize());
    return state;
}

void signIn(AppState& state, const QString& email)
{
    finish(state.request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"),
                         Json{{"email", email.toStdString()}}));
    finish(state.verify(email, service().latestCode()));
}

// A registered user whose messenger runs (lists loaded, realtime channel open) with device keys.
std::unique_ptr<AppState> registeredUser(const QString& email, const char* username, const QString& preferences)
{
    auto state = makeState(preferences);
    signIn(*state, email); // a new account: no messenger yet
    finish(state->request(QStringLiteral("PATCH"), QStringLiteral("/users/me"),
                          Json{{"username", username}, {"displayName", username}}));
    signIn(*state, email); // now registered: the messenger starts
    finish(state->e2ee().initialize(state->currentUserId(), state->requestFunction()));
    QElapsedTimer waited;
    waited.start();
    while (!state->realtimeReady() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!state->realtimeReady())
        throw std::runtime_error("the realtime channel did not open");
    return state;
}

struct Pair {
    QTemporaryDir dir;
    std::unique_ptr<AppState> sender;
    std::unique_ptr<AppState> receiver;
    QString chatId;
};

Pair& pair()
{
    static Pair instance = [] {
        Pair made;
        made.sender = registeredUser(QStringLiteral("s@example.org"), "bench_sender",
                                     made.dir.filePath(QStringLiteral("s.ini")));
        made.receiver = registeredUser(QStringLiteral("r@example.org"), "bench_receiver",
                                       made.dir.filePath(QStringLiteral("r.ini")));
        const std::optional<Json> chat = finish(made.sender->request(
            QStringLiteral("POST"), QStringLiteral("/chats/direct"),
            Json{{"userId", made.receiver->currentUserId().toStdString()}}));
        made.chatId = QString::fromStdString(chat->at("id").get<std::string>());
        finish(made.sender->loadChats());
        return made;
    }();
    return instance;
}

bool ready(benchmark::State& state)
{
    try {
        pair();
        return true;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return false;
    }
}

// Watches the receiver from before the send (the frame may arrive while the sender still
// waits for its answer) and then runs the event loop until the text was published.
class DeliveryWatch {
public:
    DeliveryWatch(AppState& receiver, QString text) : m_text(std::move(text))
    {
        m_connection = QObject::connect(&receiver, &AppState::incomingMessages,
                                        [this](const ChatMessage& message) { m_seen = m_seen || message.text == m_text; });
    }
    ~DeliveryWatch() { QObject::disconnect(m_connection); }
    bool wait()
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_seen && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return m_seen;
    }

private:
    QString m_text;
    bool m_seen = false;
    QMetaObject::Connection m_connection;
};

QCoro::Task<QByteArray> post(QNetworkAccessManager* manager, QNetworkRequest request, QByteArray body)
{
    std::unique_ptr<QNetworkReply> reply(manager->post(request, body));
    co_await reply.get();
    co_return reply->readAll();
}

QByteArray plainMessage(const QString& text)
{
    Json body = Json::object();
    body["clientId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    body["type"] = "text";
    body["text"] = text.toStdString();
    return QByteArray::fromStdString(body.dump());
}

void FloorBareHttpsPostPlusRealtimeDelivery(benchmark::State& state)
{
    if (!ready(state))
        return;
    Pair& p = pair();
    QNetworkAccessManager manager;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(service().caFile()));
    QNetworkRequest request(QUrl(service().baseUrl() + QStringLiteral("/chats/") + p.chatId + QStringLiteral("/messages")));
    request.setSslConfiguration(ssl);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + p.sender->accessToken().value_or(QString()).toUtf8());
    int n = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("floor %1").arg(++n);
        DeliveryWatch watch(*p.receiver, text);
        finish(post(&manager, request, plainMessage(text)));
        if (!watch.wait())
            state.SkipWithError("not delivered");
    }
}

void SendEncryptedTextToPeerDelivery(benchmark::State& state)
{
    if (!ready(state))
        return;
    Pair& p = pair();
    int n = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("encrypted %1").arg(++n);
        DeliveryWatch watch(*p.receiver, text);
        finish(p.sender->sendText(p.chatId, text));
        if (!watch.wait())
            state.SkipWithError("not delivered");
    }
}

// The UI thread's longest gap between two ticks of a 1 ms timer.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.nsecsElapsed());
            m_clock.restart();
        });
        m_clock.start();
        m_timer.start();
    }
    double longestMs() const { return static_cast<double>(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

void EncryptAndUpload50MiB(benchmark::State& state)
{
    if (!ready(state))
        return;
    Pair& p = pair();
    constexpr qsizetype size = 50 * 1024 * 1024;
    QByteArray file(size, 'x');
    double longestStall = 0;
    for (auto _ : state) {
        StallMeter meter;
        const MessageAttachment uploaded = finish(p.sender->uploadChatAttachment(
            p.chatId, file, QStringLiteral("video/mp4"), QStringLiteral("clip.mp4")));
        longestStall = std::max(longestStall, meter.longestMs());
        if (!uploaded.encryption)
            state.SkipWithError("not encrypted");
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["longest_ui_stall_ms"] = longestStall;
}

} // namespace

BENCHMARK(FloorBareHttpsPostPlusRealtimeDelivery)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SendEncryptedTextToPeerDelivery)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(EncryptAndUpload50MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
