#pragma once

#include "state/fake_tls_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <vector>

namespace tavelin::testsupport {

struct ScriptedRequest {
    QByteArray method;
    QByteArray path; // with the query, as sent
    QByteArray body;
    QPointer<QSslSocket> socket;
};

// A scripted service on one TLS port, like the real one: HTTPS/1.1 for the REST calls and
// WSS for the realtime channel (a connection whose first request asks for a WebSocket upgrade
// is handed to a QWebSocketServer after TLS is set up). For faults the development service
// will not produce on demand: refused and dropped channels, malformed frames, held answers.
class ScriptedService : public QTcpServer {
    Q_OBJECT
public:
    using RestHandler = std::function<void(const ScriptedRequest& request)>;

    explicit ScriptedService(RestHandler handler);
    ~ScriptedService() override;

    // Listens on the given port (0: any free one).
    bool start(quint16 port = 0);
    void stop();

    QString baseUrl() const; // https://127.0.0.1:<port>/api/v1
    quint16 port() const { return m_port; }
    const QString& caFile() const { return m_certificate.pemFile; }

    static void respond(const ScriptedRequest& request, int status, const QByteArray& body);

    int countOf(const QByteArray& pathPrefix) const;
    const std::vector<ScriptedRequest>& requests() const { return m_requests; }

    // Realtime side.
    const QList<QPointer<QWebSocket>>& channels() const { return m_channels; }
    QWebSocket* lastChannel() const;
    const QStringList& receivedFrames() const { return m_frames; }
    int upgradesSeen() const { return m_upgrades; }

Q_SIGNALS:
    void channelOpened(QWebSocket* channel);
    void frameReceived(const QString& frame);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadable(QSslSocket* socket);

    ThrowAwayCertificate m_certificate;
    RestHandler m_handler;
    QWebSocketServer m_websockets;
    quint16 m_port = 0;
    std::vector<ScriptedRequest> m_requests;
    QHash<QSslSocket*, QByteArray> m_buffers;
    QList<QPointer<QWebSocket>> m_channels;
    QStringList m_frames;
    int m_upgrades = 0;
};

} // namespace tavelin::testsupport
