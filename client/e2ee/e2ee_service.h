#pragma once

#include "e2ee/crypto.h"
#include "e2ee/e2ee_payload.h"
#include "state/request_function.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QThreadPool;

namespace tavelin {

class SecureStore;

// End-to-end encryption for one installation: the device's identity key pair per user, the
// versioned chat keys and their envelopes, and the encryption of texts, files and file
// metadata. Lives on the UI thread; every operation that may reach the service takes the
// request function (AppState::request) as its last argument and keeps no reference to it.
//
// "Nothing" (an empty optional) means no key for the chat or version, or a tag that does not
// verify; every other failure (server errors, store errors, malformed material) is raised.
class E2eeService {
public:
    explicit E2eeService(SecureStore& store);
    ~E2eeService();
    E2eeService(const E2eeService&) = delete;
    E2eeService& operator=(const E2eeService&) = delete;

    // Loads or creates this user's identity key pair and publishes its public half.
    QCoro::Task<> initialize(QString userId, RequestFunction request);

    QCoro::Task<std::optional<E2eePayload>> encryptText(QString chatId, QString senderId, QString clientId,
                                                        QString text, RequestFunction request);
    // encryptText without asking the service: seals with the newest key version this device
    // already holds for the chat, for a text that must leave while the service cannot be
    // reached (the nearby relay). Nothing when no key is held.
    QCoro::Task<std::optional<E2eePayload>> encryptTextWithHeldKey(QString chatId, QString senderId, QString clientId,
                                                                   QString text);
    QCoro::Task<std::optional<QString>> decryptText(QString chatId, QString senderId, QString clientId,
                                                    E2eePayload payload, RequestFunction request);
    // Runs the cipher on a worker thread. Hand the bytes over with std::move when the plain copy
    // is no longer needed: the body is then encrypted where it lies instead of in a fresh buffer.
    QCoro::Task<std::optional<E2eeFilePayload>> encryptFile(QString chatId, QByteArray bytes, Json metadata,
                                                            RequestFunction request);
    QCoro::Task<std::optional<QByteArray>> decryptFile(QString chatId, std::int64_t keyVersion, QString fileId,
                                                       QString nonce, QString mac, QByteArray ciphertext,
                                                       RequestFunction request);
    QCoro::Task<std::optional<Json>> decryptFileMetadata(QString chatId, std::int64_t keyVersion, QString fileId,
                                                         QString metadataNonce, QString metadataCiphertext,
                                                         QString metadataMac, RequestFunction request);

private:
    friend class E2eeServiceProbe; // the unit tests' view of the key machinery

    struct ResolvedKey {
        std::int64_t version = 0;
        crypto::SecretKey key;
    };

    QCoro::Task<std::optional<ResolvedKey>> _resolveChatKey(QString chatId, RequestFunction request);
    QCoro::Task<std::optional<crypto::SecretKey>> _loadChatKey(QString chatId, std::int64_t keyVersion,
                                                               RequestFunction request,
                                                               std::optional<Json> current = std::nullopt);
    // _loadChatKey's work itself: the secure store, then this device's envelope.
    QCoro::Task<std::optional<crypto::SecretKey>> _readOrUnwrapChatKey(QString chatId, std::int64_t keyVersion,
                                                                       RequestFunction request,
                                                                       std::optional<Json> current);
    QCoro::Task<> _storeChatKey(QString chatId, std::int64_t keyVersion, crypto::SecretKey key);
    QCoro::Task<crypto::SecretKey> _deriveWrappingKey(crypto::SecretKey sharedSecret, QString chatId,
                                                      std::int64_t keyVersion);

    static QString _chatKeyName(const QString& userId, const QString& chatId, std::int64_t keyVersion);
    static QString _publicKeyName(const QString& userId);
    static QString _privateKeyName(const QString& userId);
    static QByteArray _messageAad(const QString& chatId, const QString& senderId, const QString& clientId,
                                  std::int64_t keyVersion);
    static QByteArray _fileAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion);
    static QByteArray _fileMetadataAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion);

    static QString cacheKey(const QString& chatId, std::int64_t keyVersion);
    static QCoro::Task<Json> fetchCurrent(QString chatId, RequestFunction request);

    SecureStore& m_store;
    std::optional<QString> m_userId;
    std::unique_ptr<crypto::X25519KeyPair> m_identity;
    // Chat id + ":" + version -> key. Never shrinks: every version once held stays usable.
    QHash<QString, crypto::SecretKey> m_chatKeys;
    // The loads of chat keys not yet in memory, one per user, chat and version: every
    // decryption that needs the same key meanwhile (a whole page of messages) waits for that
    // one read of the store, request, unwrap and write instead of repeating them.
    struct PendingKeyLoad;
    QHash<QString, std::shared_ptr<PendingKeyLoad>> m_pendingKeyLoads;
    static QCoro::Task<> _settleKeyLoad(std::weak_ptr<PendingKeyLoad> load,
                                        QCoro::Task<std::optional<crypto::SecretKey>> loading);
    // Expires with the service: a key load still waiting on the store or the service when the
    // service goes (its AppState destroyed) ends without touching the service again.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    // File bodies are sealed and opened here, off the UI thread. The pool is the service's own
    // so that its threads, and the per-thread state OpenSSL keeps in them, end with the service.
    std::unique_ptr<QThreadPool> m_workers;
};

} // namespace tavelin
