// E2eeService: encryption and decryption of message texts, files and file metadata.
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <variant>

namespace tavelin {

using namespace tavelin::crypto;

QByteArray E2eeService::_messageAad(const QString& chatId, const QString& senderId, const QString& clientId,
                                    std::int64_t keyVersion)
{
    return e2ee::messageAad(chatId, senderId, clientId, keyVersion);
}

QByteArray E2eeService::_fileAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion)
{
    return e2ee::fileAad(chatId, fileId, keyVersion);
}

QByteArray E2eeService::_fileMetadataAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion)
{
    return e2ee::fileMetadataAad(chatId, fileId, keyVersion);
}

namespace {

// QtConcurrent carries only QException across threads; everything else comes back here and is
// raised again on the awaiting thread.
template <typename T>
using WorkerResult = std::variant<T, std::exception_ptr>;

template <typename T>
T takeResult(WorkerResult<T>&& result)
{
    if (auto* error = std::get_if<std::exception_ptr>(&result))
        std::rethrow_exception(*error);
    return std::move(std::get<T>(result));
}

} // namespace

QCoro::Task<std::optional<E2eePayload>> E2eeService::encryptText(QString chatId, QString senderId, QString clientId,
                                                                 QString text, RequestFunction request)
{
    const std::optional<ResolvedKey> resolved = co_await _resolveChatKey(chatId, std::move(request));
    if (!resolved)
        co_return std::nullopt;
    co_return e2ee::sealText(resolved->key, resolved->version,
                             _messageAad(chatId, senderId, clientId, resolved->version), text);
}

QCoro::Task<std::optional<QString>> E2eeService::decryptText(QString chatId, QString senderId, QString clientId,
                                                             E2eePayload payload, RequestFunction request)
{
    const std::optional<SecretKey> key = co_await _loadChatKey(chatId, payload.keyVersion, std::move(request));
    if (!key)
        co_return std::nullopt;
    co_return e2ee::openText(*key, _messageAad(chatId, senderId, clientId, payload.keyVersion), payload);
}

QCoro::Task<std::optional<E2eeFilePayload>> E2eeService::encryptFile(QString chatId, QByteArray bytes, Json metadata,
                                                                     RequestFunction request)
{
    const std::optional<ResolvedKey> resolved = co_await _resolveChatKey(chatId, std::move(request));
    if (!resolved)
        co_return std::nullopt;

    E2eeFilePayload payload;
    payload.keyVersion = resolved->version;
    payload.fileId = e2ee::newFileId();
    const QByteArray bodyAad = _fileAad(chatId, payload.fileId, resolved->version);
    const QByteArray metadataAad = _fileMetadataAad(chatId, payload.fileId, resolved->version);

    struct Sealed {
        QByteArray body;
        e2ee::SealedBody bodyParams;
        e2ee::SealedMetadata metadata;
    };
    // The lambda owns the only reference to the bytes, so the cipher writes over them in place.
    QFuture<WorkerResult<Sealed>> work =
        QtConcurrent::run(m_workers.get(), [key = resolved->key, bodyAad, metadataAad, metadata = std::move(metadata),
                           bytes = std::move(bytes)]() mutable -> WorkerResult<Sealed> {
            try {
                Sealed sealed;
                sealed.bodyParams = e2ee::sealBytesInPlace(key, bodyAad, bytes);
                sealed.metadata = e2ee::sealMetadata(key, metadataAad, metadata);
                sealed.body = std::move(bytes);
                return sealed;
            } catch (...) {
                return std::current_exception();
            }
        });
    Sealed sealed = takeResult(co_await work);
    payload.ciphertext = std::move(sealed.body);
    payload.nonce = sealed.bodyParams.nonce;
    payload.mac = sealed.bodyParams.mac;
    payload.metadataNonce = sealed.metadata.nonce;
    payload.metadataCiphertext = sealed.metadata.ciphertext;
    payload.metadataMac = sealed.metadata.mac;
    co_return payload;
}

QCoro::Task<std::optional<QByteArray>> E2eeService::decryptFile(QString chatId, std::int64_t keyVersion,
                                                                QString fileId, QString nonce, QString mac,
                                                                QByteArray ciphertext, RequestFunction request)
{
    const std::optional<SecretKey> key = co_await _loadChatKey(chatId, keyVersion, std::move(request));
    if (!key)
        co_return std::nullopt;
    QFuture<WorkerResult<std::optional<QByteArray>>> work =
        QtConcurrent::run(m_workers.get(), [key = *key, aad = _fileAad(chatId, fileId, keyVersion), nonce, mac,
                           data = std::move(ciphertext)]() mutable -> WorkerResult<std::optional<QByteArray>> {
            try {
                return e2ee::openBytes(key, aad, nonce, mac, std::move(data));
            } catch (...) {
                return std::current_exception();
            }
        });
    co_return takeResult(co_await work);
}

QCoro::Task<std::optional<Json>> E2eeService::decryptFileMetadata(QString chatId, std::int64_t keyVersion,
                                                                  QString fileId, QString metadataNonce,
                                                                  QString metadataCiphertext, QString metadataMac,
                                                                  RequestFunction request)
{
    const std::optional<SecretKey> key = co_await _loadChatKey(chatId, keyVersion, std::move(request));
    if (!key)
        co_return std::nullopt;
    co_return e2ee::openMetadata(*key, _fileMetadataAad(chatId, fileId, keyVersion), metadataNonce,
                                 metadataCiphertext, metadataMac);
}

} // namespace tavelin
