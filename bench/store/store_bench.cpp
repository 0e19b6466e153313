// The messenger store's speed: start-up from the offline cache, the realtime receive path and
// a cache save, each with the time it costs the UI thread.
#include "platform/secret_service_store.h"
#include "state/app_state.h"
#include "state/fake_tls_server.h"
#include "state/prefixed_secure_store.h"
#include "state/store_support.h"
#include "state/store_test_access.h"
#include "state/wait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <malloc.h>
#include <unistd.h>

#include <atomic>

using namespace tavelin;
using tavelin::testsupport::finish;

namespace {

constexpr int kChats = 100;
constexpr int kPerChat = 100;

Instant at(int seconds)
{
    return *parseInstant("2026-03-01T10:00:00Z") + std::chrono::seconds(seconds);
}

ChatMessage makeMessage(const QString& chatId, int index)
{
    ChatMessage m;
    m.clientId = QStringLiteral("0b6f3c1e-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0'));
    m.id = QStringLiteral("m-%1-%2").arg(chatId).arg(index);
    m.chatId = chatId;
    m.senderId = index % 2 ? QStringLiteral("u-a") : QStringLiteral("u-b");
    m.text = QStringLiteral("Сообщение номер %1: обычный текст средней длины, как в живой переписке.").arg(index);
    m.createdAt = at(index);
    m.sender = PublicUser::placeholder(m.senderId);
    m.sender.displayName = QStringLiteral("Собеседник");
    m.readBy = {QStringLiteral("u-b")};
    return m;
}

ChatModel makeChat(int index)
{
    ChatModel c;
    c.id = QStringLiteral("chat-%1").arg(index);
    c.type = QStringLiteral("direct");
    c.title = QStringLiteral("Собеседник %1").arg(index);
    c.peer = PublicUser::placeholder(QStringLiteral("u-%1").arg(index));
    c.createdAt = at(0);
    c.updatedAt = at(index);
    LastMessage last;
    last.id = QStringLiteral("m-last");
    last.senderId = c.peer->id;
    last.type = QStringLiteral("text");
    last.text = QStringLiteral("Последнее сообщение");
    last.createdAt = at(index);
    c.lastMessage = last;
    return c;
}

store::CacheSnapshot bigSnapshot()
{
    store::CacheSnapshot snapshot;
    for (int c = 0; c < kChats; ++c) {
        snapshot.chats.push_back(std::make_shared<const ChatModel>(makeChat(c)));
        store::MessageList list;
        for (int i = 0; i < kPerChat; ++i)
            list.push_back(std::make_shared<const ChatMessage>(makeMessage(snapshot.chats.back()->id, i)));
        snapshot.messages.emplace_back(snapshot.chats.back()->id, std::move(list));
    }
    return snapshot;
}

std::unique_ptr<AppState> signedInState(const QUrl& base, const QString& caFile = QString())
{
    AppStateOptions options;
    options.apiBaseUrl = base;
    options.extraCaFile = caFile;
    auto state = std::make_unique<AppState>(std::move(options));
    StoreTestAccess::signIn(*state, QStringLiteral("u-a"), QStringLiteral("token-a"));
    return state;
}

// The longest gap between ticks of a 1 ms timer on the UI thread: how long its event loop
// stalled while the measured work ran.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double longestMs() const { return static_cast<double>(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void runUntil(const std::function<bool()>& done, int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// --- Start-up from the cache ---

void StartFromCache(benchmark::State& bench)
{
    const QString cacheText = QString::fromStdString(store::serialiseCache(bigSnapshot()));
    for (auto _ : bench) {
        // Port 9 answers nothing: the loads from the service fail after the cached state shows.
        auto state = signedInState(QUrl(QStringLiteral("https://127.0.0.1:9/api/v1")));
        finish(state->secureStorage().write(StoreTestAccess::cacheKey(*state), cacheText));
        QElapsedTimer clock;
        double firstNotice = -1;
        state->addListener([&] {
            if (firstNotice < 0 && !state->chats().empty())
                firstNotice = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        });
        clock.start();
        QCoro::Task<> start = state->initializeMessenger();
        runUntil([&] { return firstNotice >= 0; });
        bench.SetIterationTime(firstNotice);
        finish(std::move(start));
        finish(StoreTestAccess::disconnect(*state));
        runUntil([&] { return !StoreTestAccess::cacheWriteRunning(*state); });
        if (state->chats().size() != kChats || state->messages().size() != kChats)
            bench.SkipWithError("the cache did not load whole");
    }
    bench.counters["cache_MB"] = static_cast<double>(cacheText.toUtf8().size()) / 1e6;
}
BENCHMARK(StartFromCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- Receive path ---

// A realtime endpoint on its own thread that answers "authenticate" with "ready" and then
// `count` new messages for one chat, as fast as it can write them.
class BurstServer : public QObject {
public:
    BurstServer(const testsupport::ThrowAwayCertificate& certificate, int count)
        : m_server(QStringLiteral("bench"), QWebSocketServer::SecureMode)
        , m_count(count)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate.certificate);
        tls.setPrivateKey(certificate.key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        for (int i = 0; i < count; ++i) {
            Json event = Json::object();
            event["type"] = "message.created";
            event["message"] = makeMessage(QStringLiteral("chat-burst"), i).toJson();
            event["message"]["senderId"] = "u-b";
            m_frames.push_back(QString::fromStdString(event.dump()));
        }
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* channel = m_server.nextPendingConnection();
            channel->setParent(this);
            QObject::connect(channel, &QWebSocket::textMessageReceived, this, [this, channel](const QString& frame) {
                if (!frame.contains(QLatin1String("authenticate")))
                    return;
                channel->sendTextMessage(QStringLiteral(R"({"type":"ready"})"));
                for (const QString& f : m_frames)
                    channel->sendTextMessage(f);
            });
        });
    }
    quint16 listen()
    {
        m_server.listen(QHostAddress::LocalHost);
        return m_server.serverPort();
    }

private:
    QWebSocketServer m_server;
    int m_count;
    std::vector<QString> m_frames;
};

void ReceiveBurst(benchmark::State& bench)
{
    const int count = static_cast<int>(bench.range(0));
    testsupport::ThrowAwayCertificate certificate;
    QThread serverThread;
    serverThread.start();
    BurstServer* server = nullptr;
    std::atomic<quint16> port{0};
    QObject anchor;
    anchor.moveToThread(&serverThread);
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            server = new BurstServer(certificate, count);
            port = server->listen();
        },
        Qt::BlockingQueuedConnection);

    for (auto _ : bench) {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        auto state = signedInState(QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1").arg(port.load())),
                                   certificate.pemFile);
        std::optional<StallProbe> probe;
        QElapsedTimer clock;
        bool started = false;
        QObject::connect(state.get(), &AppState::connectionChanged, [&] {
            if (state->realtimeReady() && !started) {
                started = true;
                clock.start();
                probe.emplace();
            }
        });
        finish(StoreTestAccess::connect(*state));
        runUntil([&] {
            const MessageList* list = state->messagesOf(QStringLiteral("chat-burst"));
            return list && list->size() == static_cast<size_t>(count);
        });
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double stall = probe ? probe->longestMs() : -1;
        probe.reset();
        bench.SetIterationTime(seconds);
        bench.counters["msgs_per_s"] = count / seconds;
        bench.counters["longest_stall_ms"] = stall;
        // Background saves and chat reloads the burst asked for end before measuring memory.
        runUntil([&] { return !StoreTestAccess::cacheWriteRunning(*state) && !StoreTestAccess::chatsReloadRunning(*state); });
        malloc_trim(0);
        bench.counters["MB_per_10k_stored"] =
            (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before)) / 1e6 * (10000.0 / count);
        finish(StoreTestAccess::disconnect(*state));
        const MessageList* list = state->messagesOf(QStringLiteral("chat-burst"));
        if (!list || list->size() != static_cast<size_t>(count))
            bench.SkipWithError("not every message arrived");
    }
    QMetaObject::invokeMethod(&anchor, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
}
BENCHMARK(ReceiveBurst)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// --- Cache save ---

void CacheSave(benchmark::State& bench)
{
    const QString cacheText = QString::fromStdString(store::serialiseCache(bigSnapshot()));
    auto state = signedInState(QUrl(QStringLiteral("https://127.0.0.1:9/api/v1")));
    finish(state->secureStorage().write(StoreTestAccess::cacheKey(*state), cacheText));
    finish(StoreTestAccess::loadCache(*state));
    for (auto _ : bench) {
        std::optional<StallProbe> probe(std::in_place);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<> save = StoreTestAccess::saveCache(*state);
        const double synchronous = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        finish(std::move(save));
        bench.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        bench.counters["ui_sync_part_ms"] = synchronous;
        bench.counters["longest_stall_ms"] = probe->longestMs();
    }
}
BENCHMARK(CacheSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same save into the desktop keyring, where the application keeps its cache: the text
// crosses D-Bus and gnome-keyring encrypts and stores it. Run inside a session with an unlocked
// keyring (as scripts/test provides one).
void CacheSaveToKeyring(benchmark::State& bench)
{
    std::shared_ptr<SecureStore> keyring = SecretServiceStore::connect();
    if (!keyring) {
        bench.SkipWithError("no Secret Service on this session bus");
        return;
    }
    const QString cacheText = QString::fromStdString(store::serialiseCache(bigSnapshot()));
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
    options.secureStore = std::make_unique<testsupport::PrefixedSecureStore>(
        keyring, QStringLiteral("bench.%1.").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto state = std::make_unique<AppState>(std::move(options));
    StoreTestAccess::signIn(*state, QStringLiteral("u-a"), QStringLiteral("token-a"));
    finish(state->secureStorage().write(StoreTestAccess::cacheKey(*state), cacheText));
    finish(StoreTestAccess::loadCache(*state));
    for (auto _ : bench) {
        std::optional<StallProbe> probe(std::in_place);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<> save = StoreTestAccess::saveCache(*state);
        const double synchronous = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        finish(std::move(save));
        bench.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        bench.counters["ui_sync_part_ms"] = synchronous;
        bench.counters["longest_stall_ms"] = probe->longestMs();
    }
    finish(state->secureStorage().remove(StoreTestAccess::cacheKey(*state)));
}
BENCHMARK(CacheSaveToKeyring)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor a save is compared with: serialising the same snapshot and writing it atomically.
void SerialiseAndAtomicWriteFloor(benchmark::State& bench)
{
    const store::CacheSnapshot snapshot = bigSnapshot();
    QTemporaryDir dir;
    for (auto _ : bench) {
        const std::string text = store::serialiseCache(snapshot);
        QSaveFile file(dir.filePath(QStringLiteral("cache.json")));
        file.open(QIODevice::WriteOnly);
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.flush();
        ::fsync(file.handle());
        file.commit();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(SerialiseAndAtomicWriteFloor)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
