// Chat keys between real devices of two users, through the real development service: every
// device is its own AppState with its own identity key in the keyring and its own session.
#include "e2ee/e2ee_service.h"
#include "e2ee/message_decryption.h"
#include "state/store_live_support.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <set>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

std::optional<E2eePayload> encrypt(AppState& device, const QString& chatId, const QString& clientId,
                                   const QString& text)
{
    return finish(device.e2ee().encryptText(chatId, device.currentUserId(), clientId, text, device.requestFunction()));
}

std::optional<QString> decrypt(AppState& device, const QString& chatId, const QString& senderId,
                               const QString& clientId, const E2eePayload& payload)
{
    return finish(device.e2ee().decryptText(chatId, senderId, clientId, payload, device.requestFunction()));
}

Json current(AppState& device, const QString& chatId)
{
    return *finish(device.request(QStringLiteral("GET"), QStringLiteral("/e2ee/chats/") + chatId + QStringLiteral("/keys/current")));
}

Json devices(AppState& device, const QString& chatId)
{
    return *finish(device.request(QStringLiteral("GET"), QStringLiteral("/e2ee/chats/") + chatId + QStringLiteral("/devices")));
}

// What a device shows for a message after loading the chat's newest page.
QString shownText(AppState& device, const QString& chatId, const QString& clientId)
{
    finish(device.loadMessages(chatId));
    const MessagePtr message = findByClientId(device, chatId, clientId);
    return message ? message->text : QStringLiteral("<missing>");
}

class E2eeLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<LiveWorld>();
        annaId = world->registerUser(QStringLiteral("anna@live.test"), QStringLiteral("anna_live"));
        bobId = world->registerUser(QStringLiteral("bob@live.test"), QStringLiteral("bob_live"));
        a1 = world->device(QStringLiteral("a1"), QStringLiteral("anna@live.test"));
        a2 = world->device(QStringLiteral("a2"), QStringLiteral("anna@live.test"));
        b1 = world->device(QStringLiteral("b1"), QStringLiteral("bob@live.test"));
        b2 = world->device(QStringLiteral("b2"), QStringLiteral("bob@live.test"));
        chatId = createDirectChat(*a1, bobId);
    }

    void TearDown() override
    {
        for (auto* device : {&a1, &a2, &b1, &b2, &b3}) {
            if (*device)
                LiveWorld::retire(**device);
            device->reset();
        }
        world.reset();
    }

    std::vector<AppState*> everyone() { return {a1.get(), a2.get(), b1.get(), b2.get()}; }

    // Anna's first message in the chat: it makes version 1.
    QString sendFirstMessage()
    {
        const QString clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const std::optional<E2eePayload> payload = encrypt(*a1, chatId, clientId, QStringLiteral("привет, Боб"));
        if (!payload)
            throw std::runtime_error("no key for an eligible chat");
        EXPECT_EQ(payload->keyVersion, 1);
        postMessage(*a1, chatId, clientId, QString(), payload->toJson());
        return clientId;
    }

    std::unique_ptr<LiveWorld> world;
    QString annaId, bobId, chatId;
    std::unique_ptr<AppState> a1, a2, b1, b2, b3;
};

TEST_F(E2eeLive, FirstMessageMakesVersionOneForAllFourSessionsAndTheServiceSeesOnlyCiphertext)
{
    const Json listed = devices(*a1, chatId);
    ASSERT_EQ(listed.at("eligible"), true);
    ASSERT_EQ(listed.at("devices").size(), 4u);

    const QString clientId = sendFirstMessage();

    // Every session, asked with its own token, finds version 1 and an envelope for itself.
    std::set<std::string> sessions;
    for (AppState* device : everyone()) {
        const Json answer = current(*device, chatId);
        EXPECT_EQ(answer.at("keyVersion"), 1);
        EXPECT_TRUE(answer.contains("envelope") && answer.at("envelope").is_object());
        sessions.insert(answer.at("sessionId").get<std::string>());
    }
    EXPECT_EQ(sessions.size(), 4u);

    for (AppState* device : {a2.get(), b1.get(), b2.get()}) {
        EXPECT_EQ(shownText(*device, chatId, clientId), QStringLiteral("привет, Боб"));
        const MessagePtr message = findByClientId(*device, chatId, clientId);
        ASSERT_TRUE(message && message->encryption);
        EXPECT_EQ(message->encryption->keyVersion, 1);
    }

    // The chat key went into Bob's keyring corner, Base64 of 32 bytes; the service's copy of
    // the message carries no text.
    const std::optional<QString> stored = finish(world->storeOf(QStringLiteral("b1"))->read(
        QStringLiteral("e2ee.chat.") + bobId + QLatin1Char('.') + chatId + QStringLiteral(".1")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()).size(), 32);
    const Json page = *finish(b1->request(QStringLiteral("GET"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages?limit=50")));
    ASSERT_EQ(page.at("items").size(), 1u);
    EXPECT_EQ(page.at("items")[0].at("text"), "");
    EXPECT_EQ(page.dump().find("Боб"), std::string::npos);
}

TEST_F(E2eeLive, FreshDeviceMakesTheNextVersionAndEveryoneMovesToIt)
{
    const QString firstClientId = sendFirstMessage();
    b3 = world->device(QStringLiteral("b3"), QStringLiteral("bob@live.test"));

    // Version 1 has no envelope for the new session, so it makes version 2 for all five.
    EXPECT_EQ(current(*b3, chatId).at("keyVersion"), 1);
    EXPECT_FALSE(current(*b3, chatId).contains("envelope"));
    const QString clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<E2eePayload> payload = encrypt(*b3, chatId, clientId, QStringLiteral("новое устройство"));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->keyVersion, 2);
    postMessage(*b3, chatId, clientId, QString(), payload->toJson());

    for (AppState* device : everyone()) {
        SCOPED_TRACE(device->currentUserId().toStdString());
        EXPECT_EQ(current(*device, chatId).at("keyVersion"), 2);
        EXPECT_EQ(shownText(*device, chatId, clientId), QStringLiteral("новое устройство"));
        // The older message stays readable from the keys the device kept.
        EXPECT_EQ(shownText(*device, chatId, firstClientId), QStringLiteral("привет, Боб"));
        const std::optional<E2eePayload> next =
            encrypt(*device, chatId, QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("дальше"));
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->keyVersion, 2);
    }
    EXPECT_EQ(current(*b3, chatId).at("keyVersion"), 2);

    // The service hands out only the current version, so the new device cannot read version 1.
    EXPECT_EQ(shownText(*b3, chatId, firstClientId), kUndecryptableMessageText);
    EXPECT_EQ(shownText(*b3, chatId, clientId), QStringLiteral("новое устройство"));
}

// Holds every key post until both racers have made theirs, so both go for the same version.
struct PostRace {
    int arrived = 0;
    int accepted = 0;
    int refused = 0;
};

QCoro::Task<std::optional<Json>> racedRequest(RequestFunction inner, std::shared_ptr<PostRace> race, QString method,
                                              QString path, std::optional<Json> body, bool retry)
{
    const bool keyPost = method == QLatin1String("POST") && path.endsWith(QLatin1String("/keys"));
    if (keyPost) {
        ++race->arrived;
        while (race->arrived < 2)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    std::optional<Json> answer;
    try {
        answer = co_await inner(std::move(method), std::move(path), std::move(body), retry);
    } catch (...) {
        if (keyPost)
            ++race->refused;
        throw;
    }
    if (keyPost)
        ++race->accepted;
    co_return answer;
}

RequestFunction raced(AppState& device, std::shared_ptr<PostRace> race)
{
    return [inner = device.requestFunction(), race](QString method, QString path, std::optional<Json> body, bool retry) {
        return racedRequest(inner, race, std::move(method), std::move(path), std::move(body), retry);
    };
}

TEST_F(E2eeLive, TwoDevicesRacingForTheSameVersionAgreeOnOneKey)
{
    auto race = std::make_shared<PostRace>();
    const QString annaClient = QStringLiteral("race-anna");
    const QString bobClient = QStringLiteral("race-bob");
    QCoro::Task<std::optional<E2eePayload>> fromAnna =
        a1->e2ee().encryptText(chatId, annaId, annaClient, QStringLiteral("я первая"), raced(*a1, race));
    QCoro::Task<std::optional<E2eePayload>> fromBob =
        b1->e2ee().encryptText(chatId, bobId, bobClient, QStringLiteral("нет, я"), raced(*b1, race));
    const std::optional<E2eePayload> annaPayload = finish(std::move(fromAnna));
    const std::optional<E2eePayload> bobPayload = finish(std::move(fromBob));

    EXPECT_EQ(race->arrived, 2);
    EXPECT_EQ(race->accepted, 1);
    EXPECT_EQ(race->refused, 1); // the loser went through the conflict path
    ASSERT_TRUE(annaPayload && bobPayload);
    EXPECT_EQ(annaPayload->keyVersion, 1);
    EXPECT_EQ(bobPayload->keyVersion, 1);
    EXPECT_EQ(current(*a1, chatId).at("keyVersion"), 1);

    // One key: each side reads the other's text, and so do the devices that did not race.
    EXPECT_EQ(decrypt(*b1, chatId, annaId, annaClient, *annaPayload), QStringLiteral("я первая"));
    EXPECT_EQ(decrypt(*a1, chatId, bobId, bobClient, *bobPayload), QStringLiteral("нет, я"));
    for (AppState* device : {a2.get(), b2.get()}) {
        EXPECT_EQ(decrypt(*device, chatId, annaId, annaClient, *annaPayload), QStringLiteral("я первая"));
        EXPECT_EQ(decrypt(*device, chatId, bobId, bobClient, *bobPayload), QStringLiteral("нет, я"));
    }
}

TEST(E2eeLiveBot, ChatWithTheBotGetsNoKeyAndItsTextStaysClear)
{
    LiveWorld world({"--demo"});
    world.registerUser(QStringLiteral("vika@live.test"), QStringLiteral("vika_live"));
    std::unique_ptr<AppState> device = world.device(QStringLiteral("v1"), QStringLiteral("vika@live.test"));

    const Json found = *finish(device->request(QStringLiteral("GET"), QStringLiteral("/users/search?q=tavelin_bot")));
    ASSERT_FALSE(found.empty());
    const QString chatId = createDirectChat(*device, qstr(found[0].at("id")));

    EXPECT_EQ(devices(*device, chatId).at("eligible"), false);
    EXPECT_EQ(encrypt(*device, chatId, QStringLiteral("bot-1"), QStringLiteral("/start")), std::nullopt);
    const std::optional<E2eeFilePayload> file = finish(device->e2ee().encryptFile(
        chatId, QByteArray("picture"), jsonObject({{"name", "a.png"}}), device->requestFunction()));
    EXPECT_FALSE(file.has_value());
    EXPECT_TRUE(current(*device, chatId).at("keyVersion").is_null()); // nothing was posted

    postMessage(*device, chatId, QStringLiteral("bot-1"), QStringLiteral("/start"));
    EXPECT_EQ(shownText(*device, chatId, QStringLiteral("bot-1")), QStringLiteral("/start"));
    EXPECT_FALSE(findByClientId(*device, chatId, QStringLiteral("bot-1"))->encryption.has_value());

    LiveWorld::retire(*device);
}

} // namespace
