#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

typedef struct evp_pkey_st EVP_PKEY;

namespace tavelin::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;
using PublicKey = std::array<std::uint8_t, kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using Tag = std::array<std::uint8_t, kTagSize>;

// 32 secret bytes (chat key, wrapping key, shared secret, private key) that wipe themselves.
class SecretKey {
public:
    SecretKey() = default;
    explicit SecretKey(Bytes bytes); // exactly kKeySize bytes, else E2eeError
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    Bytes bytes() const { return m_bytes; }
    MutableBytes bytes() { return m_bytes; }
    bool operator==(const SecretKey& other) const;

private:
    std::array<std::uint8_t, kKeySize> m_bytes{};
};

// RAND_bytes; raises E2eeError when the generator fails.
void randomBytes(MutableBytes out);
SecretKey randomKey();
Nonce randomNonce();

// An X25519 key pair held as an OpenSSL key object, so that each agreement uses the loaded
// key instead of importing the private bytes again.
class X25519KeyPair {
public:
    static X25519KeyPair generate();
    static X25519KeyPair fromPrivateKey(Bytes privateKey); // 32 bytes, clamped or not

    X25519KeyPair(X25519KeyPair&&) noexcept;
    X25519KeyPair& operator=(X25519KeyPair&&) noexcept;
    ~X25519KeyPair();

    PublicKey publicKey() const;
    SecretKey privateKey() const;
    // The shared secret with a peer's 32-byte public key. A key that gives the all-zero
    // secret (a small-order point) is refused with E2eeError.
    SecretKey agree(Bytes peerPublicKey) const;

private:
    explicit X25519KeyPair(EVP_PKEY* key);
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

// HKDF (RFC 5869) over HMAC-SHA256, filling `out` (at most 255 * 32 bytes).
void hkdfSha256(Bytes inputKeyMaterial, Bytes salt, Bytes info, MutableBytes out);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. `out` has the length of `in` and may be
// the same memory (in-place).
void aesGcmEncrypt(const SecretKey& key, const Nonce& nonce, Bytes aad, Bytes in, MutableBytes out,
                   Tag& tag);
// False when the tag does not verify; `out` then holds nothing usable and is wiped.
[[nodiscard]] bool aesGcmDecrypt(const SecretKey& key, const Nonce& nonce, Bytes aad, Bytes in,
                                 MutableBytes out, const Tag& tag);

[[noreturn]] void throwMalformed(const char* field);

// Standard Base64 (RFC 4648 section 4) with padding.
QString toBase64(Bytes bytes);
// Strict decoding of standard Base64 with padding; anything else raises
// E2eeError::malformed(field).
QByteArray fromBase64(const QString& text, const char* field);
// A 32-byte secret from its Base64 text; the decoded copy is wiped.
SecretKey secretKeyFromBase64(const QString& text, const char* field);
// URL-safe Base64 (RFC 4648 section 5) with every "=" removed.
QString toBase64UrlUnpadded(Bytes bytes);

// Fixed-size decoding helpers: the decoded length must be exact.
template <std::size_t N>
std::array<std::uint8_t, N> fromBase64Fixed(const QString& text, const char* field)
{
    const QByteArray decoded = fromBase64(text, field);
    if (decoded.size() != static_cast<qsizetype>(N))
        throwMalformed(field);
    std::array<std::uint8_t, N> out{};
    std::copy(decoded.cbegin(), decoded.cend(), out.begin());
    return out;
}

inline Bytes asBytes(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}
inline MutableBytes asMutableBytes(QByteArray& a)
{
    return {reinterpret_cast<std::uint8_t*>(a.data()), static_cast<std::size_t>(a.size())};
}

} // namespace tavelin::crypto
