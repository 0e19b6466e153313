#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace tavelin::testsupport {

// A PulseAudio server of the test's own with a virtual microphone: whatever plays into the
// sink "micfeed" comes out of the default source "virtualmic" (a null sink's monitor remapped,
// as applications do not list monitors as microphones). The process's PULSE_SERVER points at it.
class PrivatePulse {
public:
    PrivatePulse()
    {
        const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulseaudio.isEmpty() || !m_dir.isValid())
            return;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QFile config(m_dir.filePath(QStringLiteral("default.pa")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                    "load-module module-null-sink sink_name=micfeed\n"
                                    "load-module module-remap-source master=micfeed.monitor source_name=virtualmic\n"
                                    "set-default-source virtualmic\n")
                         .arg(m_socket)
                         .toUtf8());
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_server.setProcessEnvironment(env);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(pulseaudio, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                                    QStringLiteral("-F"), config.fileName()});
        for (int i = 0; i < 100 && !QFile::exists(m_socket); ++i)
            QThread::msleep(50);
        if (QFile::exists(m_socket))
            qputenv("PULSE_SERVER", ("unix:" + m_socket).toLocal8Bit());
    }
    ~PrivatePulse()
    {
        qunsetenv("PULSE_SERVER");
        m_server.terminate();
        m_server.waitForFinished(3000);
    }

    bool running() const { return !m_socket.isEmpty() && QFile::exists(m_socket); }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
};

} // namespace tavelin::testsupport
