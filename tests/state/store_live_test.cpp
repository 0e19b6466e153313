// The messenger store of two signed-in users against the real development service: pages,
// realtime events, the offline cache and drafts across restarts.
#include "e2ee/message_decryption.h"
#include "state/store_live_support.h"
#include "state/store_support.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QSet>

#include <algorithm>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kAnna = QStringLiteral("anna@store.test");
const QString kBob = QStringLiteral("bob@store.test");

QStringList idsOf(const MessageList* list)
{
    QStringList ids;
    if (list) {
        for (const MessagePtr& message : *list)
            ids << message->id;
    }
    return ids;
}

bool sortedByTime(const MessageList& list)
{
    return std::is_sorted(list.begin(), list.end(),
                          [](const MessagePtr& a, const MessagePtr& b) { return a->createdAt < b->createdAt; });
}

// An unsent message of this device, as the sending code leaves it when a post fails.
ChatMessage unsent(const AppState& state, const QString& chatId, const QString& clientId, DeliveryState delivery,
                   Instant createdAt)
{
    ChatMessage m;
    m.clientId = clientId;
    m.id = QStringLiteral("local:") + clientId;
    m.chatId = chatId;
    m.senderId = state.currentUserId();
    m.text = QStringLiteral("не ушло ") + clientId;
    m.createdAt = createdAt;
    m.sender = PublicUser::placeholder(state.currentUserId());
    m.delivery = delivery;
    return m;
}

class StoreLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<LiveWorld>();
        annaId = world->registerUser(kAnna, QStringLiteral("anna_store"));
        world->registerUser(kBob, QStringLiteral("bob_store"));
        bob = world->device(QStringLiteral("bob"), kBob);
        chatId = createDirectChat(*bob, annaId);
    }

    void TearDown() override
    {
        for (auto* device : {&anna, &bob}) {
            if (*device)
                LiveWorld::retire(**device);
            device->reset();
        }
        world.reset();
    }

    // Bob's messages, oldest first; returns their server ids.
    QStringList bobSays(int count, const QString& tag)
    {
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            const Json answer = postMessage(*bob, chatId, QStringLiteral("%1-%2").arg(tag).arg(i),
                                            QStringLiteral("%1 %2").arg(tag).arg(i));
            ids << qstr(answer.at("id"));
        }
        return ids;
    }

    // The cached JSON of a device, as it lies in its keyring corner.
    Json cached(const QString& device, const QString& userId)
    {
        const std::optional<QString> text =
            finish(world->storeOf(device)->read(QStringLiteral("messenger.cache.") + userId));
        return text ? Json::parse(text->toStdString()) : Json();
    }

    // Anna's installation started again the way the application starts: refresh token,
    // profile, cached snapshot, then the service.
    std::unique_ptr<AppState> restartAnna()
    {
        LiveWorld::retire(*anna);
        anna.reset();
        return world->open(QStringLiteral("anna"));
    }

    std::unique_ptr<LiveWorld> world;
    QString annaId, chatId;
    std::unique_ptr<AppState> anna, bob;
};

// Holds a page load between its answer and its merge: every message of the page waits in its
// decryption (the real one follows) while `holding`, except the one the event brings.
struct PageHold {
    bool holding = false;
    bool entered = false;
    QString passing;
};

QCoro::Task<ChatMessage> heldDecryption(AppState* state, std::shared_ptr<PageHold> hold, ChatMessage message)
{
    if (hold->holding && message.clientId != hold->passing) {
        hold->entered = true;
        while (hold->holding)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    QCoro::Task<ChatMessage> decrypting = decryptChatMessage(state->e2ee(), std::move(message), state->requestFunction());
    co_return co_await std::move(decrypting);
}

TEST_F(StoreLive, MessageFromBobShowsOnceWhenTheLoadRacesItsEvent)
{
    bobSays(1, QStringLiteral("before"));
    anna = world->device(QStringLiteral("anna"), kAnna);
    auto hold = std::make_shared<PageHold>();
    MessageCrypto crypto;
    crypto.decryptMessage = [state = anna.get(), hold](ChatMessage message) {
        return heldDecryption(state, hold, std::move(message));
    };
    anna->setMessageCrypto(std::move(crypto));
    QHash<QString, int> published;
    QObject::connect(anna.get(), &AppState::incomingMessages, anna.get(),
                     [&](const ChatMessage& m) { ++published[m.clientId]; });

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString clientId = QStringLiteral("race-%1").arg(round);
        hold->holding = true;
        hold->entered = false;
        hold->passing = clientId;
        QCoro::Task<> load = anna->loadMessages(chatId);
        // The page has arrived, without the message Bob is about to send; its event lands in
        // the store while the load still waits.
        ASSERT_TRUE(waitUntil([&] { return hold->entered; }));
        const QString id = qstr(postMessage(*bob, chatId, clientId, QStringLiteral("гонка")).at("id"));
        ASSERT_TRUE(waitUntil([&] { return published.value(clientId) == 1; }));
        hold->holding = false;
        finish(std::move(load));
        EXPECT_EQ(idsOf(anna->messagesOf(chatId)).count(id), 1);

        // Now the page holds it as well as the store.
        finish(anna->loadMessages(chatId));
        const QStringList ids = idsOf(anna->messagesOf(chatId));
        EXPECT_EQ(ids.count(id), 1);
        EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    }
    EXPECT_EQ(anna->messagesOf(chatId)->size(), 5u);
    EXPECT_TRUE(sortedByTime(*anna->messagesOf(chatId)));
}

TEST_F(StoreLive, PagingBackTwiceThenAPlainLoadKeepsTheNewestPageAndUnsent)
{
    const QStringList sent = bobSays(160, QStringLiteral("page"));
    anna = world->device(QStringLiteral("anna"), kAnna);
    const Instant later = currentInstant();
    StoreTestAccess::upsert(*anna, unsent(*anna, chatId, QStringLiteral("u-failed"), DeliveryState::failed, later));
    StoreTestAccess::upsert(*anna, unsent(*anna, chatId, QStringLiteral("u-sending"), DeliveryState::sending,
                                          later + std::chrono::milliseconds(1)));

    finish(anna->loadMessages(chatId));
    EXPECT_EQ(anna->messagesOf(chatId)->size(), 52u);
    finish(anna->loadMessages(chatId, true));
    finish(anna->loadMessages(chatId, true));
    EXPECT_EQ(anna->messagesOf(chatId)->size(), 152u);
    EXPECT_TRUE(anna->hasOlder().value(chatId));
    EXPECT_EQ(idsOf(anna->messagesOf(chatId)).mid(0, 150), sent.mid(10));

    finish(anna->loadMessages(chatId));
    QStringList expected = sent.mid(110);
    expected << QStringLiteral("local:u-failed") << QStringLiteral("local:u-sending");
    EXPECT_EQ(idsOf(anna->messagesOf(chatId)), expected);
    EXPECT_TRUE(anna->hasOlder().value(chatId));
}

TEST_F(StoreLive, MessageDeletedWhileALoadWaitsDoesNotComeBack)
{
    const QStringList sent = bobSays(3, QStringLiteral("del"));
    anna = world->device(QStringLiteral("anna"), kAnna);
    finish(anna->loadMessages(chatId));
    ASSERT_EQ(idsOf(anna->messagesOf(chatId)), sent);

    // The page is requested before the deletion reaches this device, so it still holds the
    // message; the event is the service's own "message.deleted" frame.
    QCoro::Task<> load = anna->loadMessages(chatId);
    Json deleted = Json::object();
    deleted["type"] = "message.deleted";
    deleted["chatId"] = utf8(chatId);
    deleted["messageId"] = utf8(sent[1]);
    StoreTestAccess::frame(*anna, QString::fromStdString(deleted.dump()));
    finish(std::move(load));

    EXPECT_EQ(idsOf(anna->messagesOf(chatId)), (QStringList{sent[0], sent[2]}));
    const Json page = *finish(anna->request(QStringLiteral("GET"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages?limit=50")));
    EXPECT_EQ(page.at("items").size(), 3u); // the service still had it
}

TEST_F(StoreLive, ChatOf130WithThreeFailedAmongTheOldest30Caches103)
{
    const QStringList sent = bobSays(127, QStringLiteral("cache"));
    anna = world->device(QStringLiteral("anna"), kAnna);
    finish(anna->loadMessages(chatId));
    finish(anna->loadMessages(chatId, true));
    finish(anna->loadMessages(chatId, true));
    ASSERT_EQ(idsOf(anna->messagesOf(chatId)), sent);
    EXPECT_FALSE(anna->hasOlder().value(chatId));

    // Three of Anna's sends that failed, placed among the oldest 30 by their time.
    const MessageList& loaded = *anna->messagesOf(chatId);
    for (int at : {3, 11, 25}) {
        const Instant when = loaded[static_cast<size_t>(at)]->createdAt + std::chrono::microseconds(1);
        StoreTestAccess::upsert(*anna, unsent(*anna, chatId, QStringLiteral("f-%1").arg(at), DeliveryState::failed, when));
    }
    ASSERT_EQ(anna->messagesOf(chatId)->size(), 130u);
    finish(StoreTestAccess::saveCache(*anna));

    const Json messages = cached(QStringLiteral("anna"), annaId).at("messages").at(utf8(chatId));
    ASSERT_EQ(messages.size(), 103u);
    QStringList cachedIds;
    for (const Json& m : messages)
        cachedIds << qstr(m.at("id"));
    QStringList expected{QStringLiteral("local:f-3"), QStringLiteral("local:f-11"), QStringLiteral("local:f-25")};
    expected << idsOf(anna->messagesOf(chatId)).mid(30);
    EXPECT_EQ(cachedIds, expected);
}

TEST_F(StoreLive, RestartShowsTheCachedChatsAtOnceAndInterruptedSendsAsFailed)
{
    bobSays(5, QStringLiteral("restart"));
    anna = world->device(QStringLiteral("anna"), kAnna);
    finish(anna->loadMessages(chatId));
    StoreTestAccess::upsert(*anna, unsent(*anna, chatId, QStringLiteral("cut-off"), DeliveryState::sending,
                                          currentInstant()));
    finish(StoreTestAccess::saveCache(*anna));
    ASSERT_EQ(anna->chats().size(), 1u);

    std::unique_ptr<AppState> restarted = restartAnna();
    bool noticed = false;
    size_t chatsShown = 0;
    size_t messagesShown = 0;
    std::optional<DeliveryState> interrupted;
    restarted->addListener([&] {
        if (!restarted->syncing())
            return;
        // Notices of the messenger start before the service answered: the first shows the
        // cached chats, the cached messages follow.
        if (!noticed)
            chatsShown = restarted->chats().size();
        noticed = true;
        if (const MessageList* list = restarted->messagesOf(chatId)) {
            messagesShown = list->size();
            if (const MessagePtr cut = findByClientId(*restarted, chatId, QStringLiteral("cut-off")))
                interrupted = cut->delivery;
        }
    });
    finish(restarted->initialize());
    ASSERT_TRUE(noticed);
    EXPECT_EQ(chatsShown, 1u);
    EXPECT_EQ(messagesShown, 6u);
    EXPECT_EQ(interrupted, DeliveryState::failed);

    EXPECT_EQ(restarted->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_FALSE(restarted->syncing());
    EXPECT_EQ(restarted->lastError(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return restarted->realtimeReady() && !StoreTestAccess::resyncRunning(*restarted); }));
    // The resynchronisation reloaded the chat; the failed send stays for a retry.
    const MessagePtr cut = findByClientId(*restarted, chatId, QStringLiteral("cut-off"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->delivery, DeliveryState::failed);
    EXPECT_EQ(restarted->messagesOf(chatId)->size(), 6u);
    anna = std::move(restarted);
}

TEST_F(StoreLive, DraftsSurviveARestartAndMoveOverFromThePreferenceStore)
{
    anna = world->device(QStringLiteral("anna"), kAnna);
    finish(anna->saveDraft(chatId, QStringLiteral("черновик")));
    finish(anna->saveDraft(QStringLiteral("space"), QStringLiteral(" ")));
    finish(anna->saveDraft(QStringLiteral("gone"), QStringLiteral("передумала")));
    finish(anna->clearDraft(QStringLiteral("gone")));

    const QString prefix = QStringLiteral("messenger.draft.") + annaId + QLatin1Char('.');
    {
        // What an earlier version left in the plain preference file.
        QSettings old(world->settingsPath(QStringLiteral("anna")), QSettings::IniFormat);
        old.setValue(prefix + QStringLiteral("old"), QStringLiteral("из настроек"));
        old.setValue(prefix + QStringLiteral("empty"), QString());
    }

    std::unique_ptr<AppState> restarted = restartAnna();
    finish(restarted->initialize());
    ASSERT_EQ(restarted->sessionState(), AppState::SessionState::SignedIn);
    EXPECT_EQ(restarted->draft(chatId), QStringLiteral("черновик"));
    EXPECT_EQ(restarted->draft(QStringLiteral("space")), QStringLiteral(" "));
    EXPECT_EQ(restarted->draft(QStringLiteral("old")), QStringLiteral("из настроек"));
    EXPECT_EQ(restarted->drafts().size(), 3);

    const std::shared_ptr<SecureStore> store = world->storeOf(QStringLiteral("anna"));
    EXPECT_EQ(finish(store->read(prefix + QStringLiteral("old"))), QStringLiteral("из настроек"));
    EXPECT_EQ(finish(store->read(prefix + QStringLiteral("empty"))), std::nullopt);
    EXPECT_EQ(finish(store->read(prefix + QStringLiteral("gone"))), std::nullopt);
    QSettings after(world->settingsPath(QStringLiteral("anna")), QSettings::IniFormat);
    EXPECT_FALSE(after.contains(prefix + QStringLiteral("old")));
    EXPECT_FALSE(after.contains(prefix + QStringLiteral("empty")));
    anna = std::move(restarted);
}

// Encryption objects that any member can post: they do not read, so the message shows as
// undecryptable, and the chat around it still loads and still receives.
Json sealedShape(const char* nonce)
{
    return jsonObject({{"version", 1}, {"algorithm", "aes-256-gcm"}, {"keyVersion", 1}, {"nonce", nonce},
                       {"ciphertext", "AAAA"}, {"mac", "AAAAAAAAAAAAAAAAAAAAAA=="}});
}

TEST_F(StoreLive, MalformedEncryptedMessagesShowAsUndecryptableAndTheChatStillLoads)
{
    anna = world->device(QStringLiteral("anna"), kAnna);
    QHash<QString, QString> announced; // client id -> text
    QObject::connect(anna.get(), &AppState::incomingMessages, anna.get(),
                     [&](const ChatMessage& m) { announced.insert(m.clientId, m.text); });

    finish(bob->sendText(chatId, QStringLiteral("до")));
    Json unreadableVersion = sealedShape("AAAAAAAAAAAAAAAA");
    unreadableVersion["keyVersion"] = "один";
    Json noNonce = sealedShape("AAAAAAAAAAAAAAAA");
    noNonce.erase("nonce");
    const std::vector<std::pair<QString, Json>> malformed = {
        {QStringLiteral("short-nonce"), sealedShape("AAAAAAAAAAA=")}, // 8 bytes
        {QStringLiteral("mac-not-base64"), [] {
             Json e = sealedShape("AAAAAAAAAAAAAAAA");
             e["mac"] = "не base64";
             return e;
         }()},
        {QStringLiteral("version-not-a-number"), unreadableVersion},
        {QStringLiteral("no-nonce"), noNonce},
    };
    for (const auto& [clientId, encryption] : malformed)
        postMessage(*bob, chatId, clientId, QString(), encryption);
    // A picture whose encryption record lacks everything but the key version.
    const Json picture = jsonObject({{"url", "https://files.invalid/x.bin"}, {"name", "encrypted-x.bin"},
                                     {"mimeType", "application/octet-stream"}, {"size", 10},
                                     {"encryption", jsonObject({{"keyVersion", 1}})}});
    finish(bob->request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages"),
                        jsonObject({{"clientId", "file-unreadable"}, {"type", "image"}, {"text", ""},
                                    {"attachment", picture}})));
    finish(bob->sendText(chatId, QStringLiteral("после")));

    // Over the realtime channel: every message arrives and is announced.
    const size_t total = 3 + malformed.size();
    ASSERT_TRUE(waitUntil([&] { return announced.size() == static_cast<qsizetype>(total); }, 20000))
        << announced.size();
    EXPECT_EQ(announced.value(bob->messagesOf(chatId)->front()->clientId), QStringLiteral("до"));
    EXPECT_EQ(announced.value(bob->messagesOf(chatId)->back()->clientId), QStringLiteral("после"));
    for (const auto& [clientId, encryption] : malformed) {
        SCOPED_TRACE(clientId.toStdString());
        EXPECT_EQ(announced.value(clientId), kUndecryptableMessageText);
        const MessagePtr shown = findByClientId(*anna, chatId, clientId);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, kUndecryptableMessageText);
        EXPECT_TRUE(shown->encryption.has_value()) << "still encrypted for an edit";
    }
    EXPECT_EQ(announced.value(QStringLiteral("file-unreadable")), kUndecryptableMessageText);
    const auto pictureShownWithout = [&](const AppState& device) {
        const MessagePtr shown = findByClientId(device, chatId, QStringLiteral("file-unreadable"));
        return shown && shown->text == kUndecryptableMessageText && !shown->attachment;
    };
    EXPECT_TRUE(pictureShownWithout(*anna)) << "the unreadable attachment is left out";

    // A page load, as the resynchronisation and every opening of the chat run it.
    finish(anna->loadMessages(chatId));
    const MessageList* list = anna->messagesOf(chatId);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), total);
    EXPECT_TRUE(pictureShownWithout(*anna));
    EXPECT_EQ(list->front()->text, QStringLiteral("до"));
    EXPECT_EQ(list->back()->text, QStringLiteral("после"));
    for (const auto& [clientId, encryption] : malformed)
        EXPECT_EQ(findByClientId(*anna, chatId, clientId)->text, kUndecryptableMessageText);

    // The offline cache keeps them as they show, and reads back whole.
    finish(StoreTestAccess::saveCache(*anna));
    const std::optional<QString> cacheText =
        finish(world->storeOf(QStringLiteral("anna"))->read(QStringLiteral("messenger.cache.") + annaId));
    ASSERT_TRUE(cacheText);
    const store::DecodedCache decoded = store::decodeCache(cacheText->toUtf8());
    EXPECT_FALSE(decoded.failed);
    ASSERT_TRUE(decoded.messages && decoded.messages->contains(chatId));
    const MessageList& restored = decoded.messages->value(chatId);
    ASSERT_EQ(restored.size(), total);
    const auto undecryptable = [](const MessagePtr& m) {
        return m->text == kUndecryptableMessageText && m->encryption;
    };
    EXPECT_EQ(std::count_if(restored.begin(), restored.end(), undecryptable),
              static_cast<std::ptrdiff_t>(malformed.size()));
}

TEST_F(StoreLive, AnotherMembersMessageUnderMyClientIdDoesNotReplaceMine)
{
    anna = world->device(QStringLiteral("anna"), kAnna);
    finish(anna->sendText(chatId, QStringLiteral("моё")));
    const MessagePtr mine = anna->messagesOf(chatId)->back();
    ASSERT_FALSE(mine->id.startsWith(QStringLiteral("local:")));
    ASSERT_TRUE(waitUntil([&] { return findByClientId(*bob, chatId, mine->clientId) != nullptr; }));

    // Bob's client sends under the very client id Anna's message has.
    const QString theirs = qstr(postMessage(*bob, chatId, mine->clientId, QStringLiteral("чужое")).at("id"));
    for (AppState* device : {anna.get(), bob.get()}) {
        SCOPED_TRACE(device == anna.get() ? "anna" : "bob");
        ASSERT_TRUE(waitUntil([&] { return idsOf(device->messagesOf(chatId)).contains(theirs); }));
        const QStringList ids = idsOf(device->messagesOf(chatId));
        EXPECT_TRUE(ids.contains(mine->id)) << "the other member's message replaced mine";
        EXPECT_EQ(ids.size(), 2);
    }
    for (const MessagePtr& message : *anna->messagesOf(chatId))
        EXPECT_EQ(message->text, message->id == theirs ? QStringLiteral("чужое") : QStringLiteral("моё"));

    // Anna retries a failed message whose client id Bob has used meanwhile: her copy goes beside
    // his, in the list and on the service.
    const Json bobsFirst = postMessage(*bob, chatId, QStringLiteral("taken-id"), QStringLiteral("раньше"));
    const QString bobFirst = qstr(bobsFirst.at("id"));
    ASSERT_TRUE(waitUntil([&] { return idsOf(anna->messagesOf(chatId)).contains(bobFirst); }));
    const ChatMessage failed =
        unsent(*anna, chatId, QStringLiteral("taken-id"), DeliveryState::failed, currentInstant());
    // Refused first (Bob blocks her): only her copy is marked failed, not his message.
    finish(bob->request(QStringLiteral("POST"), QStringLiteral("/blocks/") + annaId));
    EXPECT_THROW(finish(anna->retryMessage(failed)), ApiFailure);
    for (const MessagePtr& message : *anna->messagesOf(chatId)) {
        if (message->clientId == QStringLiteral("taken-id")) {
            EXPECT_EQ(message->delivery,
                      message->senderId == annaId ? DeliveryState::failed : DeliveryState::sent);
        }
    }
    EXPECT_EQ(idsOf(anna->messagesOf(chatId)).size(), 4);
    finish(bob->request(QStringLiteral("DELETE"), QStringLiteral("/blocks/") + annaId));
    finish(anna->retryMessage(failed));
    const QStringList ids = idsOf(anna->messagesOf(chatId));
    EXPECT_TRUE(ids.contains(bobFirst));
    EXPECT_EQ(ids.size(), 4);
    int annasCopies = 0;
    for (const MessagePtr& message : *anna->messagesOf(chatId)) {
        if (message->clientId == QStringLiteral("taken-id") && message->senderId == annaId) {
            ++annasCopies;
            EXPECT_EQ(message->delivery, DeliveryState::sent);
            EXPECT_FALSE(message->id.startsWith(QStringLiteral("local:")));
        }
    }
    EXPECT_EQ(annasCopies, 1);
}

TEST_F(StoreLive, RealtimeMessageWhoseKeyCannotBeFetchedShowsAtOnceAndOpensOnceItCan)
{
    anna = world->device(QStringLiteral("anna"), kAnna);
    QStringList announced;
    QObject::connect(anna.get(), &AppState::incomingMessages, anna.get(),
                     [&](const ChatMessage& m) { announced << m.text; });
    // Anna's realtime channel stays authenticated, but the service refuses her requests for a
    // while: the chat key that Bob's first message brings cannot be fetched.
    const std::optional<QString> access = StoreTestAccess::accessToken(*anna);
    const std::optional<QString> refresh = StoreTestAccess::refreshToken(*anna);
    StoreTestAccess::setTokens(*anna, QStringLiteral("revoked"), std::nullopt);

    finish(bob->sendText(chatId, QStringLiteral("секрет")));
    const QString clientId = bob->messagesOf(chatId)->back()->clientId;
    ASSERT_TRUE(waitUntil([&] { return findByClientId(*anna, chatId, clientId) != nullptr; }, 10000))
        << "the message was lost";
    EXPECT_EQ(findByClientId(*anna, chatId, clientId)->text, kUndecryptableMessageText);
    EXPECT_EQ(announced, QStringList{kUndecryptableMessageText});
    // The first retry comes a second later and fails the same way.
    ASSERT_TRUE(waitUntil([&] { return StoreTestAccess::pendingDecryptions(*anna) == 1; }));
    finish(QCoro::sleepFor(std::chrono::milliseconds(1500)));
    EXPECT_EQ(findByClientId(*anna, chatId, clientId)->text, kUndecryptableMessageText);

    StoreTestAccess::setTokens(*anna, access, refresh);
    ASSERT_TRUE(waitUntil([&] { return findByClientId(*anna, chatId, clientId)->text == QStringLiteral("секрет"); },
                          10000));
    EXPECT_EQ(StoreTestAccess::pendingDecryptions(*anna), 0u);
    EXPECT_EQ(anna->messagesOf(chatId)->size(), 1u);
}

} // namespace
