// Feeds hostile input to every reader of the encrypted formats: message payloads, key envelopes,
// file bodies, file metadata and the plaintexts behind a valid tag. The only acceptable outcomes
// are a result, "nothing", or E2eeError; anything else (a crash, a sanitizer report, another
// exception escaping) is a finding.
#include "e2ee/crypto.h"
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_payload.h"
#include "e2ee/formats.h"

#include <cstddef>
#include <cstdint>

using namespace tavelin;
using namespace tavelin::crypto;

namespace {

const SecretKey& fixedKey()
{
    static const SecretKey key = [] {
        std::array<std::uint8_t, kKeySize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
        return SecretKey(bytes);
    }();
    return key;
}

const X25519KeyPair& fixedIdentity()
{
    static const X25519KeyPair pair = X25519KeyPair::fromPrivateKey(fixedKey().bytes());
    return pair;
}

QString text(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return {};
}

void run(std::uint8_t mode, const std::uint8_t* data, std::size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const QByteArray raw(begin, static_cast<qsizetype>(size));
    const QByteArray aad = e2ee::messageAad("chat", "sender", "client", 1);
    switch (mode % 6) {
    case 0: { // a message's encryption object
        const Json json = Json::parse(begin, begin + size, nullptr, false);
        const E2eePayload payload = E2eePayload::fromJson(json);
        (void)e2ee::openText(fixedKey(), aad, payload);
        break;
    }
    case 1: { // a current key answer's envelope
        const Json json = Json::parse(begin, begin + size, nullptr, false);
        const auto version = json.is_object() && json.contains("keyVersion")
                                 ? e2ee_json::requireInteger(json, "keyVersion")
                                 : 1;
        (void)e2ee::unwrapChatKey(fixedIdentity(), json.is_object() && json.contains("envelope") ? json["envelope"] : json,
                                  "chat", version, text(json, "sessionId"));
        break;
    }
    case 2: { // an attachment's encryption object
        const Json json = Json::parse(begin, begin + size, nullptr, false);
        e2ee_json::requireObject(json, "encryption");
        const auto version = e2ee_json::requireInteger(json, "keyVersion");
        const QString fileId = e2ee_json::requireString(json, "fileId");
        (void)e2ee::openMetadata(fixedKey(), e2ee::fileMetadataAad("chat", fileId, version),
                                 e2ee_json::requireString(json, "metadataNonce"),
                                 e2ee_json::requireString(json, "metadataCiphertext"),
                                 e2ee_json::requireString(json, "metadataMac"));
        break;
    }
    case 3: { // Base64 texts and a downloaded body
        const QString asText = QString::fromUtf8(raw);
        (void)fromBase64(asText, "fuzz");
        (void)e2ee::openBytes(fixedKey(), aad, asText, asText, raw);
        break;
    }
    case 4: { // plaintexts behind a valid tag: UTF-8 and JSON readers of decrypted content
        QByteArray plain = raw;
        Nonce nonce{};
        Tag tag{};
        aesGcmEncrypt(fixedKey(), nonce, asBytes(aad), asBytes(plain), asMutableBytes(plain), tag);
        const QString c = toBase64(asBytes(plain));
        (void)e2ee::openMetadata(fixedKey(), aad, toBase64(nonce), c, toBase64(tag));
        (void)e2ee::openText(fixedKey(), aad, E2eePayload{1, toBase64(nonce), c, toBase64(tag)});
        break;
    }
    case 5: { // device list entries' public keys
        const Json json = Json::parse(begin, begin + size, nullptr, false);
        if (json.is_array())
            for (const Json& device : json) {
                const auto key = fromBase64Fixed<kKeySize>(e2ee_json::requireString(device, "publicKey"), "publicKey");
                (void)e2ee::wrapChatKey(fixedKey(), "chat", 1, e2ee_json::requireString(device, "sessionId"), key);
            }
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    try {
        run(data[0], data + 1, size - 1);
    } catch (const E2eeError&) {
        // The documented answer to malformed input.
    }
    return 0;
}
