// E2eeService beside the raw OpenSSL calls it is built on, measured in the same run so that the
// ratios hold on whatever machine runs them:
//   encryptText (key cached, no network)  vs  AES-256-GCM + Base64 of the same message
//   envelope unwrap                        vs  X25519 + HKDF + GCM
//   encryptFile of 50 MiB                  vs  one-call GCM over the same buffer
#include "e2ee/crypto.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"
#include "platform/memory_secure_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <chrono>

using namespace tavelin;

namespace {

constexpr int kMessageSize = 200;
constexpr qsizetype kFileSize = 50 * 1024 * 1024;

QByteArray message()
{
    return QByteArray(kMessageSize, 'm');
}

// ---- raw OpenSSL baselines ----

const EVP_CIPHER* gcm()
{
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return c;
}

void BM_RawAesGcmBase64(benchmark::State& state)
{
    unsigned char key[32];
    RAND_bytes(key, sizeof key);
    const QByteArray plain = message();
    for (auto _ : state) {
        unsigned char nonce[12];
        RAND_bytes(nonce, sizeof nonce);
        QByteArray out(plain.size(), Qt::Uninitialized);
        unsigned char tag[16];
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex2(ctx, gcm(), key, nonce, nullptr);
        const char aad[] = "tavelin:message:v1:chat-0001:user-0001:7f1c0a2e-5d3b-4f8e-9a61-2b4c6d8e0f12:1";
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad), sizeof aad - 1);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, nullptr, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(ctx);
        QByteArray n = QByteArray::fromRawData(reinterpret_cast<char*>(nonce), 12).toBase64();
        QByteArray c = out.toBase64();
        QByteArray t = QByteArray::fromRawData(reinterpret_cast<char*>(tag), 16).toBase64();
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_RawAesGcmBase64);

void BM_RawUnwrap(benchmark::State& state)
{
    const auto identity = crypto::X25519KeyPair::generate();
    const crypto::SecretKey idPrivate = identity.privateKey();
    EVP_PKEY* me = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, idPrivate.data(), 32);
    const auto ephemeral = crypto::X25519KeyPair::generate();
    const auto ephemeralPublic = ephemeral.publicKey();
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    unsigned char sealed[32], nonce[12] = {}, tag[16] = {};
    RAND_bytes(sealed, sizeof sealed);
    for (auto _ : state) {
        EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, ephemeralPublic.data(), 32);
        EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(nullptr, me, nullptr);
        EVP_PKEY_derive_init(dctx);
        EVP_PKEY_derive_set_peer_ex(dctx, peer, 0);
        unsigned char shared[32];
        size_t sharedLen = 32;
        EVP_PKEY_derive(dctx, shared, &sharedLen);
        EVP_PKEY_CTX_free(dctx);
        EVP_PKEY_free(peer);

        EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
        char digest[] = "SHA256";
        char salt[] = "chat-0001";
        char info[] = "tavelin:e2ee:key-wrap:v1:1";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared, 32),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt - 1),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
            OSSL_PARAM_construct_end(),
        };
        unsigned char wrapping[32];
        EVP_KDF_derive(kctx, wrapping, 32, params);
        EVP_KDF_CTX_free(kctx);

        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        unsigned char out[32];
        const char aad[] = "tavelin:key:v1:chat-0001:1:session-0001";
        EVP_DecryptInit_ex2(ctx, gcm(), wrapping, nonce, nullptr);
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad), sizeof aad - 1);
        EVP_DecryptUpdate(ctx, out, &len, sealed, 32);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, out + 32, &len));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    EVP_KDF_free(kdf);
    EVP_PKEY_free(me);
}
BENCHMARK(BM_RawUnwrap);

void BM_RawGcm50MiB(benchmark::State& state)
{
    QByteArray buffer(kFileSize, 'f');
    unsigned char key[32], nonce[12], tag[16];
    RAND_bytes(key, sizeof key);
    for (auto _ : state) {
        RAND_bytes(nonce, sizeof nonce);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex2(ctx, gcm(), key, nonce, nullptr);
        auto* p = reinterpret_cast<unsigned char*>(buffer.data());
        EVP_EncryptUpdate(ctx, p, &len, p, static_cast<int>(buffer.size()));
        EVP_EncryptFinal_ex(ctx, nullptr, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_RawGcm50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the service ----

// The key endpoints answered in memory: version 1 is current and this device already holds it.
struct CachedKeyFixture {
    CachedKeyFixture()
    {
        QCoro::waitFor(service.initialize("user-0001", request));
        // Make version 1 once (one device, this one), so every later call finds it in the cache.
        current = Json{{"keyVersion", nullptr}, {"sessionId", "session-0001"}};
        QCoro::waitFor(service.encryptText("chat-0001", "user-0001", "c", "warm-up", request));
        current = Json{{"keyVersion", 1}, {"sessionId", "session-0001"}};
    }

    MemorySecureStore store;
    E2eeService service{store};
    Json current;
    QString publicKey;
    Json answer(const QString& method, const QString& path, const std::optional<Json>& body)
    {
        if (method == "PUT")
            publicKey = QString::fromStdString(body->at("publicKey").get<std::string>());
        if (path.endsWith("/keys/current"))
            return current;
        if (path.endsWith("/devices")) {
            Json device = Json::object();
            device["sessionId"] = "session-0001";
            device["publicKey"] = publicKey.toStdString();
            Json answer = Json::object();
            answer["eligible"] = true;
            answer["devices"] = Json::array({device});
            return answer;
        }
        return Json::object();
    }
    RequestFunction request = [this](QString method, QString path, std::optional<Json> body,
                                     bool) -> QCoro::Task<std::optional<Json>> {
        std::optional<Json> result = answer(method, path, body);
        co_return result;
    };
};

Json fileMetadata()
{
    return Json{{"name", "video.mp4"}, {"mimeType", "video/mp4"}, {"size", kFileSize}};
}

QCoro::Task<> encryptTextLoop(benchmark::State& state, CachedKeyFixture& f)
{
    const QString text = QString::fromLatin1(message());
    const QString clientId = QStringLiteral("7f1c0a2e-5d3b-4f8e-9a61-2b4c6d8e0f12");
    for (auto _ : state) {
        auto payload = co_await f.service.encryptText("chat-0001", "user-0001", clientId, text, f.request);
        benchmark::DoNotOptimize(payload);
    }
}

void BM_EncryptTextCached(benchmark::State& state)
{
    CachedKeyFixture f;
    QCoro::waitFor(encryptTextLoop(state, f));
}
BENCHMARK(BM_EncryptTextCached);

void BM_UnwrapEnvelope(benchmark::State& state)
{
    const auto identity = crypto::X25519KeyPair::generate();
    const crypto::SecretKey chatKey = crypto::randomKey();
    const Json envelope = e2ee::wrapChatKey(chatKey, "chat-0001", 1, "session-0001", identity.publicKey());
    for (auto _ : state) {
        auto key = e2ee::unwrapChatKey(identity, envelope, "chat-0001", 1, "session-0001");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_UnwrapEnvelope);

QCoro::Task<> encryptFileLoop(benchmark::State& state, CachedKeyFixture& f)
{
    QByteArray buffer(kFileSize, 'f');
    const Json metadata = fileMetadata();
    // A 1 ms timer on this (the UI) thread: its longest gap shows whether the thread stalled
    // while the worker encrypted.
    QElapsedTimer sinceTick;
    qint64 longestGapUs = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapUs = std::max(longestGapUs, sinceTick.nsecsElapsed() / 1000);
        sinceTick.restart();
    });
    for (auto _ : state) {
        sinceTick.start();
        ticker.start();
        auto payload = co_await f.service.encryptFile("chat-0001", std::move(buffer), metadata, f.request);
        ticker.stop();
        // The same storage comes back as the ciphertext and serves the next round.
        buffer = std::move(payload->ciphertext);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["ui_longest_gap_ms"] = static_cast<double>(longestGapUs) / 1000.0;
}

void BM_EncryptFile50MiB(benchmark::State& state)
{
    CachedKeyFixture f;
    QCoro::waitFor(encryptFileLoop(state, f));
}
BENCHMARK(BM_EncryptFile50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
