#include "quen_service/quen_service.h"
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

namespace tavelin {
namespace {

using Json = nlohmann::ordered_json;

// A native relay that records what it is given and answers as scripted.
class FakeChannel final : public QuenChannel {
public:
    bool isAvailable = true;
    bool failStart = false;
    bool failSend = false;
    QVariant sendAnswer = true;
    QStringList started;
    QStringList sentPackets;

    bool available() const override { return isAvailable; }
    QCoro::Task<> start(QVariantMap arguments) override
    {
        if (failStart)
            throw QuenChannelError("start refused");
        started << arguments.value(QStringLiteral("displayName")).toString();
        co_return;
    }
    QCoro::Task<QVariant> send(QVariantMap arguments) override
    {
        if (failSend)
            throw QuenChannelError("send failed");
        sentPackets << arguments.value(QStringLiteral("packet")).toString();
        co_return QVariant(sendAnswer); // a copy: QCoro 0.8 moves from a member named in co_return
    }
};

Json payload(int n)
{
    return Json{{"recipientId", "u2"}, {"senderId", "u1"}, {"clientId", "c" + std::to_string(n)}, {"text", ""}};
}

class QuenServiceTest : public ::testing::Test {
protected:
    QuenServiceTest()
    {
        auto fake = std::make_unique<FakeChannel>();
        channel = fake.get();
        service = std::make_unique<QuenService>(std::move(fake));
        service->setClock([this] { return clock; });
    }

    bool send(int n) { return QCoro::waitFor(service->send(payload(n))); }
    void enableWithPeers()
    {
        service->setPeerCount(2);
        QCoro::waitFor(service->setEnabled());
    }

    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    FakeChannel* channel = nullptr;
    std::unique_ptr<QuenService> service;
};

TEST_F(QuenServiceTest, PacketCarriesTheRelayFormInOrder)
{
    ASSERT_TRUE(send(1));
    const QuenPacket& packet = service->outbox().front();
    const Json json = packet.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"protocol", "id", "kind", "payload", "hopsRemaining", "createdAt",
                                              "expiresAt"}));
    EXPECT_EQ(json["protocol"], 2);
    EXPECT_EQ(json["kind"], "direct-message");
    EXPECT_EQ(json["hopsRemaining"], 8);
    EXPECT_EQ(json["createdAt"], "2026-03-01T12:00:00.000Z");
    EXPECT_EQ(json["expiresAt"], "2026-03-04T12:00:00.000Z");
    EXPECT_EQ(json["payload"], payload(1));
    EXPECT_EQ(packet.id.size(), 36);
}

TEST_F(QuenServiceTest, OutboxKeepsTheNewestFiveHundred)
{
    for (int n = 0; n < 501; ++n)
        send(n);
    ASSERT_EQ(service->outbox().size(), 500u);
    EXPECT_EQ(service->outbox().front().payload["clientId"], "c1");
    EXPECT_EQ(service->outbox().back().payload["clientId"], "c500");
}

TEST_F(QuenServiceTest, WhileOffPacketsWaitAndAreHandedOverWhenEnabled)
{
    EXPECT_TRUE(send(1));
    EXPECT_TRUE(channel->sentPackets.isEmpty());
    QCoro::waitFor(service->initialize(QStringLiteral("Анна")));
    enableWithPeers();
    EXPECT_EQ(channel->started, QStringList{QStringLiteral("Анна")});
    ASSERT_EQ(channel->sentPackets.size(), 1);
    const Json handed = Json::parse(channel->sentPackets.front().toStdString());
    EXPECT_EQ(handed["id"], service->outbox().front().id.toStdString());
    // Handed-over packets stay queued: each flush offers them again with the same id.
    QCoro::waitFor(service->flush());
    ASSERT_EQ(channel->sentPackets.size(), 2);
    EXPECT_EQ(Json::parse(channel->sentPackets.back().toStdString())["id"], handed["id"]);
}

TEST_F(QuenServiceTest, ExpiredPacketsAreDroppedAndNeverSent)
{
    send(1);
    clock = clock.addSecs(72 * 3600);
    send(2); // the enqueue drops the packet that has just reached its expiry
    ASSERT_EQ(service->outbox().size(), 1u);
    EXPECT_EQ(service->outbox().front().payload["clientId"], "c2");

    clock = clock.addSecs(72 * 3600 - 1);
    enableWithPeers();
    EXPECT_EQ(channel->sentPackets.size(), 1);
    clock = clock.addSecs(1);
    QCoro::waitFor(service->flush());
    EXPECT_TRUE(service->outbox().empty());
    EXPECT_EQ(channel->sentPackets.size(), 1);
}

TEST_F(QuenServiceTest, SendCountsAQueuedPacketAsTakenWhateverTheNativeSideSays)
{
    enableWithPeers();
    for (const QVariant& answer : {QVariant(false), QVariant(QStringLiteral("true")), QVariant(1), QVariant()}) {
        channel->sendAnswer = answer;
        EXPECT_TRUE(send(1)) << answer.toString().toStdString();
    }
    channel->failSend = true;
    EXPECT_TRUE(send(2));
    EXPECT_EQ(service->outbox().size(), 5u);
}

TEST_F(QuenServiceTest, RelayStaysOffWhenStartFailsOrThereIsNoRelay)
{
    channel->failStart = true;
    enableWithPeers();
    EXPECT_FALSE(service->enabled());

    channel->failStart = false;
    channel->isAvailable = false;
    QCoro::waitFor(service->setEnabled());
    EXPECT_FALSE(service->enabled());
    EXPECT_TRUE(channel->started.isEmpty());
}

TEST_F(QuenServiceTest, OutboxSurvivesARestartAndDamagedEntriesAreDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    {
        QSettings prefs(path, QSettings::IniFormat);
        service->restoreOutbox(&prefs);
        send(1);
        send(2);
    }
    {
        QSettings prefs(path, QSettings::IniFormat);
        Json stored = Json::parse(prefs.value(QuenService::outboxKey).toString().toStdString());
        ASSERT_EQ(stored.size(), 2u);
        stored.push_back(Json{{"id", 7}});            // wrong kind
        stored.push_back("not a packet");             // not an object
        Json expired = stored[0];
        expired["id"] = "old";
        expired["expiresAt"] = "2026-03-01T11:00:00Z"; // already past
        stored.push_back(expired);
        prefs.setValue(QuenService::outboxKey, QString::fromStdString(stored.dump()));
    }
    QSettings prefs(path, QSettings::IniFormat);
    QuenService restored(std::make_unique<FakeChannel>());
    restored.setClock([this] { return clock; });
    restored.restoreOutbox(&prefs);
    ASSERT_EQ(restored.outbox().size(), 2u);
    EXPECT_EQ(restored.outbox()[0].id, service->outbox()[0].id);
    EXPECT_EQ(restored.outbox()[1].toJson(), service->outbox()[1].toJson());

    prefs.setValue(QuenService::outboxKey, QStringLiteral("{broken"));
    restored.restoreOutbox(&prefs);
    EXPECT_TRUE(restored.outbox().empty());
}


TEST(QuenInAppState, TheStateRelaysThroughThePlatformsChannelWhereThereIsOne)
{
    auto fake = std::make_unique<FakeChannel>();
    FakeChannel* channel = fake.get();
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/api/v1"));
    options.quenChannel = std::move(fake);
    AppState state(std::move(options));
    ASSERT_TRUE(state.quen().available());
    state.quen().setPeerCount(1);
    QCoro::waitFor(state.quen().setEnabled());
    ASSERT_TRUE(state.quen().enabled());
    EXPECT_TRUE(QCoro::waitFor(state.quen().send(payload(1))));
    ASSERT_EQ(channel->sentPackets.size(), 1);
    EXPECT_NE(channel->sentPackets.front().indexOf(QStringLiteral("\"clientId\":\"c1\"")), -1);

    AppStateOptions desktop;
    desktop.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/api/v1"));
    AppState withoutRelay(std::move(desktop));
    EXPECT_FALSE(withoutRelay.quen().available());
}

} // namespace
} // namespace tavelin
