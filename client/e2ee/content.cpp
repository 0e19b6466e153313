// E2eeService: encryption and decryption of message texts, files and file metadata.
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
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

// Runs the work on the pool and moves its result over to the awaiting coroutine. A result kept
// in a QFuture stays referenced until the future's watcher is deleted on a later turn of the
// event loop; a 50 MiB buffer handed back that way would be shared meanwhile, and whoever
// wrote to it first (the next file sealed in place) would copy it whole.
template <typename T, typename Work>
QCoro::Task<T> onWorkers(QThreadPool* pool, Work work)
{
    auto slot = std::make_shared<std::optional<WorkerResult<T>>>();
    QFuture<void> done = QtConcurrent::run(pool, [slot, work = std::move(work)]() mutable {
        try {
            slot->emplace(std::in_place_index<0>, work());
        } catch (...) {
            slot->emplace(std::in_place_index<1>, std::current_exception());
        }
    });
    co_await done;
    co_return takeResult(std::move(**slot));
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
    auto sealing = onWorkers<Sealed>(m_workers.get(), [key = resolved->key, bodyAad, metadataAad,
                                                        metadata = std::move(metadata), bytes = std::move(bytes)]() mutable {
        Sealed sealed;
        sealed.bodyParams = e2ee::sealBytesInPlace(key, bodyAad, bytes);
        sealed.metadata = e2ee::sealMetadata(key, metadataAad, metadata);
        sealed.body = std::move(bytes);
        return sealed;
    });
    Sealed sealed = co_await std::move(sealing);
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
    auto opening = onWorkers<std::optional<QByteArray>>(
        m_workers.get(), [key = *key, aad = _fileAad(chatId, fileId, keyVersion), nonce, mac,
                          data = std::move(ciphertext)]() mutable { return e2ee::openBytes(key, aad, nonce, mac, std::move(data)); });
    co_return co_await std::move(opening);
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
