// Calls on loopback between clients of the local development service, in this one process, on
// real webrtcbin pipelines with the stand-in tone and picture (640×480, 30 frames a second):
// - from answering to the first decoded remote audio and to the first remote picture, at the
//   side that answers;
// - the CPU that a 1:1 audio call and a 1:1 video call take per participant (process CPU time
//   over wall time, halved: both sides run here), with the UI thread's longest stall during the
//   video call while its pictures go to Qt Multimedia video sinks as on the call screen;
// - a three-person video mesh: pictures received per second per stream, and the CPU.
#include "live_calls/call_session.h"
#include "live_calls/call_session_view_model.h"
#include "live_calls/media_engine.h"
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/wait.h"
#include "support/local_service.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>

#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace tavelin;
using tavelin::bench::service;
using tavelin::testsupport::finish;

// Runs a nested event loop for about 2 ms between checks, so that timers, sockets and signals on
// this thread go on working while it waits. The condition is tested before the deadline, so one
// that already holds returns at once. False means the time ran out; the caller decides whether
// that matters.
bool waitUntil(const std::function<bool()>& condition, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Spins the event loop instead of sleeping, since the clients live on this thread and would stall
// with it.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

MediaSettings loopbackMedia()
{
    MediaSettings settings;
    settings.testMicrophone = true;
    settings.testCamera = true;
    settings.playAudio = false;
    settings.localAddresses = {QStringLiteral("127.0.0.1")};
    return settings;
}

// User plus system time of all threads in the process, so the figures cover every participant and
// whatever else runs here. 2.3 s of user and 1.2 s of system time give 3.5.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// GLib counts in microseconds, hence the factor. The engine's first-media times are subtracted
// from this value, so both must stay on the same monotonic clock.
std::int64_t nowNs()
{
    return static_cast<std::int64_t>(g_get_monotonic_time()) * 1000;
}

// One signed-in client with its own store, preferences and at most one call. Members are destroyed
// in reverse order, so the session goes before the state it was built on, and the folder with the
// preferences file goes last.
struct Person {
    explicit Person(const QString& name)
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(service().baseUrl());
        options.extraCaFile = service().caFile();
        options.secureStore = std::make_unique<MemorySecureStore>();
        // The path is copied into the function, so the state can open its preferences whenever it
        // likes; each person has a separate file.
        options.openPreferences = [path = dir.filePath(QStringLiteral("p.conf"))] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        state = std::make_unique<AppState>(std::move(options));
        finish(state->initialize());
        const QString email = name + QStringLiteral("@bench.test");
        finish(state->request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"),
                              Json{{"email", email.toStdString()}}));
        // The service is asked for its latest code, so each sign-up has to finish before the next
        // person requests one. Constructing people one after another ensures that.
        if (finish(state->verify(email, service().latestCode())))
            finish(state->saveProfile(name, QStringLiteral("@") + name, QString(), std::nullopt, false));
        // Holds the constructor until the realtime channel is up, for at most 20 seconds, so that
        // a call isn't normally started towards a client still connecting.
        waitUntil([this] { return state->realtimeReady(); });
    }
    // The session is closed while the state still exists, then the state gets up to 10 seconds to
    // finish outstanding work before the members are destroyed.
    ~Person()
    {
        session.reset();
        waitUntil([this] { return state->isIdle(); }, 10000);
    }

    void open(const CallModel& call)
    {
        session = std::make_unique<CallSession>(*state, call, makeGstMediaEngine(loopbackMedia()), std::vector<Json>{});
        session->open();
    }
    // What this person receives from the other, not what they send. Needs an open session: call it
    // between open and hangUp.
    RemoteMediaStats from(const Person& other) const { return session->engine().remoteStats(other.state->currentUserId()); }

    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<CallSession> session;
};

// One counter serves all names, giving anna1, boris2, anna3 and so on, so every account in the
// process gets its own email and handle.
QString freshName(const char* base)
{
    static int counter = 0;
    return QString::fromLatin1(base) + QString::number(++counter);
}

// Starts a call from people[0] to the others; each answers as soon as it rings. Returns the
// moment the last one answered.
std::int64_t call(std::vector<Person*> people, const QString& chatId, const char* kind)
{
    const CallModel started = finish(people[0]->state->startCall(chatId, QString::fromLatin1(kind)));
    people[0]->open(started);
    std::int64_t answeredAt = 0;
    for (std::size_t i = 1; i < people.size(); ++i) {
        Person* callee = people[i];
        // Comparing the id keeps a callee from answering a ring left over from an earlier
        // iteration.
        waitUntil([&] { return callee->state->incomingCall() && callee->state->incomingCall()->id == started.id; });
        // Taken before the answer is sent, so the measured delay includes the request to the
        // service and the setup of the media session.
        answeredAt = nowNs();
        callee->open(finish(callee->state->answerCall(started.id)));
    }
    return answeredAt;
}

// Ends the call for everyone while all the sessions still exist, and only then destroys them. Each
// person must have an open session.
void hangUp(std::vector<Person*> people)
{
    for (Person* person : people)
        finish(person->session->end());
    for (Person* person : people)
        person->session.reset();
}

void AnswerToFirstRemoteMedia(benchmark::State& state)
{
    Person anna(freshName("anna"));
    Person boris(freshName("boris"));
    const ChatModel chat = finish(anna.state->createDirectChat(boris.state->currentUserId()));
    std::vector<double> audioMs;
    std::vector<double> videoMs;
    for (auto _ : state) {
        const std::int64_t answered = call({&anna, &boris}, chat.id, "video");
        // A time of 0 means that nothing has arrived yet, so both must be set. The 2 ms polling
        // doesn't blur the result, because the times come from the engine.
        const bool arrived = waitUntil([&] {
            const RemoteMediaStats stats = boris.from(anna);
            return stats.firstAudioAtNs != 0 && stats.firstVideoAtNs != 0;
        });
        if (!arrived) {
            // The benchmark library needs the loop left after an error. hangUp is skipped here,
            // and the destructors close the sessions.
            state.SkipWithError("no media arrived");
            break;
        }
        const RemoteMediaStats stats = boris.from(anna);
        audioMs.push_back((stats.firstAudioAtNs - answered) / 1e6);
        videoMs.push_back((stats.firstVideoAtNs - answered) / 1e6);
        // The library's own time column shows the audio delay only; the picture's delay appears in
        // the counters.
        state.SetIterationTime((stats.firstAudioAtNs - answered) / 1e9);
        hangUp({&anna, &boris});
    }
    // If the very first call failed there is nothing to sort, and back() on an empty vector would
    // be undefined.
    if (audioMs.empty())
        return;
    std::sort(audioMs.begin(), audioMs.end());
    std::sort(videoMs.begin(), videoMs.end());
    // With eight calls this is index 4, the upper of the two middle values. Audio and video are
    // sorted apart, so their medians may come from different calls.
    state.counters["audio_median_ms"] = audioMs[audioMs.size() / 2];
    state.counters["audio_max_ms"] = audioMs.back();
    state.counters["video_median_ms"] = videoMs[videoMs.size() / 2];
    state.counters["video_max_ms"] = videoMs.back();
}

// The UI thread's longest gap between two turns of a 1 ms timer, beyond that millisecond.
class StallProbe {
public:
    StallProbe()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // The first tick only sets the reference. After that the timer's own millisecond is
            // taken off: a gap of 5.2 ms counts as a stall of 4.2 ms.
            if (m_last != 0)
                m_longest = std::max(m_longest, now - m_last - 1'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(1);
    }
    double longestMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void cpuOfDirectCall(benchmark::State& state, const char* kind)
{
    Person anna(freshName("anna"));
    Person boris(freshName("boris"));
    const ChatModel chat = finish(anna.state->createDirectChat(boris.state->currentUserId()));
    const bool video = QByteArray(kind) == "video";
    for (auto _ : state) {
        call({&anna, &boris}, chat.id, kind);
        // Sound heard in both directions shows that both pipelines run, so call setup stays out of
        // the CPU figure.
        waitUntil([&] { return boris.from(anna).audioLevel > 0.1 && anna.from(boris).audioLevel > 0.1; });
        // The pictures go where the call screen sends them: to video sinks on the UI thread.
        QVideoSink sinks[4];
        // The sinks live until the end of the iteration, after hangUp has destroyed the sessions
        // that feed them. The counter adds up all four; in an audio call none is attached and it
        // stays at 0.
        int framesShown = 0;
        for (QVideoSink& sink : sinks)
            QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&framesShown] { ++framesShown; });
        if (video) {
            anna.session->engine().setVideoSink(boris.state->currentUserId(), videoSinkBridge(&sinks[0]));
            anna.session->engine().setVideoSink(QString(), videoSinkBridge(&sinks[1]));
            boris.session->engine().setVideoSink(anna.state->currentUserId(), videoSinkBridge(&sinks[2]));
            boris.session->engine().setVideoSink(QString(), videoSinkBridge(&sinks[3]));
        }
        // A second to settle before the probe and the CPU reading start. framesShown already
        // counts during it, which the rate below allows for.
        runFor(1000);
        StallProbe stall;
        stall.start();
        // The engine's frame count runs from the start of the call, so the rate needs the value at
        // the start of the window.
        const std::uint64_t framesBefore = video ? anna.from(boris).videoFrames : 0;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(10000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        // 100 percent is one core fully busy. With 3 s of CPU over 10 s and two participants, this
        // gives 15.
        state.counters["cpu_per_participant_pct"] = cpu / seconds / 2 * 100;
        state.counters["ui_longest_stall_ms"] = stall.longestMs();
        if (video) {
            state.counters["received_fps"] = (anna.from(boris).videoFrames - framesBefore) / seconds;
            // Counted over the settling second too, hence the extra one. It is the sum of the
            // sinks: four at 30 a second give 1,320 frames in 11 s, so 120.
            state.counters["frames_shown_per_s"] = framesShown / (seconds + 1);
        }
        hangUp({&anna, &boris});
    }
}

void DirectAudioCallCpu(benchmark::State& state)
{
    cpuOfDirectCall(state, "audio");
}

void DirectVideoCallCpu(benchmark::State& state)
{
    cpuOfDirectCall(state, "video");
}

void ThreePersonVideoMesh(benchmark::State& state)
{
    Person anna(freshName("anna"));
    Person boris(freshName("boris"));
    Person vera(freshName("vera"));
    const ChatModel group = finish(anna.state->createGroup(
        QStringLiteral("Трое"), {boris.state->currentUserId(), vera.state->currentUserId()}, std::nullopt, QString()));
    std::vector<Person*> people{&anna, &boris, &vera};
    for (auto _ : state) {
        call(people, group.id, "video");
        // Waits until each of the six directed streams has delivered 30 pictures, so that the
        // slowest connection is up before measuring.
        waitUntil([&] {
            for (Person* a : people)
                for (Person* b : people)
                    if (a != b && a->from(*b).videoFrames < 30)
                        return false;
            return true;
        });
        // One starting count per stream. The loop after the measurement must visit the pairs in
        // this same order, because it matches them by position alone.
        std::vector<std::uint64_t> before;
        for (Person* a : people)
            for (Person* b : people)
                if (a != b)
                    before.push_back(a->from(*b).videoFrames);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(10000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        std::vector<double> fps;
        std::size_t i = 0;
        for (Person* a : people)
            for (Person* b : people)
                if (a != b)
                    fps.push_back((a->from(*b).videoFrames - before[i++]) / seconds);
        std::sort(fps.begin(), fps.end());
        state.SetIterationTime(seconds);
        state.counters["fps_min_per_stream"] = fps.front();
        // Six streams make this index 3, the fourth slowest.
        state.counters["fps_median_per_stream"] = fps[fps.size() / 2];
        state.counters["cpu_total_pct"] = cpu / seconds * 100;
        // The process holds all three people, so the total is divided by three: 4.5 s of CPU over
        // 10 s is 45 percent in all and 15 each.
        state.counters["cpu_per_participant_pct"] = cpu / seconds / 3 * 100;
        hangUp(people);
    }
}

} // namespace

// Manual time makes the library report what SetIterationTime was given, leaving out dialling and
// hanging up. The fixed count stops it from repeating whole calls to reach its own minimum time.
BENCHMARK(AnswerToFirstRemoteMedia)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(DirectAudioCallCpu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(DirectVideoCallCpu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(ThreePersonVideoMesh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    // Has to be set before the application object is created, which picks the platform then. A
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before the benchmarks run, since their waits and timers need its event handling.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
