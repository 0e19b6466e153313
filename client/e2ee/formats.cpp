#include "e2ee/formats.h"

#include "e2ee/e2ee_error.h"

#include <QStringDecoder>

#include <openssl/crypto.h>

namespace tavelin::e2ee {

using namespace tavelin::crypto;

namespace {

QByteArray decimal(std::int64_t n)
{
    return QByteArray::number(static_cast<qlonglong>(n));
}

// The decoded plaintext must be exactly what was sealed: invalid UTF-8 is an error rather than
// replacement characters, and a leading byte-order mark is kept.
QString strictUtf8(const QByteArray& bytes, const char* field)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw E2eeError::malformed(field);
    return text;
}

struct Wiped {
    QByteArray& bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }
};

} // namespace

QByteArray keyWrapInfo(std::int64_t keyVersion)
{
    return "tavelin:e2ee:key-wrap:v1:" + decimal(keyVersion);
}

QByteArray envelopeAad(const QString& chatId, std::int64_t keyVersion, const QString& sessionId)
{
    return "tavelin:key:v1:" + chatId.toUtf8() + ':' + decimal(keyVersion) + ':' + sessionId.toUtf8();
}

QByteArray messageAad(const QString& chatId, const QString& senderId, const QString& clientId,
                      std::int64_t keyVersion)
{
    return "tavelin:message:v1:" + chatId.toUtf8() + ':' + senderId.toUtf8() + ':' + clientId.toUtf8() + ':' +
           decimal(keyVersion);
}

QByteArray fileAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion)
{
    return "tavelin:file:v1:" + chatId.toUtf8() + ':' + fileId.toUtf8() + ':' + decimal(keyVersion);
}

QByteArray fileMetadataAad(const QString& chatId, const QString& fileId, std::int64_t keyVersion)
{
    return "tavelin:file-metadata:v1:" + chatId.toUtf8() + ':' + fileId.toUtf8() + ':' + decimal(keyVersion);
}

SecretKey deriveWrappingKey(const SecretKey& sharedSecret, const QString& chatId, std::int64_t keyVersion)
{
    SecretKey out;
    hkdfSha256(sharedSecret.bytes(), asBytes(chatId.toUtf8()), asBytes(keyWrapInfo(keyVersion)), out.bytes());
    return out;
}

Json wrapChatKey(const SecretKey& chatKey, const QString& chatId, std::int64_t keyVersion,
                 const QString& recipientSessionId, Bytes recipientPublicKey)
{
    const X25519KeyPair ephemeral = X25519KeyPair::generate();
    const SecretKey wrappingKey = deriveWrappingKey(ephemeral.agree(recipientPublicKey), chatId, keyVersion);
    const Nonce nonce = randomNonce();
    std::array<std::uint8_t, kKeySize> ciphertext{};
    Tag tag{};
    aesGcmEncrypt(wrappingKey, nonce, asBytes(envelopeAad(chatId, keyVersion, recipientSessionId)),
                  chatKey.bytes(), ciphertext, tag);

    Json envelope = Json::object();
    envelope["recipientSessionId"] = recipientSessionId.toStdString();
    envelope["ephemeralPublicKey"] = toBase64(ephemeral.publicKey()).toStdString();
    envelope["nonce"] = toBase64(nonce).toStdString();
    envelope["ciphertext"] = toBase64(ciphertext).toStdString();
    envelope["mac"] = toBase64(tag).toStdString();
    return envelope;
}

std::optional<SecretKey> unwrapChatKey(const X25519KeyPair& identity, const Json& envelope, const QString& chatId,
                                       std::int64_t keyVersion, const QString& sessionId)
{
    e2ee_json::requireObject(envelope, "envelope");
    const auto ephemeral =
        fromBase64Fixed<kKeySize>(e2ee_json::requireString(envelope, "ephemeralPublicKey"), "ephemeralPublicKey");
    const auto ciphertext = fromBase64Fixed<kKeySize>(e2ee_json::requireString(envelope, "ciphertext"), "ciphertext");
    const auto nonce = fromBase64Fixed<kNonceSize>(e2ee_json::requireString(envelope, "nonce"), "nonce");
    const auto tag = fromBase64Fixed<kTagSize>(e2ee_json::requireString(envelope, "mac"), "mac");

    const SecretKey wrappingKey = deriveWrappingKey(identity.agree(ephemeral), chatId, keyVersion);
    SecretKey chatKey;
    if (!aesGcmDecrypt(wrappingKey, nonce, asBytes(envelopeAad(chatId, keyVersion, sessionId)), ciphertext,
                       chatKey.bytes(), tag))
        return std::nullopt;
    return chatKey;
}

E2eePayload sealText(const SecretKey& key, std::int64_t keyVersion, const QByteArray& aad, const QString& text)
{
    QByteArray data = text.toUtf8();
    Wiped wipe{data};
    const Nonce nonce = randomNonce();
    Tag tag{};
    aesGcmEncrypt(key, nonce, asBytes(aad), asBytes(data), asMutableBytes(data), tag);
    return E2eePayload{keyVersion, toBase64(nonce), toBase64(asBytes(data)), toBase64(tag)};
}

std::optional<QString> openText(const SecretKey& key, const QByteArray& aad, const E2eePayload& payload)
{
    const auto nonce = fromBase64Fixed<kNonceSize>(payload.nonce, "nonce");
    const auto tag = fromBase64Fixed<kTagSize>(payload.mac, "mac");
    QByteArray data = fromBase64(payload.ciphertext, "ciphertext");
    Wiped wipe{data};
    if (!aesGcmDecrypt(key, nonce, asBytes(aad), asBytes(data), asMutableBytes(data), tag))
        return std::nullopt;
    return strictUtf8(data, "text");
}

bool wellFormedSealed(const QString& nonce, const QString& ciphertext, const QString& mac)
{
    try {
        fromBase64Fixed<kNonceSize>(nonce, "nonce");
        fromBase64Fixed<kTagSize>(mac, "mac");
        fromBase64(ciphertext, "ciphertext");
        return true;
    } catch (const E2eeError&) {
        return false;
    }
}

QString newFileId()
{
    std::array<std::uint8_t, 18> raw{};
    randomBytes(raw);
    return toBase64UrlUnpadded(raw);
}

SealedBody sealBytesInPlace(const SecretKey& key, const QByteArray& aad, QByteArray& data)
{
    const Nonce nonce = randomNonce();
    Tag tag{};
    // data() detaches only when the storage is shared; otherwise the plain bytes are
    // overwritten where they lie, which spares the first touch of a fresh 50 MiB buffer.
    const MutableBytes out = asMutableBytes(data);
    aesGcmEncrypt(key, nonce, asBytes(aad), out, out, tag);
    return SealedBody{toBase64(nonce), toBase64(tag)};
}

std::optional<QByteArray> openBytes(const SecretKey& key, const QByteArray& aad, const QString& nonceText,
                                    const QString& macText, QByteArray data)
{
    const auto nonce = fromBase64Fixed<kNonceSize>(nonceText, "nonce");
    const auto tag = fromBase64Fixed<kTagSize>(macText, "mac");
    const MutableBytes out = asMutableBytes(data);
    if (!aesGcmDecrypt(key, nonce, asBytes(aad), out, out, tag))
        return std::nullopt;
    return data;
}

SealedMetadata sealMetadata(const SecretKey& key, const QByteArray& aad, const Json& metadata)
{
    std::string text;
    try {
        text = metadata.dump();
    } catch (const Json::type_error&) { // a string that is not UTF-8
        throw E2eeError::malformed("metadata");
    }
    QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
    Wiped wipe{data};
    const Nonce nonce = randomNonce();
    Tag tag{};
    aesGcmEncrypt(key, nonce, asBytes(aad), asBytes(data), asMutableBytes(data), tag);
    return SealedMetadata{toBase64(nonce), toBase64(asBytes(data)), toBase64(tag)};
}

std::optional<Json> openMetadata(const SecretKey& key, const QByteArray& aad, const QString& nonceText,
                                 const QString& ciphertext, const QString& macText)
{
    const auto nonce = fromBase64Fixed<kNonceSize>(nonceText, "metadataNonce");
    const auto tag = fromBase64Fixed<kTagSize>(macText, "metadataMac");
    QByteArray data = fromBase64(ciphertext, "metadataCiphertext");
    Wiped wipe{data};
    if (!aesGcmDecrypt(key, nonce, asBytes(aad), asBytes(data), asMutableBytes(data), tag))
        return std::nullopt;
    strictUtf8(data, "metadata");
    Json value = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (value.is_discarded())
        throw E2eeError::malformed("metadata");
    if (!value.is_object())
        return std::nullopt;
    return value;
}

} // namespace tavelin::e2ee
