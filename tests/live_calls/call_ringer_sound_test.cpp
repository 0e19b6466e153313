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
        if (pulseaudio.isEmpty() || !m_dir.isValid())
            return;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        const QString config = m_dir.filePath(QStringLiteral("default.pa"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                  "load-module module-null-sink sink_name=ringtest\n"
                                  "set-default-sink ringtest\n")
                       .arg(m_socket)
                       .toUtf8());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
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
    if (!pulse->ready())
        GTEST_SKIP() << "no private PulseAudio server could start here: " << pulse->log().toStdString();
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

} // namespace
