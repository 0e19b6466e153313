#include "state/fake_tls_server.h"

#include <QFile>
#include <QSslConfiguration>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tavelin::testsupport {

namespace {

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

} // namespace

ThrowAwayCertificate::ThrowAwayCertificate()
{
    Owned<EVP_PKEY, EVP_PKEY_free> pkey(EVP_EC_gen("P-256"));
    check(pkey != nullptr, "key");
    Owned<X509, X509_free> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        check(ext != nullptr, "extension");
        X509_add_ext(cert.get(), ext.get(), -1);
    }
    check(X509_sign(cert.get(), pkey.get(), EVP_sha256()) > 0, "signature");

    Owned<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    Owned<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);

    const QByteArray certPem = bioText(certBio.get());
    certificate = QSslCertificate(certPem, QSsl::Pem);
    key = QSslKey(bioText(keyBio.get()), QSsl::Ec, QSsl::Pem);
    check(!certificate.isNull() && !key.isNull(), "Qt import");

    pemFile = m_dir.filePath(QStringLiteral("ca.pem"));
    QFile file(pemFile);
    check(file.open(QIODevice::WriteOnly) && file.write(certPem) == certPem.size(), "PEM file");
}

FakeTlsServer::FakeTlsServer(Handler handler) : m_handler(std::move(handler))
{
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("fake server: cannot listen");
}

QString FakeTlsServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/api/v1").arg(serverPort());
}

int FakeTlsServer::countOf(const QByteArray& path) const
{
    int count = 0;
    for (const auto& request : m_requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void FakeTlsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate.certificate);
    socket->setPrivateKey(m_certificate.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // the client presents no certificate
    // HTTP/1.1 only: keeps the script readable and is what the client falls back to.
    auto config = socket->sslConfiguration();
    config.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    socket->setSslConfiguration(config);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

void FakeTlsServer::onReadable(QSslSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> start = lines.constFirst().trimmed().split(' ');
        request.method = start.value(0);
        request.path = start.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        request.socket = socket;
        m_requests.push_back(request);
        m_handler(*this, m_requests.back());
    }
}

void FakeTlsServer::respond(const RecordedRequest& request, int status, const QByteArray& body,
                            const QByteArray& contentType)
{
    if (!request.socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    request.socket->write(head + body);
}

void FakeTlsServer::respondHeadOnly(const RecordedRequest& request, int status)
{
    if (!request.socket)
        return;
    request.socket->write("HTTP/1.1 " + QByteArray::number(status)
                          + " Scripted\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"par");
}

} // namespace tavelin::testsupport
