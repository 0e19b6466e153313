#pragma once

#include "e2ee/crypto.h"
#include "e2ee/e2ee_payload.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The wire formats of end-to-end encryption, without I/O: key envelopes, message payloads,
// file bodies and file metadata. E2eeService resolves keys and calls these; the fuzz target
// and the benchmarks call them directly.
namespace tavelin::e2ee {

// Associated data and labels (UTF-8; versions in decimal).
QByteArray keyWrapInfo(std::int64_t keyVersion);
QByteArray envelopeAad(const QString& chatId, std::int64_t keyVersion, const QString& sessionId);
QByteArray messageAad(const QString& chatId, const QString& senderId, const QString& clientId,
                      std::int64_t keyVersion);
QByteArray fileAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion);
QByteArray fileMetadataAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion);

// HKDF-SHA256(shared secret, salt = chat id, info = key-wrap label + version) -> 32 bytes.
crypto::SecretKey deriveWrappingKey(const crypto::SecretKey& sharedSecret, const QString& chatId,
                                    std::int64_t keyVersion);

// One key envelope for one device session: a fresh ephemeral X25519 pair, the wrapping key
// from its agreement with the device's public key, and the chat key sealed under it.
// Keys in the order recipientSessionId, ephemeralPublicKey, nonce, ciphertext, mac.
Json wrapChatKey(const crypto::SecretKey& chatKey, const QString& chatId, std::int64_t keyVersion,
                 const QString& recipientSessionId, crypto::Bytes recipientPublicKey);

// Opens an envelope addressed to `sessionId`. Nothing when the tag does not verify (wrong
// device, chat, version or session, or tampering); E2eeError for a malformed envelope.
std::optional<crypto::SecretKey> unwrapChatKey(const crypto::X25519KeyPair& identity, const Json& envelope,
                                               const QString& chatId, std::int64_t keyVersion,
                                               const QString& sessionId);

E2eePayload sealText(const crypto::SecretKey& key, std::int64_t keyVersion, const QByteArray& aad,
                     const QString& text);
// Nothing for a tag that does not verify; E2eeError for malformed Base64 or lengths and for a
// plaintext that is not valid UTF-8.
std::optional<QString> openText(const crypto::SecretKey& key, const QByteArray& aad, const E2eePayload& payload);

// Whether sealed material reads at all: nonce and tag Base64 of 12 and 16 bytes, the
// ciphertext Base64. Opening material that passes can fail only on its tag or its plaintext.
bool wellFormedSealed(const QString& nonce, const QString& ciphertext, const QString& mac);

// 18 random bytes as URL-safe Base64 without "=": always 24 characters.
QString newFileId();

struct SealedBody {
    QString nonce;
    QString mac;
};
// Encrypts `data` in place (its storage is reused when nobody else shares it).
SealedBody sealBytesInPlace(const crypto::SecretKey& key, const QByteArray& aad, QByteArray& data);
// Decrypts in place; nothing for a tag that does not verify.
std::optional<QByteArray> openBytes(const crypto::SecretKey& key, const QByteArray& aad, const QString& nonce,
                                    const QString& mac, QByteArray data);

struct SealedMetadata {
    QString nonce;
    QString ciphertext;
    QString mac;
};
SealedMetadata sealMetadata(const crypto::SecretKey& key, const QByteArray& aad, const Json& metadata);
// Nothing for a tag that does not verify or a plaintext that is JSON but not an object;
// E2eeError for malformed Base64 or a plaintext that is not UTF-8 JSON.
std::optional<Json> openMetadata(const crypto::SecretKey& key, const QByteArray& aad, const QString& nonce,
                                 const QString& ciphertext, const QString& mac);

} // namespace tavelin::e2ee
