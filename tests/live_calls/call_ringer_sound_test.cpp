// The ringing through the real sound effect: the embedded tones load, and under a private
// PulseAudio server (a null sink) the ring for an incoming call really plays as a stream of
// the application and stops when the call stops ringing.
#include "live_calls/call_ringer.h"
#include "live_calls/call_samples.h"
#include "live_calls/live_calls_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kMe = QStringLiteral("u-me");

// A PulseAudio server of this test alone, with one null sink; clients reach it through
// PULSE_SERVER, which must be set before Qt Multimedia first talks to a sound server.
class PrivatePulse {
public:
    PrivatePulse()
    {
        const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        m_installed = !pulseaudio.isEmpty();
        if (!m_installed || !m_dir.isValid())
            return;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        const QString config = m_dir.filePath(QStringLiteral("default.pa"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                  "load-module module-null-sink sink_name=ringtest\n"
                                  "load-module module-stream-restore restore_device=false\n"
                                  "set-default-sink ringtest\n")
                       .arg(m_socket)
                       .toUtf8());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        // Off the session bus: a second test's server would otherwise find the bus name of
        // the first one taken and refuse to start.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(pulseaudio, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                                    QStringLiteral("-F"), config});
        if (!m_server.waitForStarted(5000))
            return;
        m_ready = waitUntil([this] { return QFile::exists(m_socket) && pactl({QStringLiteral("info")}).first; }, 10000);
        if (m_ready)
            qputenv("PULSE_SERVER", ("unix:" + m_socket).toLocal8Bit());
    }
    ~PrivatePulse()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

    bool ready() const { return m_ready; }
    // scripts/bootstrap installs PulseAudio: where it is there, it must start.
    bool mustRun() const { return m_installed && qEnvironmentVariableIsSet("CI"); }
    QString log() { return QString::fromLocal8Bit(m_server.readAll()); }

    // Runs pactl against this server: whether it succeeded, and what it printed.
    std::pair<bool, QString> pactl(const QStringList& args) const
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), QStringLiteral("unix:") + m_socket} + args);
        if (!process.waitForFinished(5000))
            return {false, {}};
        return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                QString::fromLocal8Bit(process.readAllStandardOutput())};
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
    bool m_ready = false;
    bool m_installed = false;
};

PrivatePulse* pulse = nullptr;

class CallRingerSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pulse = new PrivatePulse(); }
    static void TearDownTestSuite()
    {
        delete pulse;
        pulse = nullptr;
    }
    void SetUp() override
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
        state = std::make_unique<AppState>(std::move(options));
        LiveCallsTestAccess::signIn(*state, kMe);
    }
    std::unique_ptr<AppState> state;
};

TEST_F(CallRingerSound, BothTonesLoadFromTheModule)
{
    for (const QUrl& source : {CallRinger::incomingSound(), CallRinger::outgoingSound()}) {
        QSoundEffect effect;
        effect.setSource(source);
        ASSERT_TRUE(waitUntil([&effect] {
            return effect.status() == QSoundEffect::Ready || effect.status() == QSoundEffect::Error;
        })) << source.toString().toStdString();
        EXPECT_EQ(effect.status(), QSoundEffect::Ready) << source.toString().toStdString();
    }
}

TEST_F(CallRingerSound, TheIncomingRingPlaysThroughTheSoundServerUntilTheCallStopsRinging)
{
    if (!pulse->ready()) {
        ASSERT_FALSE(pulse->mustRun()) << "the private PulseAudio server did not start: " << pulse->log().toStdString();
        GTEST_SKIP() << "no private PulseAudio server could start here: " << pulse->log().toStdString();
    }
    CallRinger ringer;
    ringer.setState(state.get());
    EXPECT_FALSE(ringer.playing());

    const auto ringing = std::make_shared<const CallModel>(sampleCall("c1", "u-vera", kMe, "ringing", "audio", currentInstant()));
    LiveCallsTestAccess::hold(*state, ringing, nullptr);
    EXPECT_EQ(ringer.ringing(), QStringLiteral("incoming"));
    ASSERT_TRUE(waitUntil([&ringer] { return ringer.playing(); })) << pulse->log().toStdString();
    ASSERT_NE(ringer.effectFor(RingKind::Incoming), nullptr);
    EXPECT_EQ(ringer.effectFor(RingKind::Incoming)->loopsRemaining(), int(QSoundEffect::Infinite));
    // The sound server has a stream from this process on its sink.
    ASSERT_TRUE(waitUntil([] { return pulse->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).second.contains(QStringLiteral("Sink Input #")); }))
        << pulse->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).second.toStdString();

    // Answered elsewhere: the incoming call clears and the ring stops.
    LiveCallsTestAccess::hold(*state, nullptr, nullptr);
    EXPECT_EQ(ringer.ringing(), QString());
    ASSERT_TRUE(waitUntil([&ringer] { return !ringer.playing(); }));

    // The caller's own ringback uses the other tone.
    const auto outgoing = std::make_shared<const CallModel>(sampleCall("c2", kMe, kMe, "ringing", "audio", currentInstant()));
    LiveCallsTestAccess::hold(*state, nullptr, outgoing);
    EXPECT_EQ(ringer.ringing(), QStringLiteral("outgoing"));
    ASSERT_TRUE(waitUntil([&ringer] { return ringer.playing(); }));
    ASSERT_NE(ringer.effectFor(RingKind::Outgoing), nullptr);
    EXPECT_TRUE(ringer.effectFor(RingKind::Outgoing)->isPlaying());
    EXPECT_FALSE(ringer.effectFor(RingKind::Incoming)->isPlaying());
    ringer.setState(nullptr);
    ASSERT_TRUE(waitUntil([&ringer] { return !ringer.playing(); })) << "a ringer without state is silent";
}

// The system's mixer mutes the application's ring; the next ring of the application starts
// muted too (the sound server remembers the mute by the stream's application), so a muted
// application stays silent call after call.
TEST_F(CallRingerSound, AMuteTheSystemAppliesToTheRingHoldsForTheNextRing)
{
    if (!pulse->ready()) {
        ASSERT_FALSE(pulse->mustRun()) << "the private PulseAudio server did not start: " << pulse->log().toStdString();
        GTEST_SKIP() << "no private PulseAudio server could start here";
    }
    auto ringer = std::make_unique<CallRinger>();
    ringer->setState(state.get());
    const auto sinkInputs = [] { return pulse->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).second; };
    const auto ring = [&](const char* id) {
        LiveCallsTestAccess::hold(*state, std::make_shared<const CallModel>(sampleCall(id, "u-vera", kMe, "ringing", "audio", currentInstant())), nullptr);
    };
    ring("c1");
    ASSERT_TRUE(waitUntil([&] { return ringer->playing() && sinkInputs().contains(QStringLiteral("Sink Input #")); }));
    const QString listed = sinkInputs();
    const qsizetype at = listed.indexOf(QStringLiteral("Sink Input #"));
    const QString index = listed.mid(at + 12).section(QLatin1Char('\n'), 0, 0).trimmed();
    ASSERT_TRUE(pulse->pactl({QStringLiteral("set-sink-input-mute"), index, QStringLiteral("1")}).first) << index.toStdString();
    ASSERT_TRUE(waitUntil([&] { return sinkInputs().contains(QStringLiteral("Mute: yes")); }));

    // The call stops ringing and the ringer goes with its streams (a new start of the
    // application); the next call rings from a new stream.
    LiveCallsTestAccess::hold(*state, nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&ringer] { return !ringer->playing(); }));
    ringer.reset();
    ASSERT_TRUE(waitUntil([&] { return !sinkInputs().contains(QStringLiteral("Sink Input #")); })) << sinkInputs().toStdString();
    CallRinger next;
    next.setState(state.get());
    ring("c2");
    ASSERT_TRUE(waitUntil([&] { return next.playing() && sinkInputs().contains(QStringLiteral("Sink Input #")); }));
    EXPECT_TRUE(waitUntil([&] { return sinkInputs().contains(QStringLiteral("Mute: yes")); }, 3000)) << sinkInputs().toStdString();
}

} // namespace
