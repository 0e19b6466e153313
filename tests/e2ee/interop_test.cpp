// The client's formats against an independent implementation (python3-cryptography): each side
// opens what the other made, and a changed chat id, sender, client id, version, session id or
// file id gives nothing on either side.
#include "e2ee/e2ee_service.h"
#include "platform/memory_secure_store.h"
#include "scripted_key_server.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

using namespace tavelin;
using tavelin::test::ScriptedKeyServer;
using tavelin::test::wait;

namespace {

std::string b64(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

Json runIndependentImplementation(const Json& job)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        throw std::runtime_error("python3 is not installed");
    QProcess process;
    process.start(python, {QStringLiteral(TAVELIN_E2EE_INTEROP_SCRIPT)});
    if (!process.waitForStarted(10'000))
        throw std::runtime_error("python3 did not start");
    process.write(QByteArray::fromStdString(job.dump()));
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        throw std::runtime_error("interop script failed: " + process.readAllStandardError().toStdString());
    return Json::parse(process.readAllStandardOutput().toStdString());
}

} // namespace

TEST(E2eeInterop, IndependentImplementationOpensClientOutputAndClientOpensItsOutput)
{
    ScriptedKeyServer server;
    server.chats["c1"].members = {"alice", "peer"};
    server.addSession("s-a1", "alice");
    server.addSession("s-py", "peer");
    MemorySecureStore aliceStore;
    E2eeService alice(aliceStore);
    const auto aliceRequest = server.requestFor("s-a1");
    wait(alice.initialize("alice", aliceRequest));

    // The other implementation's device: its key pair is made here and handed over to it.
    const auto peer = crypto::X25519KeyPair::generate();
    wait(server.requestFor("s-py")(QStringLiteral("PUT"), QStringLiteral("/e2ee/device-key"),
                                   Json{{"publicKey", crypto::toBase64(peer.publicKey()).toStdString()}}, true));

    const QString text = QStringLiteral("Привет 👋 — ünïcode");
    const auto payload = wait(alice.encryptText("c1", "alice", "client-7", text, aliceRequest));
    ASSERT_TRUE(payload);
    QByteArray body(70'001, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7) ^ (i >> 8));
    const QByteArray plainBody = body;
    const QByteArray replyBody = QByteArray::fromHex("0001ff62696e617279ff00");
    const Json metadata = {{"name", "отчёт.pdf"}, {"mimeType", "application/pdf"}, {"size", 70001}, {"durationMs", 5}};
    const auto file = wait(alice.encryptFile("c1", body, metadata, aliceRequest));
    ASSERT_TRUE(file);

    const auto privateKey = peer.privateKey();
    const QString alicePublic = *wait(aliceStore.read("e2ee.identity.alice.public"));
    Json job = {
        {"privateKey", crypto::toBase64(privateKey.bytes()).toStdString()},
        {"chatId", "c1"},
        {"keyVersion", payload->keyVersion},
        {"sessionId", "s-py"},
        {"envelope", server.chats["c1"].envelopes[payload->keyVersion]["s-py"]},
        {"text", {{"senderId", "alice"}, {"clientId", "client-7"}, {"payload", payload->toJson()}}},
        {"file",
         {{"fileId", file->fileId.toStdString()},
          {"nonce", file->nonce.toStdString()},
          {"mac", file->mac.toStdString()},
          {"ciphertext", b64(file->ciphertext)},
          {"metadataNonce", file->metadataNonce.toStdString()},
          {"metadataCiphertext", file->metadataCiphertext.toStdString()},
          {"metadataMac", file->metadataMac.toStdString()}}},
        {"reply",
         {{"keyVersion", payload->keyVersion + 1},
          {"recipientSessionId", "s-a1"},
          {"recipientPublicKey", alicePublic.toStdString()},
          {"senderId", "peer"},
          {"clientId", "client-9"},
          {"text", "Ответ из другой реализации ✓"},
          {"fileBytes", b64(replyBody)},
          {"metadata", {{"name", "a.bin"}, {"mimeType", "application/octet-stream"}, {"size", 11}}}}},
    };
    const Json out = runIndependentImplementation(job);

    ASSERT_TRUE(out.at("unwrapped").get<bool>());
    EXPECT_EQ(QString::fromStdString(out.at("text").get<std::string>()), text);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(out.at("file").get<std::string>())), plainBody);
    EXPECT_EQ(Json::parse(out.at("metadataText").get<std::string>()).dump(), metadata.dump());
    for (const auto& [name, gaveNothing] : out.at("negatives").items())
        EXPECT_TRUE(gaveNothing.get<bool>()) << name;
    EXPECT_EQ(out.at("negatives").size(), 9u);

    // Now the client opens what the other implementation made: version 2 of the key, wrapped for
    // this device. A wrong session id in the answer gives nothing first.
    const Json& reply = out.at("reply");
    server.overrideCurrent["c1"] = Json{{"keyVersion", 2}, {"envelope", reply.at("envelope")}, {"sessionId", "s-a2"}};
    const E2eePayload replyText = E2eePayload::fromJson(reply.at("text"));
    EXPECT_FALSE(wait(alice.decryptText("c1", "peer", "client-9", replyText, aliceRequest)));
    server.overrideCurrent["c1"] = Json{{"keyVersion", 2}, {"envelope", reply.at("envelope")}, {"sessionId", "s-a1"}};
    EXPECT_EQ(wait(alice.decryptText("c1", "peer", "client-9", replyText, aliceRequest)),
              QStringLiteral("Ответ из другой реализации ✓"));

    E2eePayload relabelled = replyText;
    relabelled.keyVersion = 1;
    const struct {
        const char* name;
        QString chat, sender, client;
        E2eePayload p;
    } changed[] = {
        {"sender", "c1", "alice", "client-9", replyText},
        {"client id", "c1", "peer", "client-8", replyText},
        {"version", "c1", "peer", "client-9", relabelled},
    };
    for (const auto& c : changed)
        EXPECT_FALSE(wait(alice.decryptText(c.chat, c.sender, c.client, c.p, aliceRequest))) << c.name;

    const Json& f = reply.at("file");
    const QString fileId = QString::fromStdString(f.at("fileId").get<std::string>());
    EXPECT_EQ(fileId.size(), 24);
    auto str = [&](const char* k) { return QString::fromStdString(f.at(k).get<std::string>()); };
    const QByteArray cipher = QByteArray::fromBase64(QByteArray::fromStdString(f.at("ciphertext").get<std::string>()));
    EXPECT_EQ(wait(alice.decryptFile("c1", 2, fileId, str("nonce"), str("mac"), cipher, aliceRequest)),
              replyBody);
    const auto meta = wait(alice.decryptFileMetadata("c1", 2, fileId, str("metadataNonce"), str("metadataCiphertext"),
                                                     str("metadataMac"), aliceRequest));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->at("name"), "a.bin");
    EXPECT_EQ(meta->at("size"), 11);
    EXPECT_FALSE(wait(alice.decryptFile("c1", 2, fileId + "x", str("nonce"), str("mac"), cipher, aliceRequest)));
    EXPECT_FALSE(wait(alice.decryptFileMetadata("c1", 2, fileId + "x", str("metadataNonce"),
                                                str("metadataCiphertext"), str("metadataMac"), aliceRequest)));
}
