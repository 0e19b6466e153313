#include "state/store_scripted_service.h"

#include <QMetaObject>
#include <QSslConfiguration>

namespace tavelin::testsupport {

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

ScriptedService::ScriptedService(RestHandler handler)
    : m_handler(std::move(handler))
    , m_websockets(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode)
{
    connect(&m_websockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* channel = m_websockets.nextPendingConnection()) {
            channel->setParent(this);
            m_channels.append(channel);
            connect(channel, &QWebSocket::textMessageReceived, this, [this](const QString& frame) {
                m_frames.append(frame);
                Q_EMIT frameReceived(frame);
            });
            Q_EMIT channelOpened(channel);
        }
    });
}

ScriptedService::~ScriptedService()
{
    stop();
}

bool ScriptedService::start(quint16 port)
{
    if (!listen(QHostAddress::LocalHost, port))
        return false;
    m_port = serverPort();
    return true;
}

void ScriptedService::stop()
{
    close();
    for (const QPointer<QWebSocket>& channel : m_channels) {
        if (channel)
            channel->abort();
    }
    const QList<QSslSocket*> sockets = m_buffers.keys();
    for (QSslSocket* socket : sockets)
        socket->abort();
}

QString ScriptedService::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/api/v1").arg(m_port);
}

QWebSocket* ScriptedService::lastChannel() const
{
    return m_channels.isEmpty() ? nullptr : m_channels.last().data();
}

int ScriptedService::countOf(const QByteArray& pathPrefix) const
{
    int count = 0;
    for (const ScriptedRequest& request : m_requests) {
        if (request.path.startsWith(pathPrefix))
            ++count;
    }
    return count;
}

void ScriptedService::respond(const ScriptedRequest& request, int status, const QByteArray& body)
{
    if (!request.socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    request.socket->write(head + body);
}

void ScriptedService::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate.certificate);
    socket->setPrivateKey(m_certificate.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    auto config = socket->sslConfiguration();
    config.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    socket->setSslConfiguration(config);
    m_buffers.insert(socket, QByteArray());
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

void ScriptedService::onReadable(QSslSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    if (buffer.isEmpty()) {
        // A channel's first request is its upgrade: hand the connection over unread.
        const QByteArray head = socket->peek(4096).toLower();
        if (head.contains("\r\n\r\n") && head.contains("upgrade: websocket")) {
            ++m_upgrades;
            disconnect(socket, nullptr, this, nullptr);
            m_buffers.remove(socket);
            m_websockets.handleConnection(socket);
            // The bytes already arrived; let the handshake reader see them.
            QMetaObject::invokeMethod(socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
            return;
        }
    }
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return;
        ScriptedRequest request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        request.body = buffer.mid(end + 4, length);
        request.socket = socket;
        buffer.remove(0, end + 4 + length);
        m_requests.push_back(request);
        m_handler(request);
    }
}

} // namespace tavelin::testsupport
