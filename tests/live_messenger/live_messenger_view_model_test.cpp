// The messenger shell's rules against the real development service: a message from another
// user raises the card or, in the open chat, a read mark; a tapped push notification waits
// for the chat list; the card's 4 seconds and the 210 ms close run on a clock of the test's.
#include "live_messenger/live_messenger_view_model.h"
#include "state/store_live_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kAnna = QStringLiteral("anna@shell.test");
const QString kBob = QStringLiteral("bob@shell.test");
const QString kCarol = QStringLiteral("carol@shell.test");

// Timers that fire only when the test says so. A destroyed handle is a cancelled timer.
struct ManualClock {
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
        QPointer<QObject> handle;
    };
    std::vector<Pending> timers;

    TimerFactory factory()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto handle = std::make_unique<QObject>();
            timers.push_back({delay, std::move(fire), handle.get()});
            return handle;
        };
    }
    // Fires the timer if it is still running, as a real one would.
    bool fire(std::size_t index)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Pending& timer = timers.at(index);
        if (!timer.handle)
            return false;
        timer.fire();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }
    bool running(std::size_t index)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !timers.at(index).handle.isNull();
    }
};

class ShellLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<LiveWorld>();
        annaId = world->registerUser(kAnna, QStringLiteral("anna_shell"));
        world->registerUser(kBob, QStringLiteral("bob_shell"));
        world->registerUser(kCarol, QStringLiteral("carol_shell"));
        bob = world->device(QStringLiteral("bob"), kBob);
        chatId = createDirectChat(*bob, annaId);
        anna = world->device(QStringLiteral("anna"), kAnna);
        ASSERT_TRUE(waitUntil([&] { return chatOf(chatId) != nullptr; }));
        shell = std::make_unique<LiveMessengerViewModel>();
        shell->setTimerFactory(clock.factory());
        shell->setState(anna.get());
    }

    void TearDown() override
    {
        shell.reset();
        for (auto* device : {&anna, &bob, &carol}) {
            if (*device)
                LiveWorld::retire(**device);
            device->reset();
        }
        world.reset();
    }

    const ChatModel* chatOf(const QString& id) const
    {
        for (const ChatPtr& chat : anna->chats())
            if (chat->id == id)
                return chat.get();
        return nullptr;
    }

    // Bob writes to Anna; returns the message id once Anna's channel brought it.
    QString bobSays(const QString& text)
    {
        QSignalSpy incoming(anna.get(), &AppState::incomingMessages);
        const Json answer = postMessage(*bob, chatId, QUuid::createUuid().toString(QUuid::WithoutBraces), text);
        EXPECT_TRUE(waitUntil([&] { return !incoming.isEmpty(); })) << "no incoming message for " << utf8(text);
        return qstr(answer.at("id"));
    }

    // Anna's unread count of the chat as the service keeps it.
    std::int64_t serviceUnread(const QString& id)
    {
        const std::optional<Json> list = finish(anna->request(QStringLiteral("GET"), QStringLiteral("/chats")));
        const Json& chats = list->is_object() && list->contains("chats") ? list->at("chats") : *list;
        for (const Json& chat : chats)
            if (qstr(chat.at("id")) == id)
                return chat.value("unreadCount", std::int64_t(0));
        ADD_FAILURE() << "chat not listed";
        return -1;
    }

    std::unique_ptr<LiveWorld> world;
    QString annaId, chatId;
    std::unique_ptr<AppState> anna, bob, carol;
    ManualClock clock;
    std::unique_ptr<LiveMessengerViewModel> shell;
};

TEST_F(ShellLive, MessageInAnotherChatRaisesTheCardForFourSeconds)
{
    QSignalSpy changes(shell.get(), &LiveMessengerViewModel::notificationChanged);
    const QString id = bobSays(QStringLiteral("Привет, Анна"));
    ASSERT_TRUE(shell->hasNotification());
    const QVariantMap card = shell->notification();
    EXPECT_EQ(card.value("id").toString(), id);
    EXPECT_EQ(card.value("chatId").toString(), chatId);
    EXPECT_EQ(card.value("title").toString(), chatOf(chatId)->title);
    EXPECT_EQ(card.value("body").toString(), QStringLiteral("Привет, Анна"));
    EXPECT_EQ(card.value("time").toString(), QStringLiteral("сейчас"));
    EXPECT_EQ(card.value("name").toString(), QStringLiteral("bob_shell"));
    ASSERT_EQ(clock.timers.size(), 1U);
    EXPECT_EQ(clock.timers[0].delay, std::chrono::milliseconds(4000));
    // Nothing was marked read: the chat is not open.
    EXPECT_EQ(serviceUnread(chatId), 1);

    ASSERT_TRUE(clock.fire(0));
    EXPECT_FALSE(shell->hasNotification());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ShellLive, ANewerMessageReplacesTheCardAndRestartsItsTime)
{
    const QString first = bobSays(QStringLiteral("первое"));
    ASSERT_EQ(clock.timers.size(), 1U);
    const QString second = bobSays(QStringLiteral("второе"));
    ASSERT_EQ(clock.timers.size(), 2U);
    EXPECT_EQ(shell->notification().value("id").toString(), second);
    // The first message's timer was cancelled, so its 4 seconds end nothing.
    EXPECT_FALSE(clock.running(0));
    EXPECT_TRUE(clock.running(1));
    // Even a late firing of the first timer leaves the newer card alone.
    clock.timers[0].fire();
    EXPECT_EQ(shell->notification().value("id").toString(), second);
    ASSERT_TRUE(clock.fire(1));
    EXPECT_FALSE(shell->hasNotification());
}

TEST_F(ShellLive, MessageInTheOpenChatIsMarkedReadAndRaisesNoCard)
{
    shell->select(chatId);
    ASSERT_TRUE(shell->hasSelectedChat());
    EXPECT_EQ(shell->selectedChatTitle(), chatOf(chatId)->title);
    bobSays(QStringLiteral("ты тут?"));
    EXPECT_FALSE(shell->hasNotification());
    EXPECT_TRUE(clock.timers.empty());
    EXPECT_TRUE(waitUntil([&] { return serviceUnread(chatId) == 0; }, 5000));
}

TEST_F(ShellLive, NoCardWhenInAppNotificationsAreOff)
{
    finish(anna->set(QStringLiteral("inAppNotifications"), false));
    bobSays(QStringLiteral("тихо"));
    EXPECT_FALSE(shell->hasNotification());
    EXPECT_TRUE(clock.timers.empty());
    // Nor is it marked read.
    EXPECT_EQ(serviceUnread(chatId), 1);

    finish(anna->set(QStringLiteral("inAppNotifications"), true));
    bobSays(QStringLiteral("громко"));
    EXPECT_TRUE(shell->hasNotification());
}

TEST_F(ShellLive, CardOfAChatOutsideTheMainListIsTitledBySenderAndOpensNothing)
{
    finish(anna->setChatArchived(chatId, true));
    ASSERT_TRUE(waitUntil([&] { return chatOf(chatId) == nullptr; }));
    shell->setSection(2);
    bobSays(QStringLiteral("из архива"));
    ASSERT_TRUE(shell->hasNotification());
    EXPECT_EQ(shell->notification().value("title").toString(), QStringLiteral("bob_shell"));

    shell->tapNotification();
    EXPECT_FALSE(shell->hasNotification());
    EXPECT_EQ(shell->section(), 0);
    EXPECT_EQ(shell->selectedChatId(), chatId);
    // The id is not in the main list, so nothing counts as open.
    EXPECT_FALSE(shell->hasSelectedChat());
}

TEST_F(ShellLive, TappingTheCardOpensItsChat)
{
    shell->setSection(3);
    bobSays(QStringLiteral("открой"));
    shell->tapNotification();
    EXPECT_FALSE(shell->hasNotification());
    EXPECT_FALSE(clock.running(0));
    EXPECT_EQ(shell->section(), 0);
    EXPECT_TRUE(shell->hasSelectedChat());
    EXPECT_EQ(shell->selectedChatId(), chatId);
    // Now open: the next message is read at once.
    bobSays(QStringLiteral("спасибо"));
    EXPECT_FALSE(shell->hasNotification());
}

TEST_F(ShellLive, PushOpenWaitsForTheChatListWhenTheChatIsUnknown)
{
    // Anna's channel is closed, so nothing tells her device of Carol's new chat.
    finish(StoreTestAccess::disconnect(*anna));
    carol = world->device(QStringLiteral("carol"), kCarol);
    const QString carolsChat = createDirectChat(*carol, annaId);
    postMessage(*carol, carolsChat, QStringLiteral("carol-1"), QStringLiteral("я Карина"));
    ASSERT_EQ(chatOf(carolsChat), nullptr);

    shell->setSection(1);
    // A card is up (the channel is closed, so it is handed in directly); the push takes it down.
    shell->handleIncomingMessage([&] {
        ChatMessage m;
        m.id = QStringLiteral("m-local");
        m.chatId = chatId;
        m.text = QStringLiteral("x");
        return m;
    }());
    ASSERT_TRUE(shell->hasNotification());

    finish(shell->handlePushOpenTask(PushData{{QStringLiteral("chatId"), carolsChat}}));
    ASSERT_NE(chatOf(carolsChat), nullptr) << "the chat list was not loaded";
    EXPECT_EQ(shell->section(), 0);
    EXPECT_EQ(shell->selectedChatId(), carolsChat);
    EXPECT_TRUE(shell->hasSelectedChat());
    EXPECT_FALSE(shell->closing());
    EXPECT_FALSE(shell->hasNotification());
}

TEST_F(ShellLive, PushOpenOfAnUnknownOrMissingChatChangesNothing)
{
    shell->setSection(2);
    shell->select(chatId);
    const struct {
        const char* what;
        PushData data;
    } cases[] = {
        {"unknown id", PushData{{QStringLiteral("chatId"), QStringLiteral("no-such-chat")}}},
        {"empty id", PushData{{QStringLiteral("chatId"), QString()}}},
        {"no id", PushData{{QStringLiteral("messageId"), QStringLiteral("1")}}},
    };
    for (const auto& c : cases) {
        finish(shell->handlePushOpenTask(c.data));
        EXPECT_EQ(shell->section(), 2) << c.what;
        EXPECT_EQ(shell->selectedChatId(), chatId) << c.what;
    }
}

TEST_F(ShellLive, TapsAndTheLaunchNotificationOpenTheirChat)
{
    // A device whose push service was launched by a tap on a notification of Bob's chat.
    LiveWorld::retire(*anna);
    shell->setState(nullptr);
    anna.reset();
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QString::fromStdString(world->server.baseUrl()));
    options.extraCaFile = QString::fromStdString(world->server.caFile());
    options.secureStore = std::make_unique<PrefixedSecureStore>(world->keyring, world->prefix + QStringLiteral("anna-push."));
    const QString settings = world->settingsPath(QStringLiteral("anna-push"));
    options.openPreferences = [settings] { return std::make_unique<QSettings>(settings, QSettings::IniFormat); };
    auto push = std::make_unique<LocalPushMessaging>();
    LocalPushMessaging* service = push.get();
    service->setLaunchNotification(PushData{{QStringLiteral("chatId"), chatId}});
    // As the entry point does, before the state exists.
    finish(initializeFirebaseMessaging(*service));
    options.pushMessaging = std::move(push);
    anna = std::make_unique<AppState>(std::move(options));
    ASSERT_FALSE(world->signIn(*anna, kAnna));
    ASSERT_TRUE(waitUntil([&] { return anna->push().pushToken().has_value() && chatOf(chatId); }, 20000));
    shell->setState(anna.get());

    shell->setSection(2);
    shell->checkPendingPush();
    EXPECT_TRUE(waitUntil([&] { return shell->selectedChatId() == chatId; }));
    EXPECT_EQ(shell->section(), 0);

    // Taken once: asking again opens nothing.
    shell->setSection(2);
    shell->select(QString());
    shell->checkPendingPush();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(shell->section(), 2);
    EXPECT_TRUE(shell->selectedChatId().isEmpty());

    // A tap while the application runs arrives on the bridge's stream.
    service->deliverTap(PushData{{QStringLiteral("chatId"), chatId}});
    EXPECT_TRUE(waitUntil([&] { return shell->selectedChatId() == chatId; }));
    EXPECT_EQ(shell->section(), 0);
}

TEST_F(ShellLive, ClosingTheChatWaitsItsExitAndASecondCloseDoesNothing)
{
    shell->select(chatId);
    shell->closeSelectedChat();
    EXPECT_TRUE(shell->closing());
    EXPECT_TRUE(shell->hasSelectedChat());
    ASSERT_EQ(clock.timers.size(), 1U);
    EXPECT_EQ(clock.timers[0].delay, std::chrono::milliseconds(210));
    shell->closeSelectedChat(); // within the 210 ms
    EXPECT_EQ(clock.timers.size(), 1U);
    ASSERT_TRUE(clock.fire(0));
    EXPECT_FALSE(shell->closing());
    EXPECT_TRUE(shell->selectedChatId().isEmpty());
    EXPECT_FALSE(shell->hasSelectedChat());
    // Nothing open: closing again does nothing.
    shell->closeSelectedChat();
    EXPECT_EQ(clock.timers.size(), 1U);
    EXPECT_FALSE(shell->closing());

    // A chat chosen during the exit stays open when the exit ends.
    shell->select(chatId);
    shell->closeSelectedChat();
    shell->select(chatId);
    EXPECT_FALSE(shell->closing());
    EXPECT_FALSE(clock.fire(1));
    EXPECT_TRUE(shell->hasSelectedChat());

    // Without motion the chat goes at once.
    shell->setMotionAllowed(false);
    shell->closeSelectedChat();
    EXPECT_FALSE(shell->closing());
    EXPECT_FALSE(shell->hasSelectedChat());
    EXPECT_EQ(clock.timers.size(), 2U);
}

TEST_F(ShellLive, ReturningToTheForegroundResumesTheMessenger)
{
    QSignalSpy resumed(shell.get(), &LiveMessengerViewModel::resumed);
    shell->applicationStateChanged(Qt::ApplicationActive); // already active: nothing
    EXPECT_EQ(resumed.count(), 0);
    const struct {
        Qt::ApplicationState away;
    } cases[] = {{Qt::ApplicationInactive}, {Qt::ApplicationHidden}, {Qt::ApplicationSuspended}};
    int expected = 0;
    for (const auto& c : cases) {
        shell->applicationStateChanged(c.away);
        EXPECT_EQ(resumed.count(), expected);
        QSignalSpy connection(anna.get(), &AppState::connectionChanged);
        shell->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(resumed.count(), ++expected);
        // The channel was closed and opens again.
        EXPECT_TRUE(waitUntil([&] { return !connection.isEmpty() && anna->realtimeReady()
                                           && !StoreTestAccess::resyncRunning(*anna); }, 15000));
    }
    // The reopened channel works: Bob's next message still raises the card.
    bobSays(QStringLiteral("после возврата"));
    EXPECT_TRUE(shell->hasNotification());
}

// The card's body: the text, else the attachment's name, else "Новое сообщение".
TEST_F(ShellLive, CardBodyFallsBackToTheAttachmentNameThenAPlainLine)
{
    const struct {
        QString text;
        std::optional<QString> attachmentName;
        QString body;
    } cases[] = {
        {QStringLiteral("текст"), QStringLiteral("a.pdf"), QStringLiteral("текст")},
        {QString(), QStringLiteral("отчёт.pdf"), QStringLiteral("отчёт.pdf")},
        {QString(), std::nullopt, QStringLiteral("Новое сообщение")},
    };
    int n = 0;
    for (const auto& c : cases) {
        ChatMessage m;
        m.id = QStringLiteral("local-%1").arg(++n);
        m.chatId = chatId;
        m.text = c.text;
        m.sender.displayName = QStringLiteral("bob_shell");
        if (c.attachmentName) {
            MessageAttachment attachment;
            attachment.name = *c.attachmentName;
            m.attachment = attachment;
        }
        shell->handleIncomingMessage(m);
        EXPECT_EQ(shell->notification().value("body").toString(), c.body);
    }
}

} // namespace
