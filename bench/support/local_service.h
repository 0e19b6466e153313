#pragma once

// The development service for benchmarks that talk to it through AppState: started once per
// run on a free port of 127.0.0.1 with a fresh data folder, stopped at exit.

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <stdexcept>

#ifndef TAVELIN_DEVSERVER_BINARY
#error "TAVELIN_DEVSERVER_BINARY must name the built tavelin-devserver"
#endif

namespace tavelin::bench {

class LocalService {
public:
    LocalService()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        process.setProgram(qEnvironmentVariable("TAVELIN_DEVSERVER", QStringLiteral(TAVELIN_DEVSERVER_BINARY)));
        process.setArguments({QStringLiteral("--data"), data.path(), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--code-resend-seconds"),
                              QStringLiteral("0")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        for (int i = 0; i < 200; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(50) && QFile::exists(caFile()))
                return;
            QThread::msleep(50);
        }
        process.kill();
        process.waitForFinished(3000);
        throw std::runtime_error("the development service did not start");
    }
    ~LocalService()
    {
        process.terminate();
        process.waitForFinished(3000);
    }

    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/api/v1").arg(port); }
    QString caFile() const { return data.filePath(QStringLiteral("ca.pem")); }

    QString latestCode() const
    {
        QDir mail(data.filePath(QStringLiteral("mail")));
        const QStringList files = mail.entryList(QDir::Files, QDir::Name);
        if (files.isEmpty())
            return {};
        QFile file(mail.filePath(files.last()));
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(file.readAll());
        const QString body = text.mid(text.indexOf(QStringLiteral("\n\n")));
        return QRegularExpression(QStringLiteral("\\b\\d{6}\\b")).match(body).captured(0);
    }

    QTemporaryDir data;
    QProcess process;
    quint16 port = 0;
};

inline LocalService& service()
{
    static LocalService instance;
    return instance;
}

} // namespace tavelin::bench
