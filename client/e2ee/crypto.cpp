#include "e2ee/crypto.h"

#include "e2ee/e2ee_error.h"

#include <QScopeGuard>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>

namespace tavelin {

E2eeError E2eeError::malformed(const char* field) {
    return E2eeError(QStringLiteral("Повреждённые данные шифрования (%1).").arg(QLatin1String(field)));
}

E2eeError E2eeError::library() {
    return E2eeError(QStringLiteral("Ошибка библиотеки шифрования."));
}

namespace crypto {

namespace {

// Fetched once per process: fetching is a locked lookup in the provider store.
const EVP_CIPHER* aes256Gcm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        throw E2eeError::library();
    return cipher;
}

EVP_KDF* hkdf() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        throw E2eeError::library();
    return kdf;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

void check(bool ok) {
    if (!ok)
        throw E2eeError::library();
}

// EVP update calls take int lengths; feed larger buffers in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

} // namespace

void throwMalformed(const char* field) {
    throw E2eeError::malformed(field);
}

SecretKey::SecretKey(Bytes bytes) {
    if (bytes.size() != kKeySize)
        throw E2eeError::library();
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

SecretKey::~SecretKey() {
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

bool SecretKey::operator==(const SecretKey& other) const {
    return CRYPTO_memcmp(m_bytes.data(), other.m_bytes.data(), kKeySize) == 0;
}

void randomBytes(MutableBytes out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t n = std::min(out.size() - done, std::size_t{INT_MAX});
        check(RAND_bytes(out.data() + done, static_cast<int>(n)) == 1);
        done += n;
    }
}

SecretKey randomKey() {
    SecretKey key;
    randomBytes(key.bytes());
    return key;
}

namespace {

// Nonces come from a per-thread pool filled by the generator in one call: each generator
// call costs a system call for its fork check, which would otherwise be a sixth of sealing
// one message. Nonces are public values (they travel beside every ciphertext), so only their
// uniqueness matters: every byte of the pool is handed out once, and a child process made by
// fork() starts with the pool emptied, so parent and child never share one.
constexpr std::size_t kNoncePoolSize = 64 * kNonceSize;

struct NoncePool {
    std::array<std::uint8_t, kNoncePoolSize> bytes{};
    std::size_t used = kNoncePoolSize;
};

thread_local NoncePool t_noncePool;
std::atomic<std::uint64_t> g_forkGeneration{0};
thread_local std::uint64_t t_poolGeneration = 0;

void registerForkHandler() {
    static const bool registered = [] {
#ifndef _WIN32
        pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
#endif
        return true;
    }();
    (void)registered;
}

} // namespace

Nonce randomNonce() {
    registerForkHandler();
    NoncePool& pool = t_noncePool;
    const std::uint64_t generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (t_poolGeneration != generation) {
        pool.used = kNoncePoolSize; // inherited across fork(): never hand it out
        t_poolGeneration = generation;
    }
    if (pool.used + kNonceSize > kNoncePoolSize) {
        randomBytes(pool.bytes);
        pool.used = 0;
    }
    Nonce nonce;
    std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), kNonceSize, nonce.begin());
    // Spent bytes are cleared so that no copy of a used nonce lingers for a later read.
    OPENSSL_cleanse(pool.bytes.data() + pool.used, kNonceSize);
    pool.used += kNonceSize;
    return nonce;
}

// ---- X25519 ----

void X25519KeyPair::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

X25519KeyPair::X25519KeyPair(EVP_PKEY* key)
    : m_key(key) {}
X25519KeyPair::X25519KeyPair(X25519KeyPair&&) noexcept = default;
X25519KeyPair& X25519KeyPair::operator=(X25519KeyPair&&) noexcept = default;
X25519KeyPair::~X25519KeyPair() = default;

X25519KeyPair X25519KeyPair::generate() {
    // From 32 bytes of the random source, like every other key here, rather than through a
    // separate key-generation path.
    const SecretKey privateKey = randomKey();
    return fromPrivateKey(privateKey.bytes());
}

X25519KeyPair X25519KeyPair::fromPrivateKey(Bytes privateKey) {
    if (privateKey.size() != kKeySize)
        throwMalformed("privateKey");
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size());
    check(key != nullptr);
    return X25519KeyPair(key);
}

PublicKey X25519KeyPair::publicKey() const {
    PublicKey out{};
    std::size_t len = out.size();
    check(EVP_PKEY_get_raw_public_key(m_key.get(), out.data(), &len) == 1 && len == out.size());
    return out;
}

SecretKey X25519KeyPair::privateKey() const {
    SecretKey out;
    std::size_t len = kKeySize;
    check(EVP_PKEY_get_raw_private_key(m_key.get(), out.data(), &len) == 1 && len == kKeySize);
    return out;
}

SecretKey X25519KeyPair::agree(Bytes peerPublicKey) const {
    if (peerPublicKey.size() != kKeySize)
        throwMalformed("publicKey");
    std::unique_ptr<EVP_PKEY, Free> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    check(peer != nullptr);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    check(ctx != nullptr);
    check(EVP_PKEY_derive_init(ctx.get()) == 1);
    check(EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) == 1);
    SecretKey shared;
    std::size_t len = kKeySize;
    // OpenSSL refuses a peer key that yields the all-zero secret: that is the peer's fault,
    // not the library's.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != kKeySize)
        throwMalformed("publicKey");
    return shared;
}

// ---- HKDF ----

void hkdfSha256(Bytes inputKeyMaterial, Bytes salt, Bytes info, MutableBytes out) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf()));
    check(ctx != nullptr);
    char digest[] = "SHA256";
    // OSSL_PARAM wants non-const pointers; the KDF only reads them.
    auto* ikm = const_cast<std::uint8_t*>(inputKeyMaterial.data());
    auto* saltData = const_cast<std::uint8_t*>(salt.data());
    auto* infoData = const_cast<std::uint8_t*>(info.data());
    // An empty salt or info is left out: OpenSSL refuses empty octet strings, and HKDF treats
    // an absent salt as the empty one (both become a block of zeros) and an absent info as empty.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm, inputKeyMaterial.size());
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltData, salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoData, info.size());
    params[n] = OSSL_PARAM_construct_end();
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1);
}

// ---- AES-256-GCM ----

namespace {

CipherCtx startGcm(bool encrypt, const SecretKey& key, const Nonce& nonce, Bytes aad) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr);
    // The default GCM IV length is 12 bytes, the nonce length used everywhere here.
    check(EVP_CipherInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) ==
          1);
    std::size_t done = 0;
    while (done < aad.size()) {
        const std::size_t n = std::min(aad.size() - done, kSlice);
        int outLen = 0;
        check(EVP_CipherUpdate(ctx.get(), nullptr, &outLen, aad.data() + done, static_cast<int>(n)) == 1);
        done += n;
    }
    return ctx;
}

void runGcm(EVP_CIPHER_CTX* ctx, Bytes in, MutableBytes out) {
    if (out.size() != in.size())
        throw E2eeError::library();
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(in.size() - done, kSlice);
        int outLen = 0;
        check(EVP_CipherUpdate(ctx, out.data() + done, &outLen, in.data() + done, static_cast<int>(n)) == 1);
        check(static_cast<std::size_t>(outLen) == n);
        done += n;
    }
}

} // namespace

void aesGcmEncrypt(const SecretKey& key, const Nonce& nonce, Bytes aad, Bytes in, MutableBytes out,
                   Tag& tag) {
    CipherCtx ctx = startGcm(true, key, nonce, aad);
    runGcm(ctx.get(), in, out);
    int finalLen = 0;
    check(EVP_CipherFinal_ex(ctx.get(), out.data() + out.size(), &finalLen) == 1 && finalLen == 0);
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) ==
          1);
}

bool aesGcmDecrypt(const SecretKey& key, const Nonce& nonce, Bytes aad, Bytes in, MutableBytes out,
                   const Tag& tag) {
    CipherCtx ctx = startGcm(false, key, nonce, aad);
    runGcm(ctx.get(), in, out);
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                              const_cast<std::uint8_t*>(tag.data())) == 1);
    int finalLen = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + out.size(), &finalLen) != 1) {
        // Unauthenticated plaintext must not survive a failed check.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    return true;
}

// ---- Base64 ----

QString toBase64(Bytes bytes) {
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<qsizetype>(bytes.size()));
    // The bytes may be a key: only the returned text, which its caller wipes, stays.
    QByteArray encoded = raw.toBase64();
    QString text = QString::fromLatin1(encoded);
    OPENSSL_cleanse(encoded.data(), static_cast<std::size_t>(encoded.size()));
    return text;
}

QString toBase64UrlUnpadded(Bytes bytes) {
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<qsizetype>(bytes.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64(const QString& text, const char* field) {
    // Padding is required and only the standard alphabet is accepted: every writer of these
    // formats pads, and a lenient reader would let two different texts mean the same bytes.
    if (text.size() % 4 != 0)
        throwMalformed(field);
    QByteArray ascii(text.size(), Qt::Uninitialized);
    // The text may be a key's: its ASCII copy goes like the decoded bytes of secretKeyFromBase64.
    const auto wipe = qScopeGuard([&ascii] { OPENSSL_cleanse(ascii.data(), static_cast<std::size_t>(ascii.size())); });
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'+' || c == u'/' || c == u'=';
        if (!ok)
            throwMalformed(field);
        ascii[i] = static_cast<char>(c);
    }
    // "=" only as the last one or two characters.
    const qsizetype firstPad = ascii.indexOf('=');
    if (firstPad >= 0 &&
        (firstPad < ascii.size() - 2 || (firstPad == ascii.size() - 2 && ascii.back() != '=')))
        throwMalformed(field);
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throwMalformed(field);
    return std::move(result.decoded);
}

SecretKey secretKeyFromBase64(const QString& text, const char* field) {
    QByteArray bytes = fromBase64(text, field);
    const bool fits = bytes.size() == static_cast<qsizetype>(kKeySize);
    SecretKey key;
    if (fits)
        std::copy(bytes.cbegin(), bytes.cend(), key.data());
    OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (!fits)
        throwMalformed(field);
    return key;
}

} // namespace crypto
} // namespace tavelin
