// decryptChatMessage: what every message record from the server goes through.
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/message_decryption.h"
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
    EXPECT_THROW(decrypt(broken), E2eeError);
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
