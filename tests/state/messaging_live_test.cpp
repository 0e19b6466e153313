// Sending and the operations on messages against the real development service over TLS:
// two users with device keys in a direct chat and a group, and a third without keys.
#include "e2ee/e2ee_service.h"
#include "platform/memory_secure_store.h"
#include "quen_service/quen_channel.h"
#include "state/app_state.h"
#include "state/messaging_test_access.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <filesystem>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// A device that never makes its identity key pair: the messenger start skips the encryption
// service's set-up, so no chat key can ever be had on it.
MessageCrypto withoutIdentity()
{
    MessageCrypto crypto;
    crypto.initialize = [](QString, RequestFunction) -> QCoro::Task<> { co_return; };
    return crypto;
}

// A device with a nearby relay that takes every packet.
class RelayOnThisDevice final : public QuenChannel {
public:
    bool available() const override { return true; }
    QCoro::Task<> start(QVariantMap) override { co_return; }
    QCoro::Task<QVariant> send(QVariantMap) override { co_return QVariant(true); }
};

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString s(const Json& value, const char* key)
{
    return q(value.at(key).get<std::string>());
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

class MessagingLive : public ::testing::Test {
protected:
    struct Person {
        std::unique_ptr<AppState> state;
        QString id;
    };

    void SetUp() override
    {
        // Alice's device has a nearby relay; Bob's and Carol's are desktops without one.
        a = signIn("a@example.org", "alice_sender", true, preferencesPath("a"),
                   std::make_unique<RelayOnThisDevice>());
        b = signIn("b@example.org", "bob_receiver", true, preferencesPath("b"));
        c = signIn("c@example.org", "carol_nokeys", false, preferencesPath("c"));
        direct = createChat(*a.state, "/chats/direct", Json{{"userId", b.id.toStdString()}});
        group = createChat(*a.state, "/chats/groups",
                           Json{{"title", "Группа"}, {"memberIds", Json::array({b.id.toStdString()})}});
        plainChat = createChat(*c.state, "/chats/direct", Json{{"userId", a.id.toStdString()}});
        finish(a.state->loadChats());
        finish(c.state->loadChats());
    }

    // Background cache writes and chat list reloads end before the states go.
    void TearDown() override
    {
        for (Person* person : {&a, &b, &c})
            settle(*person);
    }

    static void settle(Person& person)
    {
        QDeadlineTimer deadline(20000);
        while (person.state && !person.state->isIdle() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(!person.state || person.state->isIdle()) << "a state stayed busy";
    }

    QString preferencesPath(const char* who) const { return dir.filePath(QString::fromLatin1(who) + ".ini"); }

    std::unique_ptr<AppState> makeState(const QString& preferences, std::unique_ptr<QuenChannel> relay = nullptr)
    {
        AppStateOptions options;
        options.quenChannel = std::move(relay);
        options.apiBaseUrl = QUrl(q(server.baseUrl()));
        options.extraCaFile = q(server.caFile());
        options.secureStore = std::make_unique<MemorySecureStore>();
        options.openPreferences = [preferences] {
            return std::make_unique<QSettings>(preferences, QSettings::IniFormat);
        };
        auto state = std::make_unique<AppState>(std::move(options));
        finish(state->initialize());
        return state;
    }

    // The real e-mail code flow; a new account then takes its user name.
    Person signIn(const std::string& email, const std::string& username, bool withKeys, const QString& preferences,
                  std::unique_ptr<QuenChannel> relay = nullptr)
    {
        Person person{makeState(preferences, std::move(relay)), {}};
        AppState& state = *person.state;
        if (!withKeys)
            state.setMessageCrypto(withoutIdentity());
        finish(state.request("POST", "/auth/email/request-code", Json{{"email", email}}));
        finish(state.verify(q(email), q(server.latestCode(email))));
        const std::optional<Json> me = finish(
            state.request("PATCH", "/users/me", Json{{"username", username}, {"displayName", username}}));
        MessagingTestAccess::setProfile(state, *me);
        person.id = state.currentUserId();
        if (withKeys)
            finish(state.e2ee().initialize(person.id, state.requestFunction()));
        return person;
    }

    QString createChat(AppState& state, const char* path, Json body)
    {
        const std::optional<Json> chat = finish(state.request("POST", path, std::move(body)));
        return s(*chat, "id");
    }

    // The chat's messages as the service holds them, newest page, oldest first.
    Json serverMessages(AppState& state, const QString& chatId)
    {
        const std::optional<Json> page = finish(state.request("GET", "/chats/" + chatId + "/messages?limit=50"));
        return page->at("items");
    }

    MessagePtr lastOf(AppState& state, const QString& chatId)
    {
        const MessageList* list = state.messagesOf(chatId);
        return list && !list->empty() ? list->back() : nullptr;
    }

    size_t storedUploads() const
    {
        const std::filesystem::path files = std::filesystem::path(server.dataDir()) / "uploads" / "files";
        if (!std::filesystem::exists(files))
            return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(files),
                                                 std::filesystem::directory_iterator()));
    }

    QTemporaryDir dir;
    DevServer server;
    Person a, b, c;
    QString direct, group, plainChat;
};

TEST_F(MessagingLive, SentTextIsReplacedByTheServersCopyUnderTheSameClientId)
{
    finish(a.state->sendText(direct, QStringLiteral("  Привет, Боб  ")));

    const MessageList* list = a.state->messagesOf(direct);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    const MessagePtr sent = list->front();
    EXPECT_FALSE(sent->id.startsWith(QStringLiteral("local:")));
    EXPECT_EQ(sent->text, QStringLiteral("Привет, Боб"));
    EXPECT_EQ(sent->delivery, DeliveryState::sent);
    EXPECT_TRUE(sent->encryption.has_value());
    EXPECT_FALSE(a.state->lastError().has_value());

    // The service holds only ciphertext, under the same ids.
    const Json held = serverMessages(*a.state, direct);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(s(held[0], "id"), sent->id);
    EXPECT_EQ(s(held[0], "clientId"), sent->clientId);
    EXPECT_EQ(s(held[0], "text"), QString());
    EXPECT_TRUE(held[0].at("encryption").is_object());

    // The peer reads it in the clear; the chat list shows it as the last message.
    finish(b.state->loadMessages(direct));
    ASSERT_EQ(b.state->messagesOf(direct)->size(), 1u);
    EXPECT_EQ(b.state->messagesOf(direct)->front()->text, QStringLiteral("Привет, Боб"));
    EXPECT_EQ(a.state->chats().size(), 3u);

    // Only spaces: nothing is sent and no local copy appears.
    finish(a.state->sendText(direct, QStringLiteral("   ")));
    EXPECT_EQ(a.state->messagesOf(direct)->size(), 1u);
    EXPECT_EQ(serverMessages(*a.state, direct).size(), 1u);
}

TEST_F(MessagingLive, RetryReplacesTheFailedCopyInPlaceAndTheServiceHoldsOneMessage)
{
    finish(a.state->sendText(group, QStringLiteral("первое")));
    server.stop();

    const std::string error = errorOf([&] { finish(a.state->sendText(group, QStringLiteral("второе"))); });
    // A group text is never relayed: the copy fails and the error is kept for the chat list.
    const MessagePtr failed = lastOf(*a.state, group);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->delivery, DeliveryState::failed);
    EXPECT_EQ(failed->text, QStringLiteral("второе"));
    ASSERT_TRUE(a.state->lastError().has_value());
    EXPECT_EQ(a.state->lastError()->toStdString(), error);
    EXPECT_NE(error, "(no error)");
    EXPECT_TRUE(a.state->quen().outbox().empty());

    server.restart();
    MessagingTestAccess::setApiBaseUrl(*a.state, QUrl(q(server.baseUrl())));
    finish(a.state->retryMessage(*failed));

    const MessageList* list = a.state->messagesOf(group);
    ASSERT_EQ(list->size(), 2u);
    const MessagePtr resent = list->back();
    EXPECT_EQ(resent->clientId, failed->clientId);
    EXPECT_FALSE(resent->id.startsWith(QStringLiteral("local:")));
    EXPECT_EQ(resent->delivery, DeliveryState::sent);

    const Json held = serverMessages(*a.state, group);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(s(held[1], "clientId"), failed->clientId);
    EXPECT_EQ(s(held[1], "id"), resent->id);
}

TEST_F(MessagingLive, WhileTheServiceIsDownOnlyAnEncryptedDirectTextGoesToTheRelay)
{
    finish(a.state->sendText(direct, QStringLiteral("ключ уже есть")));
    finish(b.state->loadMessages(direct)); // the peer holds the chat key too
    finish(a.state->quen().setEnabled());   // the relay of Alice's device is switched on
    ASSERT_TRUE(a.state->quen().enabled());
    server.stop();

    finish(a.state->sendText(direct, QStringLiteral("через соседей")));
    const MessagePtr relayed = lastOf(*a.state, direct);
    EXPECT_EQ(relayed->delivery, DeliveryState::sent);
    EXPECT_TRUE(relayed->id.startsWith(QStringLiteral("local:")));
    // The send itself raised nothing; what lastError holds is the chat list reload after it,
    // which the stopped service could not answer.
    EXPECT_EQ(a.state->lastError(), QStringLiteral("Не удалось связаться с сервером. Проверьте подключение и адрес API."));

    ASSERT_EQ(a.state->quen().outbox().size(), 1u);
    const Json payload = a.state->quen().outbox().front().payload;
    EXPECT_EQ(s(payload, "recipientId"), b.id);
    EXPECT_EQ(s(payload, "senderId"), a.id);
    EXPECT_EQ(s(payload, "clientId"), relayed->clientId);
    EXPECT_EQ(s(payload, "chatId"), direct);
    EXPECT_EQ(s(payload, "text"), QString());
    const std::optional<QString> opened = finish(b.state->e2ee().decryptText(
        direct, a.id, relayed->clientId, E2eePayload::fromJson(payload.at("encryption")), b.state->requestFunction()));
    EXPECT_EQ(opened, QStringLiteral("через соседей"));

    // A voice message in the same chat is never relayed.
    MessageAttachment voice;
    voice.url = q(server.origin()) + QStringLiteral("/api/v1/files/x");
    voice.name = QStringLiteral("voice.m4a");
    voice.mimeType = QStringLiteral("audio/mp4");
    voice.size = 10;
    EXPECT_NE(errorOf([&] { finish(a.state->sendAttachment(direct, voice, QStringLiteral("voice"))); }), "(no error)");
    EXPECT_EQ(lastOf(*a.state, direct)->delivery, DeliveryState::failed);

    // Nor is a text in a group: it fails and the error is shown.
    const std::string groupError = errorOf([&] { finish(a.state->sendText(group, QStringLiteral("группе"))); });
    EXPECT_EQ(lastOf(*a.state, group)->delivery, DeliveryState::failed);
    ASSERT_TRUE(a.state->lastError().has_value());
    EXPECT_EQ(a.state->lastError()->toStdString(), groupError);
    EXPECT_EQ(a.state->quen().outbox().size(), 1u);

    // The outbox comes back with the next start of the application.
    const QString packetId = a.state->quen().outbox().front().id;
    auto restarted = makeState(preferencesPath("a"));
    ASSERT_EQ(restarted->quen().outbox().size(), 1u);
    EXPECT_EQ(restarted->quen().outbox().front().id, packetId);
}

// Only a service that gave no answer is worked around, and only through a relay that exists and
// is switched on; anything else leaves the copy failed with its error, for the retry to send.
TEST_F(MessagingLive, ARefusedSendOrOneWithoutARelayFailsAndItsRetrySendsIt)
{
    finish(a.state->sendText(direct, QStringLiteral("ключ уже есть")));
    finish(a.state->quen().setEnabled());
    ASSERT_TRUE(a.state->quen().enabled());

    // Bob blocks Alice: the service refuses her text, which a relay must not carry instead.
    finish(b.state->request(QStringLiteral("POST"), QStringLiteral("/blocks/") + a.id));
    const std::string refused = errorOf([&] { finish(a.state->sendText(direct, QStringLiteral("заблокирована"))); });
    EXPECT_NE(refused, "(no error)");
    const MessagePtr refusedCopy = lastOf(*a.state, direct);
    EXPECT_EQ(refusedCopy->text, QStringLiteral("заблокирована"));
    EXPECT_EQ(refusedCopy->delivery, DeliveryState::failed);
    ASSERT_TRUE(a.state->lastError().has_value());
    EXPECT_EQ(a.state->lastError()->toStdString(), refused);
    EXPECT_TRUE(a.state->quen().outbox().empty());
    // Unsent, it outlives the next plain page load, ready for the retry.
    finish(a.state->loadMessages(direct));
    EXPECT_EQ(lastOf(*a.state, direct)->clientId, refusedCopy->clientId);
    EXPECT_EQ(lastOf(*a.state, direct)->delivery, DeliveryState::failed);

    finish(b.state->request(QStringLiteral("DELETE"), QStringLiteral("/blocks/") + a.id));
    finish(a.state->retryMessage(*refusedCopy));
    EXPECT_EQ(lastOf(*a.state, direct)->delivery, DeliveryState::sent);
    EXPECT_EQ(serverMessages(*a.state, direct).size(), 2u);

    // The service is down: Bob's desktop has no relay, and Alice's is switched off now.
    server.stop();
    a.state->quen().setEnabledFlag(false);
    for (Person* sender : {&b, &a}) {
        SCOPED_TRACE(sender == &a ? "relay off" : "no relay");
        const std::string error =
            errorOf([&] { finish(sender->state->sendText(direct, QStringLiteral("без реле"))); });
        EXPECT_EQ(error, "Не удалось связаться с сервером. Проверьте подключение и адрес API.");
        EXPECT_EQ(lastOf(*sender->state, direct)->delivery, DeliveryState::failed);
        EXPECT_TRUE(sender->state->quen().outbox().empty());
    }

    server.restart();
    for (Person* sender : {&b, &a}) {
        MessagingTestAccess::setApiBaseUrl(*sender->state, QUrl(q(server.baseUrl())));
        finish(sender->state->retryMessage(*lastOf(*sender->state, direct)));
        EXPECT_EQ(lastOf(*sender->state, direct)->delivery, DeliveryState::sent);
    }
    const Json held = serverMessages(*a.state, direct);
    ASSERT_EQ(held.size(), 4u);
}

TEST_F(MessagingLive, AttachmentsRoundTripEncryptedAndPlainAndTheEncryptedOneIsThenServedFromMemory)
{
    const QByteArray picture = randomBytes(100000);
    AttachmentDetails details;
    details.width = 640;
    details.height = 480;
    const MessageAttachment sealed = finish(a.state->uploadChatAttachment(
        direct, picture, QStringLiteral("image/png"), QStringLiteral("кот.png"), details));
    ASSERT_TRUE(sealed.encryption.has_value());
    EXPECT_EQ(sealed.name, QStringLiteral("кот.png"));
    EXPECT_EQ(sealed.size, 100000);
    EXPECT_EQ(sealed.width, 640);
    finish(a.state->sendAttachment(direct, sealed, QStringLiteral("image")));

    // The peer learns the real description from the encrypted metadata and opens the body.
    finish(b.state->loadMessages(direct));
    const MessagePtr received = b.state->messagesOf(direct)->back();
    ASSERT_TRUE(received->attachment.has_value());
    EXPECT_EQ(received->attachment->name, QStringLiteral("кот.png"));
    EXPECT_EQ(finish(b.state->downloadAttachmentBytes(received->attachment->url, received->attachment, direct)),
              picture);

    // A chat without a key uploads the file as it is.
    const QByteArray document = randomBytes(5000);
    const MessageAttachment plain = finish(c.state->uploadChatAttachment(
        plainChat, document, QStringLiteral("application/pdf"), QStringLiteral("отчёт.pdf")));
    EXPECT_FALSE(plain.encryption.has_value());
    EXPECT_EQ(finish(c.state->downloadAttachmentBytes(plain.url, plain, plainChat)), document);
    EXPECT_TRUE(c.state->attachmentBytes().isEmpty());

    // With the service gone the decrypted file still comes from memory; the plain one is fetched
    // every time and now fails.
    server.stop();
    EXPECT_EQ(finish(b.state->downloadAttachmentBytes(received->attachment->url, received->attachment, direct)),
              picture);
    EXPECT_EQ(errorOf([&] { finish(c.state->downloadAttachmentBytes(plain.url, plain, plainChat)); }),
              "Не удалось загрузить голосовое сообщение.");
}

TEST_F(MessagingLive, AnEncryptedFileOfFiftyMebibytesIsAcceptedAndOneByteMoreIsRefusedBeforeUploading)
{
    constexpr qsizetype limit = 50 * 1024 * 1024;
    QByteArray bytes = randomBytes(limit + 1);

    const size_t before = storedUploads();
    EXPECT_EQ(errorOf([&] {
                  finish(a.state->uploadChatAttachment(direct, bytes, QStringLiteral("video/mp4"),
                                                       QStringLiteral("big.mp4")));
              }),
              "Файл слишком большой после шифрования.");
    EXPECT_EQ(storedUploads(), before);

    bytes.chop(1);
    const MessageAttachment accepted =
        finish(a.state->uploadChatAttachment(direct, bytes, QStringLiteral("video/mp4"), QStringLiteral("big.mp4")));
    EXPECT_TRUE(accepted.encryption.has_value());
    EXPECT_EQ(storedUploads(), before + 1);
    EXPECT_EQ(finish(a.state->downloadAttachmentBytes(accepted.url, accepted, direct)), bytes);
}

TEST_F(MessagingLive, UploadRefreshesAnExpiredAccessTokenByItself)
{
    MessagingTestAccess::setAccessToken(*c.state, QStringLiteral("expired-or-forged"));
    const MessageAttachment uploaded = finish(c.state->uploadAttachment(
        QByteArray("avatar"), QStringLiteral("image/png"), QStringLiteral("a.png")));
    EXPECT_FALSE(uploaded.url.isEmpty());
    EXPECT_NE(c.state->accessToken(), QStringLiteral("expired-or-forged"));

    // Without a refresh token the service's own refusal is shown.
    MessagingTestAccess::setAccessToken(*c.state, QStringLiteral("expired-or-forged"));
    MessagingTestAccess::setRefreshToken(*c.state, std::nullopt);
    const std::string refused = errorOf([&] {
        finish(c.state->uploadAttachment(QByteArray("avatar"), QStringLiteral("image/png"), QStringLiteral("a.png")));
    });
    EXPECT_NE(refused, "(no error)");
    EXPECT_NE(refused, "Сервер не принял файл.");
}

TEST_F(MessagingLive, EditingAnEncryptedMessageWithoutTheChatKeyIsRefusedBeforeAnythingIsSent)
{
    finish(a.state->sendText(direct, QStringLiteral("исходный")));
    const MessagePtr original = lastOf(*a.state, direct);

    // The same user on a second device that has no key for the chat.
    Person secondDevice = signIn("a@example.org", "alice_sender", false, preferencesPath("a2"));
    EXPECT_EQ(errorOf([&] { finish(secondDevice.state->editMessage(*original, QStringLiteral("правка"))); }),
              "Не удалось получить ключ шифрования чата.");
    finish(b.state->loadMessages(direct));
    EXPECT_EQ(b.state->messagesOf(direct)->back()->text, QStringLiteral("исходный"));
    EXPECT_FALSE(b.state->messagesOf(direct)->back()->editedAt.has_value());

    // With the key the edit travels encrypted and the peer reads the new text.
    finish(a.state->editMessage(*original, QStringLiteral("  правка  ")));
    EXPECT_EQ(lastOf(*a.state, direct)->text, QStringLiteral("правка"));
    EXPECT_TRUE(lastOf(*a.state, direct)->editedAt.has_value());
    const Json held = serverMessages(*a.state, direct);
    EXPECT_EQ(s(held.back(), "text"), QString());
    finish(b.state->loadMessages(direct));
    EXPECT_EQ(b.state->messagesOf(direct)->back()->text, QStringLiteral("правка"));
    settle(secondDevice);
}

TEST_F(MessagingLive, ForwardingAnEncryptedMessageSendsItAnewAndTheFirstFailureStopsTheRest)
{
    finish(a.state->sendText(direct, QStringLiteral("перешли меня")));
    const MessagePtr original = lastOf(*a.state, direct);

    finish(a.state->forwardMessage(*original, QStringList{group, direct}));
    const Json inGroup = serverMessages(*a.state, group);
    const Json inDirect = serverMessages(*a.state, direct);
    ASSERT_EQ(inGroup.size(), 1u);
    ASSERT_EQ(inDirect.size(), 2u);
    for (const Json& copy : {inGroup[0], inDirect[1]}) {
        EXPECT_TRUE(copy.at("encryption").is_object());
        EXPECT_TRUE(!copy.contains("forwardedFromId") || copy.at("forwardedFromId").is_null());
    }
    EXPECT_NE(s(inDirect[1], "clientId"), original->clientId);
    EXPECT_EQ(lastOf(*a.state, group)->text, QStringLiteral("перешли меня"));

    // A chat the user is not in fails first; the group never gets the second copy.
    EXPECT_NE(errorOf([&] { finish(a.state->forwardMessage(*original, QStringList{QStringLiteral("missing"), group})); }),
              "(no error)");
    EXPECT_EQ(serverMessages(*a.state, group).size(), 1u);

    // A device that cannot read the message refuses to forward it rather than sending the
    // placeholder it shows in its place.
    Person secondDevice = signIn("a@example.org", "alice_sender", false, preferencesPath("a2"));
    finish(secondDevice.state->loadMessages(direct));
    const MessagePtr unreadable = lastOf(*secondDevice.state, direct);
    ASSERT_TRUE(unreadable && unreadable->encryption);
    EXPECT_EQ(errorOf([&] { finish(secondDevice.state->forwardMessage(*unreadable, QStringList{group})); }),
              "Не удалось получить ключ шифрования чата.");
    EXPECT_EQ(serverMessages(*a.state, group).size(), 1u);
    settle(secondDevice);
}

TEST_F(MessagingLive, ReactionsPinsDeletionAndPlainForwardsReachTheService)
{
    finish(b.state->sendText(direct, QStringLiteral("отметь")));
    finish(a.state->loadMessages(direct));
    MessagePtr message = lastOf(*a.state, direct);

    const QString thumbsUp = QStringLiteral("👍");
    finish(a.state->toggleReaction(*message, thumbsUp));
    message = lastOf(*a.state, direct);
    ASSERT_EQ(message->reactions.size(), 1u);
    EXPECT_EQ(message->reactions[0].emoji, thumbsUp);
    EXPECT_TRUE(message->reactions[0].mine);
    EXPECT_EQ(message->reactions[0].count, 1);

    finish(a.state->toggleReaction(*message, thumbsUp));
    EXPECT_TRUE(lastOf(*a.state, direct)->reactions.empty());
    EXPECT_TRUE(serverMessages(*a.state, direct).back().value("reactions", Json::array()).empty());

    finish(a.state->setMessagePinned(*lastOf(*a.state, direct), true));
    EXPECT_TRUE(lastOf(*a.state, direct)->pinnedAt.has_value());
    EXPECT_FALSE(serverMessages(*a.state, direct).back().value("pinnedAt", Json()).is_null());
    finish(a.state->setMessagePinned(*lastOf(*a.state, direct), false));
    EXPECT_FALSE(lastOf(*a.state, direct)->pinnedAt.has_value());
    EXPECT_TRUE(serverMessages(*a.state, direct).back().value("pinnedAt", Json()).is_null());

    // A plain message is forwarded by the service itself, marked as forwarded.
    finish(c.state->sendText(plainChat, QStringLiteral("без шифрования")));
    const MessagePtr plain = lastOf(*c.state, plainChat);
    EXPECT_FALSE(plain->encryption.has_value());
    const QString secondPlain = createChat(*c.state, "/chats/direct", Json{{"userId", b.id.toStdString()}});
    finish(c.state->forwardMessage(*plain, QStringList{secondPlain}));
    const Json forwarded = serverMessages(*c.state, secondPlain);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(s(forwarded[0], "forwardedFromId"), plain->id);

    // Deleting for everyone removes it here and at the service.
    finish(c.state->deleteMessage(*plain, true));
    EXPECT_TRUE(c.state->messagesOf(plainChat)->empty());
    const Json left = serverMessages(*c.state, plainChat);
    EXPECT_TRUE(left.empty() || !left.back().value("deletedAt", Json()).is_null());
}

// The chat list shows each chat's last message: deleting it, here or on the other side, brings
// the one before it into the list instead of leaving the deleted text there.
TEST_F(MessagingLive, DeletingTheLastMessageBringsThePreviousOneIntoTheChatList)
{
    finish(c.state->sendText(plainChat, QStringLiteral("первое")));
    finish(c.state->sendText(plainChat, QStringLiteral("второе")));
    finish(StoreTestAccess::connect(*a.state));
    finish(a.state->loadChats());
    finish(c.state->loadChats());
    const auto lastText = [&](AppState& state) {
        for (const auto& chat : state.chats())
            if (chat->id == plainChat)
                return chat->lastMessage ? chat->lastMessage->text : QString();
        return QString();
    };
    ASSERT_EQ(lastText(*c.state), QStringLiteral("второе"));
    ASSERT_EQ(lastText(*a.state), QStringLiteral("второе"));

    finish(c.state->deleteMessage(*lastOf(*c.state, plainChat), true));
    EXPECT_TRUE(waitUntil([&] { return lastText(*c.state) == QStringLiteral("первое"); })) << lastText(*c.state).toStdString();
    // The other side hears of it from the service's event.
    EXPECT_TRUE(waitUntil([&] { return lastText(*a.state) == QStringLiteral("первое"); })) << lastText(*a.state).toStdString();
    finish(StoreTestAccess::disconnect(*a.state));
}

} // namespace
