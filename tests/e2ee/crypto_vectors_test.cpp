// Published vectors through the very wrappers the service uses.
#include "e2ee/crypto.h"
#include "e2ee/e2ee_error.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::crypto;

namespace {

std::vector<std::uint8_t> hex(const char* text)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(text));
    return {raw.cbegin(), raw.cend()};
}

std::string toHex(Bytes bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex()
        .toStdString();
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const char* text)
{
    const auto v = hex(text);
    EXPECT_EQ(v.size(), N);
    std::array<std::uint8_t, N> out{};
    std::copy_n(v.begin(), std::min(N, v.size()), out.begin());
    return out;
}

} // namespace

TEST(X25519Vectors, Rfc7748ScalarMultiplication)
{
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    };
    // RFC 7748 section 5.2; the second u-coordinate has its top bit set, which must be masked.
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const Case& c : cases) {
        const auto pair = X25519KeyPair::fromPrivateKey(hex(c.scalar));
        EXPECT_EQ(toHex(pair.agree(hex(c.u)).bytes()), c.out) << c.scalar;
    }
}

TEST(X25519Vectors, Rfc7748DiffieHellman)
{
    const auto alice = X25519KeyPair::fromPrivateKey(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519KeyPair::fromPrivateKey(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(toHex(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(toHex(alice.agree(bob.publicKey()).bytes()), shared);
    EXPECT_EQ(toHex(bob.agree(alice.publicKey()).bytes()), shared);
    // The private half read back is the one given (stored as given, clamping is X25519's job).
    EXPECT_EQ(toHex(alice.privateKey().bytes()), "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
}

TEST(X25519Vectors, RefusesSmallOrderAndWrongLengthPeerKeys)
{
    const auto pair = X25519KeyPair::generate();
    // u = 0 and u = 1 give the all-zero shared secret (RFC 7748 section 6.1).
    const auto zero = hex("0000000000000000000000000000000000000000000000000000000000000000");
    const auto one = hex("0100000000000000000000000000000000000000000000000000000000000000");
    EXPECT_THROW(pair.agree(zero), E2eeError);
    EXPECT_THROW(pair.agree(one), E2eeError);
    EXPECT_THROW(pair.agree(hex("0900")), E2eeError);
    EXPECT_THROW(X25519KeyPair::fromPrivateKey(hex("01")), E2eeError);
}

TEST(HkdfSha256Vectors, Rfc5869)
{
    struct Case {
        std::vector<std::uint8_t> ikm, salt, info;
        const char* okm;
    };
    std::vector<std::uint8_t> ikm2, salt2, info2;
    for (int i = 0x00; i < 0x50; ++i)
        ikm2.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0x60; i < 0xb0; ++i)
        salt2.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0xb0; i < 0x100; ++i)
        info2.push_back(static_cast<std::uint8_t>(i));
    const std::vector<std::uint8_t> ikm1(22, 0x0b);
    const Case cases[] = {
        {ikm1, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {ikm2, salt2, info2,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da32756"
         "00c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {ikm1, {}, {}, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(std::strlen(c.okm) / 2);
        hkdfSha256(c.ikm, c.salt, c.info, out);
        EXPECT_EQ(toHex(out), c.okm);
    }
}

TEST(AesGcmVectors, GcmSpecificationTestCases13To16)
{
    struct Case {
        const char* name;
        const char* key;
        const char* iv;
        const char* plain;
        const char* aad;
        const char* cipher;
        const char* tag;
    };
    const char* k2 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const char* p = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                    "b16aedf5aa0de657ba637b391aafd255";
    const char* c = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
                    "c5f61e6393ba7a0abcc9f662898015ad";
    const std::string p60 = std::string(p).substr(0, 120);
    const std::string c60 = std::string(c).substr(0, 120);
    const Case cases[] = {
        {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"15", k2, "cafebabefacedbaddecaf888", p, "", c, "b094dac5d93471bdec1a502270e3cc6c"},
        {"16", k2, "cafebabefacedbaddecaf888", p60.c_str(), "feedfacedeadbeeffeedfacedeadbeefabaddad2", c60.c_str(),
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const SecretKey key(hex(tc.key));
        const auto nonce = fixed<kNonceSize>(tc.iv);
        const auto plain = hex(tc.plain);
        const auto aad = hex(tc.aad);

        std::vector<std::uint8_t> out(plain.size());
        Tag tag{};
        aesGcmEncrypt(key, nonce, aad, plain, out, tag);
        EXPECT_EQ(toHex(out), tc.cipher);
        EXPECT_EQ(toHex(tag), tc.tag);

        std::vector<std::uint8_t> back(out.size());
        ASSERT_TRUE(aesGcmDecrypt(key, nonce, aad, out, back, tag));
        EXPECT_EQ(back, plain);

        // In place gives the same result.
        std::vector<std::uint8_t> inPlace = plain;
        Tag tag2{};
        aesGcmEncrypt(key, nonce, aad, inPlace, inPlace, tag2);
        EXPECT_EQ(toHex(inPlace), tc.cipher);
        EXPECT_EQ(tag2, tag);

        // Any flipped bit in the tag, the ciphertext or the associated data fails the check.
        Tag badTag = tag;
        badTag[15] ^= 1;
        EXPECT_FALSE(aesGcmDecrypt(key, nonce, aad, out, back, badTag));
        if (!out.empty()) {
            auto badCipher = out;
            badCipher[0] ^= 0x80;
            EXPECT_FALSE(aesGcmDecrypt(key, nonce, aad, badCipher, back, tag));
            EXPECT_EQ(back, std::vector<std::uint8_t>(back.size(), 0)) << "unauthenticated bytes must be wiped";
        }
        auto badAad = aad;
        badAad.push_back(0);
        EXPECT_FALSE(aesGcmDecrypt(key, nonce, badAad, out, back, tag));
    }
}

TEST(Base64, StandardAndUrlSafeForms)
{
    const auto bytes = hex("fbff00fe");
    EXPECT_EQ(toBase64(bytes), "+/8A/g==");
    EXPECT_EQ(toBase64UrlUnpadded(bytes), "-_8A_g");
    EXPECT_EQ(fromBase64(QStringLiteral("+/8A/g=="), "f"), QByteArray::fromHex("fbff00fe"));
    EXPECT_EQ(fromBase64(QString(), "f"), QByteArray());

    // Anything but padded standard Base64 is refused, and the error names only the field.
    const char* bad[] = {"-_8A_g==", "+/8A/g", "+/8A/g=", "+/8=A/g=", "+/8A/g==\n", "+/8A /g=", "====", "a===",
                         "+/8A/g\xc3\xa9="};
    for (const char* text : bad) {
        try {
            fromBase64(QString::fromUtf8(text), "nonce");
            ADD_FAILURE() << "accepted " << text;
        } catch (const E2eeError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("nonce")));
            EXPECT_FALSE(e.message().contains(QString::fromUtf8(text)));
        }
    }
    EXPECT_THROW(fromBase64Fixed<12>(QStringLiteral("AAAA"), "nonce"), E2eeError);
}

// Nonces come from a per-thread pool: each must be handed out once, across pool refills,
// threads and a fork(), whose child must not repeat what the parent sends next.
TEST(RandomNonces, NeverRepeatAcrossRefillsThreadsAndFork)
{
    std::set<tavelin::crypto::Nonce> seen;
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(seen.insert(tavelin::crypto::randomNonce()).second) << "repeated at " << i;

    std::vector<tavelin::crypto::Nonce> fromThread;
    std::thread other([&] {
        for (int i = 0; i < 200; ++i)
            fromThread.push_back(tavelin::crypto::randomNonce());
    });
    other.join();
    for (const auto& nonce : fromThread)
        ASSERT_TRUE(seen.insert(nonce).second);

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const tavelin::crypto::Nonce nonce = tavelin::crypto::randomNonce();
        const ssize_t written = write(channel[1], nonce.data(), nonce.size());
        _exit(written == static_cast<ssize_t>(nonce.size()) ? 0 : 1);
    }
    close(channel[1]);
    tavelin::crypto::Nonce childNonce{};
    ASSERT_EQ(read(channel[0], childNonce.data(), childNonce.size()), static_cast<ssize_t>(childNonce.size()));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const tavelin::crypto::Nonce parentNonce = tavelin::crypto::randomNonce();
    EXPECT_NE(childNonce, parentNonce);
    EXPECT_FALSE(seen.contains(childNonce));
}
