#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace tavelin::testsupport {

// A throw-away self-signed certificate for 127.0.0.1, written to a PEM file so the client can
// trust it as its one extra CA.
struct ThrowAwayCertificate {
    ThrowAwayCertificate();

    QSslCertificate certificate;
    QSslKey key;
    QString pemFile;

private:
    QTemporaryDir m_dir;
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path; // with the query, as sent
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    QPointer<QSslSocket> socket;
};

// A scripted HTTPS/1.1 server for the faults the development service will not produce:
// each request goes to the handler, which may answer at once, later, partly or never.
class FakeTlsServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(FakeTlsServer& server, const RecordedRequest& request)>;

    explicit FakeTlsServer(Handler handler);

    QString baseUrl() const; // https://127.0.0.1:<port>/api/v1
    const QString& caFile() const { return m_certificate.pemFile; }
    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    int countOf(const QByteArray& path) const;

    static void respond(const RecordedRequest& request, int status, const QByteArray& body,
                        const QByteArray& contentType = "application/json");
    // Sends a head that promises more body than follows, then keeps the connection open.
    static void respondHeadOnly(const RecordedRequest& request, int status);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadable(QSslSocket* socket);

    ThrowAwayCertificate m_certificate;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    QHash<QSslSocket*, QByteArray> m_buffers;
};

} // namespace tavelin::testsupport
