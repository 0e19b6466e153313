// decryptChatMessage: what every message record from the server goes through.
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/message_decryption.h"
#include "models/json_decode_error.h"
#include "platform/memory_secure_store.h"
#include "scripted_key_server.h"
#include "state/app_state.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace tavelin;
using tavelin::test::ScriptedKeyServer;
using tavelin::test::wait;

namespace {

class MessageDecryptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.chats["c1"].members = {"alice", "bob"};
        server.addSession("s-a", "alice");
        server.addSession("s-b", "bob");
        wait(alice.initialize("alice", aliceRequest));
        wait(bob.initialize("bob", bobRequest));
    }

    ChatMessage encryptedMessage(const QString& text)
    {
        const auto payload = wait(alice.encryptText("c1", "alice", "k1", text, aliceRequest));
        EXPECT_TRUE(payload);
        ChatMessage m;
        m.id = "m1";
        m.clientId = "k1";
        m.chatId = "c1";
        m.senderId = "alice";
        m.encryption = MessageEncryption{1, "aes-256-gcm", payload->keyVersion, payload->nonce, payload->ciphertext,
                                         payload->mac};
        return m;
    }

    MessageAttachment encryptedAttachment(const Json& metadata)
    {
        const auto file = wait(alice.encryptFile("c1", QByteArray(1000, 'x'), metadata, aliceRequest));
        EXPECT_TRUE(file);
        MessageAttachment a;
        a.url = "https://files/1";
        a.name = "encrypted-" + file->fileId + ".bin";
        a.mimeType = "application/octet-stream";
        a.size = 1234;
        a.encryption = AttachmentEncryption{file->keyVersion, file->fileId, file->nonce, file->mac,
                                            file->metadataNonce, file->metadataCiphertext, file->metadataMac};
        return a;
    }

    ChatMessage decrypt(ChatMessage m) { return wait(decryptChatMessage(bob, std::move(m), bobRequest)); }

    ScriptedKeyServer server;
    MemorySecureStore aliceStore, bobStore;
    E2eeService alice{aliceStore}, bob{bobStore};
    RequestFunction aliceRequest = server.requestFor("s-a");
    RequestFunction bobRequest = server.requestFor("s-b");
};

TEST_F(MessageDecryptionTest, PlainRecordPassesUnchangedWithoutAnyKeyLookup)
{
    ChatMessage m;
    m.id = "m0";
    m.chatId = "c1";
    m.text = "открытый текст";
    m.attachment = MessageAttachment{"https://files/0", "a.png", "image/png", 5, std::nullopt, 3, 4, std::nullopt};
    const std::size_t before = server.calls.size();
    EXPECT_EQ(decrypt(m), m);
    EXPECT_EQ(server.calls.size(), before);
}

TEST_F(MessageDecryptionTest, TextIsDecryptedOrReplacedByThePlaceholderKeepingTheRecord)
{
    const ChatMessage m = encryptedMessage("тайна");
    const ChatMessage opened = decrypt(m);
    EXPECT_EQ(opened.text, "тайна");
    EXPECT_EQ(opened.encryption, m.encryption);
    EXPECT_EQ(opened.id, "m1");

    ChatMessage otherClient = m;
    otherClient.clientId = "k2";
    ChatMessage unknownVersion = m;
    unknownVersion.encryption->keyVersion = 7;
    for (const ChatMessage& bad : {otherClient, unknownVersion}) {
        const ChatMessage shown = decrypt(bad);
        EXPECT_EQ(shown.text, kUndecryptableMessageText);
        EXPECT_EQ(shown.encryption, bad.encryption) << "kept, so that an edit re-encrypts it";
    }

    ChatMessage broken = m;
    broken.encryption->mac = "not base64";
    const ChatMessage shownBroken = decrypt(broken);
    EXPECT_EQ(shownBroken.text, kUndecryptableMessageText) << "unreadable material is undecryptable, not an error";
    EXPECT_EQ(shownBroken.encryption, broken.encryption);
}

// Any member can post sealed material that does not even read; it must not fail the page it
// is on. Such material asks for no key.
TEST_F(MessageDecryptionTest, UnreadableMaterialShowsThePlaceholderWithoutAnyKeyLookup)
{
    const ChatMessage m = encryptedMessage("тайна");
    ChatMessage withAttachment;
    withAttachment.id = "m4";
    withAttachment.chatId = "c1";
    withAttachment.senderId = "alice";
    withAttachment.attachment = encryptedAttachment({{"name", "кот.jpg"}});
    const std::size_t before = server.calls.size();

    struct Case {
        const char* name;
        std::function<void(QString& nonce, QString& ciphertext, QString& mac)> spoil;
    };
    const Case cases[] = {
        {"8-byte nonce", [](QString& nonce, QString&, QString&) { nonce = "AAAAAAAAAAA="; }},
        {"15-byte tag", [](QString&, QString&, QString& mac) { mac = "AAAAAAAAAAAAAAAAAAAA"; }},
        {"tag not Base64", [](QString&, QString&, QString& mac) { mac = "not base64"; }},
        {"ciphertext not Base64", [](QString&, QString& ciphertext, QString&) { ciphertext = "***"; }},
        {"all empty", [](QString& nonce, QString& ciphertext, QString& mac) { nonce = ciphertext = mac = ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage text = m;
        c.spoil(text.encryption->nonce, text.encryption->ciphertext, text.encryption->mac);
        const ChatMessage shown = decrypt(text);
        EXPECT_EQ(shown.text, kUndecryptableMessageText);
        EXPECT_EQ(shown.encryption, text.encryption);

        ChatMessage file = withAttachment;
        AttachmentEncryption& sealed = *file.attachment->encryption;
        c.spoil(sealed.metadataNonce, sealed.metadataCiphertext, sealed.metadataMac);
        EXPECT_EQ(decrypt(file).attachment, file.attachment) << "the attachment stays as received";
    }
    EXPECT_EQ(server.calls.size(), before);

    // The intact records still open.
    EXPECT_EQ(decrypt(m).text, "тайна");
    EXPECT_EQ(decrypt(withAttachment).attachment->name, "кот.jpg");
}

TEST_F(MessageDecryptionTest, AttachmentDescriptionComesFromTheMetadata)
{
    struct Case {
        const char* name;
        Json metadata;
        QString expectName, expectMime;
        std::int64_t expectSize;
        std::optional<std::int64_t> duration, width, height;
    };
    const Case cases[] = {
        {"full picture", {{"name", "кот.jpg"}, {"mimeType", "image/jpeg"}, {"size", 1000}, {"width", 640}, {"height", 480}},
         "кот.jpg", "image/jpeg", 1000, std::nullopt, 640, 480},
        {"no name, no size", {{"mimeType", "audio/mp4"}, {"durationMs", 1500.9}}, "Вложение", "audio/mp4", 1234, 1500,
         std::nullopt, std::nullopt},
        {"nothing known", Json::object(), "Вложение", "application/octet-stream", 1234, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage m;
        m.id = "m2";
        m.chatId = "c1";
        m.senderId = "alice";
        m.text = "подпись";
        m.attachment = encryptedAttachment(c.metadata);
        const ChatMessage shown = decrypt(m);
        ASSERT_TRUE(shown.attachment);
        EXPECT_EQ(shown.text, "подпись");
        EXPECT_EQ(shown.attachment->url, "https://files/1");
        EXPECT_EQ(shown.attachment->encryption, m.attachment->encryption);
        EXPECT_EQ(shown.attachment->name, c.expectName);
        EXPECT_EQ(shown.attachment->mimeType, c.expectMime);
        EXPECT_EQ(shown.attachment->size, c.expectSize);
        EXPECT_EQ(shown.attachment->durationMs, c.duration);
        EXPECT_EQ(shown.attachment->width, c.width);
        EXPECT_EQ(shown.attachment->height, c.height);
    }
}

TEST_F(MessageDecryptionTest, AttachmentStaysAsReceivedWhenItsMetadataGivesNothing)
{
    ChatMessage m;
    m.id = "m3";
    m.chatId = "c1";
    m.senderId = "alice";
    m.attachment = encryptedAttachment(Json::array({1, 2}));
    EXPECT_EQ(decrypt(m).attachment, m.attachment);

    m.attachment = encryptedAttachment({{"name", "x"}});
    m.attachment->encryption->fileId += "z"; // bound to another file: the tag fails
    EXPECT_EQ(decrypt(m).attachment, m.attachment);
}

// Records whose encrypted parts do not even decode: the rest of the record still reads.
TEST(DecodeReceivedMessage, UnreadableEncryptedPartsAreLeftOutAndShowThePlaceholder)
{
    ChatMessage base;
    base.id = "m1";
    base.clientId = "k1";
    base.chatId = "c1";
    base.senderId = "alice";
    base.createdAt = *parseInstant("2026-03-01T12:00:00Z");
    base.sender = PublicUser::placeholder("alice");
    base.encryption = MessageEncryption{1, "aes-256-gcm", 1, "bm9uY2U=", "Y2lwaGVy", "bWFj"};
    const Json record = base.toJson();
    EXPECT_EQ(decodeReceivedMessage(record), ChatMessage::fromJson(record)) << "a readable record as it is";

    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
    };
    const Case textCases[] = {
        {"keyVersion not an integer", [](Json& r) { r["encryption"]["keyVersion"] = "один"; }},
        {"nonce missing", [](Json& r) { r["encryption"].erase("nonce"); }},
        {"ciphertext a number", [](Json& r) { r["encryption"]["ciphertext"] = 7; }},
    };
    for (const Case& c : textCases) {
        SCOPED_TRACE(c.name);
        Json spoiled = record;
        c.spoil(spoiled);
        const ChatMessage shown = decodeReceivedMessage(spoiled);
        EXPECT_EQ(shown.id, "m1");
        EXPECT_EQ(shown.senderId, "alice");
        EXPECT_EQ(shown.text, kUndecryptableMessageText);
        // Still marked encrypted: an edit of it is encrypted again, and it is never forwarded.
        EXPECT_EQ(shown.encryption, MessageEncryption());
    }

    // An encrypted attachment whose record does not read is left out; the caption stays sealed.
    Json withFile = record;
    withFile["attachment"] = Json{{"url", "https://files/1"}, {"name", "encrypted-x.bin"},
                                  {"mimeType", "application/octet-stream"}, {"size", 10},
                                  {"encryption", Json{{"keyVersion", 1}}}};
    const ChatMessage captioned = decodeReceivedMessage(withFile);
    EXPECT_FALSE(captioned.attachment);
    EXPECT_EQ(captioned.encryption, base.encryption);
    Json fileOnly = withFile;
    fileOnly.erase("encryption");
    const ChatMessage bare = decodeReceivedMessage(fileOnly);
    EXPECT_FALSE(bare.attachment);
    EXPECT_FALSE(bare.encryption);
    EXPECT_EQ(bare.text, kUndecryptableMessageText);

    // Anything else wrong with the record fails as before.
    Json undated = record;
    undated.erase("createdAt");
    EXPECT_THROW(decodeReceivedMessage(undated), JsonDecodeError);
    undated["encryption"]["keyVersion"] = "один";
    EXPECT_THROW(decodeReceivedMessage(undated), JsonDecodeError);
    Json badFile = fileOnly;
    badFile["attachment"].erase("url");
    badFile["attachment"].erase("encryption");
    EXPECT_THROW(decodeReceivedMessage(badFile), JsonDecodeError);
}

TEST(AppStateE2ee, OneServiceMadeAtFirstUseOnTheStatesSecureStore)
{
    auto store = std::make_unique<MemorySecureStore>();
    MemorySecureStore* storeView = store.get();
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/api/v1"));
    options.secureStore = std::move(store);
    AppState state(std::move(options));

    E2eeService& service = state.e2ee();
    EXPECT_EQ(&service, &state.e2ee());
    // Nobody listens on port 1: the publication fails, but the identity went into the state's store first.
    EXPECT_THROW(wait(service.initialize("u1", state.requestFunction())), ApiFailure);
    EXPECT_TRUE(wait(storeView->read("e2ee.identity.u1.private")));
    EXPECT_TRUE(wait(storeView->read("e2ee.identity.u1.public")));
}

} // namespace
