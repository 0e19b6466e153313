// The conversation's rules against the real development service over TLS: two users (the
// first an administrator), a direct chat, a group and the demo bot.
#include "live_messenger/conversation_view_model.h"
#include "live_messenger/message_list_model.h"
#include "state/messaging_test_access.h"
#include "state/store_live_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Drives ConversationViewModel against a live service, with a fixture that gives each test two
// registered users, a direct chat and a group. Alice's device holds most of the views under test,
// while bob's posts, edits and deletes as the other side, so those changes reach the view through
// the service. Results are read from the view's properties and signals, from the AppState behind
// it and from the service's own message list. The work is asynchronous: finish() waits for one
// operation and waitUntil() for a condition, and signal spies are attached or cleared just before
// the steps they measure.
const QString kAlice = QStringLiteral("alice-conv@example.org");
const QString kBob = QStringLiteral("bob-conv@example.org");

// What the service holds for a chat, newest page, oldest first.
Json serverMessages(AppState& state, const QString& chatId)
{
    // One page of at most 100 messages, so a count taken from the result is the whole chat only
    // while the chat stays below that.
    const std::optional<Json> page = finish(
        state.request(QStringLiteral("GET"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages?limit=100")));
    Json items = page->at("items");
    // The stamps are compared as text, which gives time order as long as they share one
    // fixed-width format. Sorting here lets callers index by age: held[1] in the reply test is the
    // later of two messages.
    std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return a.at("createdAt").get<std::string>() < b.at("createdAt").get<std::string>();
    });
    return items;
}

MessagePtr lastOf(const AppState& state, const QString& chatId)
{
    // Null stands both for a chat the state holds no list for and for an empty list, so callers
    // polling inside waitUntil check the pointer before using it.
    const MessageList* list = state.messagesOf(chatId);
    return list && !list->empty() ? list->back() : nullptr;
}

class ConversationLive : public ::testing::Test {
protected:
    // The administrator is named by address when the world starts, before SetUp registers that
    // account. The ban test depends on alice having this role and bob not having it.
    ConversationLive()
        : world({"--admin", kAlice.toStdString()})
    {
    }

    void SetUp() override
    {
        aliceId = world.registerUser(kAlice, QStringLiteral("alice_conv"));
        bobId = world.registerUser(kBob, QStringLiteral("bob_conv"));
        alice = world.device(QStringLiteral("alice"), kAlice);
        bob = world.device(QStringLiteral("bob"), kBob);
        direct = createDirectChat(*alice, bobId);
        // Only bob is listed as a member. The header test still expects two, because the creator
        // counts without being named.
        const std::optional<Json> created = finish(alice->request(
            QStringLiteral("POST"), QStringLiteral("/chats/groups"),
            jsonObject({{"title", "Команда"}, {"memberIds", Json::array({utf8(bobId)})}})));
        group = qstr(created->at("id"));
        // Both lists are loaded after the two chats exist, so either side can open a view on them
        // straight away.
        finish(alice->loadChats());
        finish(bob->loadChats());
    }

    void TearDown() override
    {
        // Sends and loads under way end first, then the drafts' keyring writes.
        EXPECT_TRUE(waitUntil([&] {
            // True at once when a test has left no views behind. The condition covers sends as
            // well as older pages, because both run on after the call that started them.
            return std::all_of(views.begin(), views.end(),
                               [](const auto& view) { return !view->sending() && !view->loadingOlder(); });
        }, 20000));
        // The views were given raw pointers to the states in setState(), so they go before the
        // states are settled and retired.
        views.clear();
        for (AppState* state : {alice.get(), bob.get()}) {
            // TearDown also runs when SetUp stopped halfway, and a device that was never made is
            // still null then.
            if (state)
                settle(*state);
        }
    }

    // Tests also call this midway: to take bob offline, and to end alice's device before it is
    // opened again. TearDown then settles the same state a second time, so both steps have to bear
    // repeating.
    static void settle(AppState& state)
    {
        // The result is not checked: after 20 seconds the state is retired even if work is still
        // running.
        waitUntil([&] { return !StoreTestAccess::draftWritesRunning(state) && state.isIdle(); }, 20000);
        LiveWorld::retire(state);
    }

    // A conversation as the screen opens it, after its first load.
    ConversationViewModel& openChat(AppState& state, const QString& chatId)
    {
        auto view = std::make_unique<ConversationViewModel>();
        view->setState(&state);
        view->setChatId(chatId);
        // open() starts the first load, so the state and the chat are set before it.
        view->open();
        // EXPECT and not ASSERT, since gtest's fatal checks can't be used in a function that
        // returns a value.
        EXPECT_TRUE(waitUntil([&] { return !view->loading(); }));
        views.push_back(std::move(view));
        // The reference stays valid when later calls grow the vector, because the vector holds
        // pointers and the view itself doesn't move. It ends with views.clear().
        return *views.back();
    }

    static bool waitArmed(ConversationViewModel& view)
    {
        // Arming comes some time after loading() turns false, so the end of the first load is not
        // enough to wait for.
        return waitUntil([&] { return view.pagingArmed(); }, 3000);
    }

    void postFromBob(const QString& chatId, int count)
    {
        // The numbering restarts at 0 with every call, so texts are unique within one call only.
        // The paging test uses them to tell the oldest row from the newest.
        for (int i = 0; i < count; ++i)
            postMessage(*bob, chatId, QUuid::createUuid().toString(QUuid::WithoutBraces),
                        QStringLiteral("сообщение %1").arg(i));
    }

    // Members are destroyed in reverse order, so the views go first, then the states and last the
    // world with its service. Keep world at the top and views at the bottom.
    LiveWorld world;
    QString aliceId, bobId;
    std::unique_ptr<AppState> alice, bob;
    QString direct, group;
    std::vector<std::unique_ptr<ConversationViewModel>> views;
};

TEST_F(ConversationLive, ADoubleSendSendsOnceAndEnterFollowsItsKeys)
{
    ConversationViewModel& view = openChat(*alice, group);
    QSignalSpy notices(&view, &ConversationViewModel::notice);

    view.setComposerText(QStringLiteral("  один раз  "));
    // The draft keeps the text as typed, spaces included. Only the message is trimmed, as bob's
    // copy shows at the end.
    EXPECT_EQ(alice->draft(group), QStringLiteral("  один раз  "));
    view.send();
    // No event loop turn lies between send() and these checks, so send() itself has to raise the
    // flag and empty the composer before it returns.
    EXPECT_TRUE(view.sending());
    EXPECT_EQ(view.composerText(), QString());
    view.send(); // the composer is empty and a send runs: nothing more goes out
    ASSERT_TRUE(waitUntil([&] { return !view.sending(); }));
    EXPECT_EQ(alice->draft(group), QString());
    EXPECT_TRUE(notices.isEmpty()) << notices.value(0).value(0).toString().toStdString();

    // Keys: Enter and the keypad's Enter send; with Shift they leave the line break to the
    // field; Enter on a blank composer is taken but sends nothing; other keys reach the field.
    const struct {
        const char* name;
        QString text;
        int key;
        int modifiers;
        // The value _onComposerKey returns: true means the key was taken, false passes it on to
        // the text field. It is kept apart from sends because Enter on spaces is taken without
        // sending.
        bool handled;
        bool sends;
    } keys[] = {
        {"Shift+Enter", QStringLiteral("строка"), Qt::Key_Return, Qt::ShiftModifier, false, false},
        {"Shift+keypad Enter", QStringLiteral("строка"), Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false, false},
        {"a letter", QStringLiteral("строка"), Qt::Key_A, Qt::NoModifier, false, false},
        {"Enter on spaces", QStringLiteral("   "), Qt::Key_Return, Qt::NoModifier, true, false},
        {"Enter", QStringLiteral("по Enter"), Qt::Key_Return, Qt::NoModifier, true, true},
        {"keypad Enter", QStringLiteral("по цифровой"), Qt::Key_Enter, Qt::KeypadModifier, true, true},
    };
    // The message sent above is already there. Two of the six rows send, so the count ends at 3.
    size_t expected = 1;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        view.setComposerText(k.text);
        EXPECT_EQ(view._onComposerKey(k.key, k.modifiers), k.handled);
        // Rows that don't send pass at once. After one that does, the next row has to wait,
        // because a send under way holds back another.
        ASSERT_TRUE(waitUntil([&] { return !view.sending(); }));
        if (k.sends)
            ++expected;
        // Shift+Enter leaves the text unchanged here as well: the line break would come from the
        // field, which this test doesn't have.
        EXPECT_EQ(view.composerText(), k.sends ? QString() : k.text);
    }
    ASSERT_EQ(serverMessages(*alice, group).size(), expected);
    // What the service holds, read back (and decrypted) by the other member.
    finish(bob->loadMessages(group));
    const MessageList& received = *bob->messagesOf(group);
    ASSERT_EQ(received.size(), expected);
    EXPECT_EQ(received[0]->text, QStringLiteral("один раз"));
    EXPECT_EQ(received[1]->text, QStringLiteral("по Enter"));
    EXPECT_EQ(received[2]->text, QStringLiteral("по цифровой"));
}

TEST_F(ConversationLive, EscapeCancelsTheReplyFirstAndASentReplyNamesItsMessage)
{
    // Posted before the view opens, so the message arrives with the first load and is already
    // there to reply to.
    postFromBob(group, 1);
    ConversationViewModel& view = openChat(*alice, group);
    ASSERT_EQ(view.messageCount(), 1);
    const MessagePtr target = lastOf(*alice, group);

    view.setReplyTo(target->id);
    EXPECT_TRUE(view.replying());
    EXPECT_EQ(view.replyToSender(), QStringLiteral("bob_conv"));
    EXPECT_EQ(view.replyToText(), QStringLiteral("сообщение 0"));
    EXPECT_TRUE(view._onComposerKey(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(view.replying());
    // Nothing left to cancel: the key goes on (a page or the shell closes).
    EXPECT_FALSE(view._onComposerKey(Qt::Key_Escape, Qt::NoModifier));
    // Called directly, cancelTop() gives the same answer as the Escape key: false when there is
    // nothing to cancel.
    EXPECT_FALSE(view.cancelTop());

    view.setReplyTo(target->id);
    view.setComposerText(QStringLiteral("ответ"));
    // Attached after the first load, so only scrolls caused by the send are counted.
    QSignalSpy scrolls(&view, &ConversationViewModel::scrollBottomRequested);
    view.send();
    ASSERT_TRUE(waitUntil([&] { return !view.sending(); }));
    EXPECT_FALSE(view.replying());
    EXPECT_EQ(scrolls.size(), 1); // the user's own send scrolls to the newest message
    const Json held = serverMessages(*alice, group);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(qstr(held[1].at("replyToId")), target->id);

    // A message from someone else does not scroll the view.
    scrolls.clear();
    postFromBob(group, 1);
    // Bob's first message, alice's reply and bob's new one make 3. Waiting for the row first gives
    // the zero below its meaning: the message has arrived and still asked for no scroll.
    ASSERT_TRUE(waitUntil([&] { return view.messageCount() == 3; }));
    EXPECT_EQ(scrolls.size(), 0);
}

TEST_F(ConversationLive, PagingIsArmedAfterTheFirstLoadAndEachPageArrivesAsOneBlockAtTheTop)
{
    // 120 messages take three loads: 50 at first, 50 more, then a short page of 20 that ends the
    // history.
    postFromBob(direct, 120);

    // Built by hand and not with openChat(), which returns only after the first load. Here the
    // model tester has to watch that load, and the test has to act while it runs.
    auto view = std::make_unique<ConversationViewModel>();
    view->setState(alice.get());
    view->setChatId(direct);
    MessageListModel* model = view->messageModel();
    ASSERT_NE(model, nullptr);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    view->open();

    // While the first load runs, scrolling to the top pages nothing.
    EXPECT_TRUE(view->loading());
    // The argument is the distance from the top, so 0 is the very top, where paging would start if
    // it were armed.
    view->_onScroll(0);
    EXPECT_FALSE(view->loadingOlder());
    ASSERT_TRUE(waitUntil([&] { return !view->loading(); }));
    EXPECT_EQ(model->rowCount(), 50);
    EXPECT_TRUE(view->hasOlder());
    // Still not armed during the first scroll to the bottom.
    EXPECT_FALSE(view->pagingArmed());
    view->_onScroll(0);
    EXPECT_FALSE(view->loadingOlder());
    ASSERT_TRUE(waitArmed(*view));

    // Far from the top: nothing. Near it: one page, however often the scroll reports meanwhile.
    view->_onScroll(ConversationViewModel::kPagingThreshold + 1);
    EXPECT_FALSE(view->loadingOlder());
    // Drops the insertions of the first load, so that the count below covers the older page alone.
    inserted.clear();
    QSignalSpy loaded(view.get(), &ConversationViewModel::olderLoaded);
    // The threshold itself still counts as near the top, while one more, tried above, does not.
    view->_onScroll(ConversationViewModel::kPagingThreshold);
    EXPECT_TRUE(view->loadingOlder());
    view->_onScroll(0);
    // Asks for a page directly, without the scroll checks. The load already under way has to hold
    // this back too, or a second page would arrive.
    view->_loadOlder();
    ASSERT_TRUE(waitUntil([&] { return !view->loadingOlder(); }));
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(model->rowCount(), 100);
    ASSERT_EQ(inserted.size(), 1);
    // rowsInserted carries the parent, the first row and the last row. Rows 0 to 49 in one signal
    // mean the 50 older messages went in together above the existing ones.
    EXPECT_EQ(inserted[0].at(1).toInt(), 0);
    EXPECT_EQ(inserted[0].at(2).toInt(), 49);

    // The last page ends the history: the store says there is no more, and scrolling stops paging.
    view->_onScroll(0);
    ASSERT_TRUE(waitUntil([&] { return !view->loadingOlder(); }));
    // 100 rows and the last 20. Paging stayed armed after the previous page, so one scroll report
    // was enough.
    EXPECT_EQ(model->rowCount(), 120);
    EXPECT_FALSE(view->hasOlder());
    view->_onScroll(0);
    EXPECT_FALSE(view->loadingOlder());
    EXPECT_EQ(model->data(model->index(0), MessageListModel::TextRole).toString(), QStringLiteral("сообщение 0"));
    EXPECT_EQ(model->data(model->index(119), MessageListModel::TextRole).toString(), QStringLiteral("сообщение 119"));
}

TEST_F(ConversationLive, AnEditOrADeletionOnTheOtherSideTouchesOneRow)
{
    postFromBob(direct, 3);
    ConversationViewModel& view = openChat(*alice, direct);
    MessageListModel* model = view.messageModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spies are attached after openChat() has finished, so the rows of the first load don't
    // count as changes.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);

    finish(bob->loadMessages(direct));
    // A copy of the list, so that bobs[0] still names the oldest message whatever the edit does to
    // the list in bob's state.
    const MessageList bobs = *bob->messagesOf(direct);
    ASSERT_EQ(bobs.size(), 3u);
    finish(bob->editMessage(*bobs[1], QStringLiteral("исправлено")));
    ASSERT_TRUE(waitUntil([&] {
        return model->data(model->index(1), MessageListModel::TextRole).toString() == QStringLiteral("исправлено");
    }));
    EXPECT_TRUE(model->data(model->index(1), MessageListModel::EditedRole).toBool());
    // The number of dataChanged signals is left open, but each has to start at row 1, the edited
    // message.
    for (const QVariantList& change : changed)
        EXPECT_EQ(change.at(0).value<QModelIndex>().row(), 1);

    // Row 0 goes while the edited message is below it, so the removal has to name the right row
    // and not just shorten the list.
    finish(bob->deleteMessage(*bobs[0], true));
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 2; }));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0].at(1).toInt(), 0);
    EXPECT_EQ(removed[0].at(2).toInt(), 0);
    // No insertion and no reset: the row was taken out in place. A rebuilt model would make a list
    // view create its rows again and lose its position.
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(view.messageCount(), 2);
}

TEST_F(ConversationLive, TypingIsReportedOnEditsAndItsEndTwoSecondsAfterTheLast)
{
    // The peer's typing marks never expire by themselves here: only an explicit end clears them.
    bob->setTimerFactory([](std::chrono::milliseconds, std::function<void()>) { return std::make_unique<QObject>(); });
    ConversationViewModel& mine = openChat(*alice, direct);
    ConversationViewModel& theirs = openChat(*bob, direct);
    // Looks in bob's state and not in his view, so it shows that the mark has travelled through
    // the service.
    const auto bobSeesTyping = [&] { return bob->typingUsers().value(direct).contains(aliceId); };

    mine.setComposerText(QStringLiteral("п"));
    ASSERT_TRUE(waitUntil(bobSeesTyping));
    EXPECT_EQ(theirs.statusText(), QStringLiteral("печатает…"));
    EXPECT_TRUE(theirs.statusAccented());
    EXPECT_TRUE(theirs.typing());

    // Separates the two edits so that a countdown left running from the first would end about 1000
    // ms too early and fail the check on the elapsed time.
    QTest::qWait(1000);
    QElapsedTimer sinceLastEdit;
    mine.setComposerText(QStringLiteral("пр"));
    // Started just after the edit, so it can read slightly less than the view's own countdown. The
    // 20 ms taken off the bound allow for that.
    sinceLastEdit.start();
    ASSERT_TRUE(waitUntil([&] { return !bobSeesTyping(); }, 6000));
    EXPECT_GE(sinceLastEdit.elapsed(), ConversationViewModel::kTypingEndMs - 20);
    EXPECT_FALSE(theirs.typing());
    EXPECT_NE(theirs.statusText(), QStringLiteral("печатает…"));

    // Sending ends typing at once.
    mine.setComposerText(QStringLiteral("привет"));
    ASSERT_TRUE(waitUntil(bobSeesTyping));
    QElapsedTimer sinceSend;
    mine.send();
    // Timed from the send, to check that bob's mark goes before a full idle period has passed.
    sinceSend.start();
    ASSERT_TRUE(waitUntil([&] { return !bobSeesTyping(); }, 6000));
    EXPECT_LT(sinceSend.elapsed(), ConversationViewModel::kTypingEndMs);
}

TEST_F(ConversationLive, ADraftIsSavedOnEveryChangeAndComesBackAfterARestart)
{
    const QString draft = QStringLiteral("длинный черновик\nвторая строка");
    {
        ConversationViewModel& view = openChat(*alice, direct);
        // A part of the text first, then all of it, so that a draft saved only once would fail.
        // Both are read back with no wait between.
        view.setComposerText(draft.left(5));
        EXPECT_EQ(alice->draft(direct), draft.left(5));
        view.setComposerText(draft);
        EXPECT_EQ(alice->draft(direct), draft);
        // The view points at alice's state, which is about to be destroyed. The inner scope keeps
        // its reference from being used after this.
        views.clear();
    }
    // Waits for the draft's write to end, since the next device has only what was stored to read
    // the text from.
    settle(*alice);
    alice.reset();

    // Opens the same device by name without signing in again, so both the session and the draft
    // have to come from what the first run stored.
    alice = world.open(QStringLiteral("alice"));
    finish(alice->initialize());
    ASSERT_EQ(alice->sessionState(), AppState::SessionState::SignedIn);
    ConversationViewModel& again = openChat(*alice, direct);
    EXPECT_EQ(again.composerText(), draft);
    EXPECT_TRUE(again.canSend());

    // Emptying the composer deletes the draft.
    again.setComposerText(QString());
    EXPECT_EQ(alice->draft(direct), QString());
    EXPECT_FALSE(again.canSend());
}

TEST_F(ConversationLive, ASendWhileTheServiceIsDownFailsAndItsRetrySendsItOnceItIsBack)
{
    ConversationViewModel& view = openChat(*alice, group);
    QSignalSpy notices(&view, &ConversationViewModel::notice);
    // Stopped after the chat has loaded, so the send is the step that meets the missing service.
    world.server.stop();

    QSignalSpy scrolls(&view, &ConversationViewModel::scrollBottomRequested);
    view.setComposerText(QStringLiteral("когда сервер спит"));
    view.send();
    ASSERT_TRUE(waitUntil([&] { return !view.sending(); }, 20000));
    // The failed copy is the user's own message, to be retried: the list brings it into view
    // as it does after a send that went through.
    EXPECT_EQ(scrolls.size(), 1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_FALSE(notices[0].at(0).toString().isEmpty());
    EXPECT_EQ(view.composerText(), QString()); // the text is not put back
    // The failed message stays in the list as its last entry, and its id is what retryMessage()
    // takes.
    const MessagePtr failed = lastOf(*alice, group);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->delivery, DeliveryState::failed);
    EXPECT_EQ(view.messageModel()->data(view.messageModel()->index(view.messageCount() - 1), MessageListModel::DeliveryRole),
              QStringLiteral("failed"));

    world.server.restart();
    // The base URL is read again after the restart and given to both states, so their requests go
    // to where the service now listens.
    for (AppState* state : {alice.get(), bob.get()})
        MessagingTestAccess::setApiBaseUrl(*state, QUrl(QString::fromStdString(world.server.baseUrl())));
    view.retryMessage(failed->id);
    ASSERT_TRUE(waitUntil([&] {
        const MessagePtr last = lastOf(*alice, group);
        // Delivery alone is not enough: the id must also have changed from a "local:" one to
        // another, or the row would still be the unsent copy.
        return last && last->delivery == DeliveryState::sent && !last->id.startsWith(QStringLiteral("local:"));
    }, 20000));
    // The retry has to take the failed row's place. A count of 2 would mean the failed copy stayed
    // beside the sent one.
    EXPECT_EQ(view.messageCount(), 1);
    // The client id is the same across the retry, which ties the sent message to the copy that
    // failed.
    EXPECT_EQ(lastOf(*alice, group)->clientId, failed->clientId);
    ASSERT_EQ(serverMessages(*alice, group).size(), 1u);
    finish(bob->loadMessages(group));
    ASSERT_EQ(bob->messagesOf(group)->size(), 1u);
    EXPECT_EQ(bob->messagesOf(group)->front()->text, QStringLiteral("когда сервер спит"));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(ConversationLive, TheHeaderFollowsTheChatKindAndTheBanReachesTheService)
{
    const std::vector<PublicUser> found = finish(alice->searchUsers(QStringLiteral("tavelin_bot")));
    ASSERT_FALSE(found.empty());
    const QString botChat = createDirectChat(*alice, found.front().id);
    finish(alice->loadChats());

    ConversationViewModel& groupView = openChat(*alice, group);
    EXPECT_EQ(groupView.title(), QStringLiteral("Команда"));
    // alice and bob: the line counts the user too.
    EXPECT_EQ(groupView.statusText(), QStringLiteral("2 участника"));
    EXPECT_FALSE(groupView.statusAccented());
    EXPECT_TRUE(groupView.canCall());
    EXPECT_FALSE(groupView.canBan());

    ConversationViewModel& botView = openChat(*alice, botChat);
    EXPECT_TRUE(botView.peerIsBot());
    EXPECT_EQ(botView.statusText(), QStringLiteral("официальный бот"));
    EXPECT_FALSE(botView.canCall());
    // alice is an administrator, yet a bot's chat offers no ban, so the role alone doesn't decide
    // it.
    EXPECT_FALSE(botView.canBan());

    ConversationViewModel& directView = openChat(*alice, direct);
    EXPECT_EQ(directView.title(), QStringLiteral("bob_conv"));
    EXPECT_TRUE(directView.canCall());
    EXPECT_TRUE(directView.canBan()); // alice administers the service
    // bob is signed in: online; without him, his last-seen line.
    EXPECT_TRUE(directView.peerOnline());
    EXPECT_EQ(directView.statusText(), QStringLiteral("в сети"));
    EXPECT_TRUE(directView.statusAccented());
    // Takes bob offline by retiring his state. The object lives on, and the steps below still open
    // a view and send requests with it.
    settle(*bob);
    ASSERT_TRUE(waitUntil([&] { return !directView.peerOnline(); }));
    EXPECT_EQ(directView.statusText(), QStringLiteral("был(а) только что"));
    EXPECT_FALSE(directView.statusAccented());

    // bob, not an administrator, has no ban button.
    ConversationViewModel& bobsView = openChat(*bob, direct);
    EXPECT_FALSE(bobsView.canBan());

    // A refused ban shows the service's text: bob is no administrator.
    QSignalSpy refused(&bobsView, &ConversationViewModel::notice);
    // Called although canBan() is false, so that the refusal comes from the service and not from a
    // hidden button.
    finish(bobsView.permanentBanAsync(QStringLiteral("ответный")));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_NE(refused[0].at(0).toString(), QStringLiteral("Пользователь заблокирован навсегда."));

    // The ban: a blank reason does nothing; a reason suspends bob for good.
    QSignalSpy notices(&directView, &ConversationViewModel::notice);
    EXPECT_FALSE(directView.banReasonAccepted(QStringLiteral("   ")));
    EXPECT_TRUE(directView.banReasonAccepted(QStringLiteral(" спам ")));
    finish(directView.permanentBanAsync(QStringLiteral("  ")));
    EXPECT_TRUE(notices.isEmpty());
    // Shows that the blank reason changed nothing at the service, beyond the lack of a notice.
    finish(bob->loadChats()); // bob still gets in
    finish(directView.permanentBanAsync(QStringLiteral("  спам  ")));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].at(0).toString(), QStringLiteral("Пользователь заблокирован навсегда."));
    // finish() throws when the request fails, which is how the ban becomes visible from bob's
    // side.
    EXPECT_ANY_THROW(finish(bob->loadChats())); // his sessions are gone
}

TEST_F(ConversationLive, BotAnswersBecomeANoticeOrTheBotDialogInTheirChatOnly)
{
    const std::vector<PublicUser> found = finish(alice->searchUsers(QStringLiteral("tavelin_bot")));
    ASSERT_FALSE(found.empty());
    const QString botChat = createDirectChat(*alice, found.front().id);
    finish(alice->loadChats());
    ConversationViewModel& botView = openChat(*alice, botChat);
    // A second view on the same state, open on another chat. Its spies catch an answer that
    // reaches every open view.
    ConversationViewModel& other = openChat(*alice, direct);
    QSignalSpy notices(&botView, &ConversationViewModel::notice);
    QSignalSpy alerts(&botView, &ConversationViewModel::botAlert);
    QSignalSpy otherNotices(&other, &ConversationViewModel::notice);
    QSignalSpy otherAlerts(&other, &ConversationViewModel::botAlert);

    botView.setComposerText(QStringLiteral("привет, бот"));
    botView.send();
    // alice's own message is the last one at first and has no keyboard, so this waits until the
    // bot's answer follows it.
    ASSERT_TRUE(waitUntil([&] {
        const MessagePtr last = lastOf(*alice, botChat);
        return last && !last->inlineKeyboard.empty();
    }, 15000));
    const MessagePtr keyboard = lastOf(*alice, botChat);

    finish(alice->sendBotCallback(*keyboard, QStringLiteral("hello")));
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    EXPECT_FALSE(notices[0].at(0).toString().isEmpty());
    EXPECT_EQ(alerts.size(), 0);

    finish(alice->sendBotCallback(*keyboard, QStringLiteral("alert")));
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 1; }));
    EXPECT_FALSE(alerts[0].at(0).toString().isEmpty());
    // The spies are not cleared in between: one notice is still the one from "hello", so "alert"
    // added none.
    EXPECT_EQ(notices.size(), 1);

    EXPECT_EQ(otherNotices.size(), 0);
    EXPECT_EQ(otherAlerts.size(), 0);
}

TEST_F(ConversationLive, TheCallChooserHandsItsChoiceOnOrSaysCallsAreNotHereYet)
{
    ConversationViewModel& view = openChat(*alice, direct);
    QSignalSpy notices(&view, &ConversationViewModel::notice);
    view.chooseCall(QStringLiteral("video"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].at(0).toString(), QStringLiteral("Звонки пока недоступны."));

    // The order matters: a spy is itself a connection to callRequested. Until now nothing
    // listened, and the choice became a notice; from here on it is handed to the listener.
    QSignalSpy calls(&view, &ConversationViewModel::callRequested);
    view.chooseCall(QStringLiteral("video"));
    view.chooseCall(QStringLiteral("audio"));
    view.chooseCall(QStringLiteral("fax"));
    // Three choices but two signals: "fax" is neither video nor audio and is dropped without a
    // notice.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].at(0).toBool());
    EXPECT_FALSE(calls[1].at(0).toBool());
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(ConversationLive, TheWallpaperReadsItsPreferencesWithinTheirBounds)
{
    ConversationViewModel& view = openChat(*alice, direct);
    EXPECT_EQ(view.wallpaperColor().alpha(), 0); // the theme's own
    EXPECT_EQ(view.wallpaperImage(), QString());
    EXPECT_DOUBLE_EQ(view.wallpaperOpacity(), 1.0);
    // Without a preference the dark and light themes have different shades. Once one is set, both
    // return the same value, as the loop below checks.
    EXPECT_DOUBLE_EQ(view.wallpaperShadeDark(), 0.18);
    EXPECT_DOUBLE_EQ(view.wallpaperShadeLight(), 0.04);

    QSignalSpy changed(&view, &ConversationViewModel::wallpaperChanged);
    // Stored as 64 bits because 0xFF123456 is 4279383126, beyond a signed 32-bit integer. It reads
    // as ARGB: alpha FF, red 12, green 34, blue 56.
    finish(alice->set(QStringLiteral("wallpaper"), Json(static_cast<std::int64_t>(0xFF123456))));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(view.wallpaperColor(), QColor::fromRgba(0xFF123456));

    // Opacity is held to 0.15–1.0 and shade to 0.0–0.7. The first row meets the lower opacity and
    // upper shade limits (0.05 becomes 0.15, 0.9 becomes 0.7), the second the opposite ones, and
    // the third lies inside both and passes unchanged.
    const struct {
        double opacity, shade;
        double expectedOpacity, expectedShade;
    } bounds[] = {{0.05, 0.9, 0.15, 0.7}, {3.0, -1.0, 1.0, 0.0}, {0.5, 0.3, 0.5, 0.3}};
    for (const auto& b : bounds) {
        finish(alice->set(QStringLiteral("wallpaperOpacity"), Json(b.opacity)));
        finish(alice->set(QStringLiteral("wallpaperShade"), Json(b.shade)));
        EXPECT_DOUBLE_EQ(view.wallpaperOpacity(), b.expectedOpacity) << b.opacity;
        EXPECT_DOUBLE_EQ(view.wallpaperShadeDark(), b.expectedShade) << b.shade;
        EXPECT_DOUBLE_EQ(view.wallpaperShadeLight(), b.expectedShade) << b.shade;
    }

    finish(alice->set(QStringLiteral("wallpaperImage"), Json("file:///walls/sea.png")));
    EXPECT_EQ(view.wallpaperImage(), QStringLiteral("file:///walls/sea.png"));
    finish(alice->set(QStringLiteral("wallpaperImage"), Json("https://example.com/sea.png")));
    // A web address is rewritten to go through the media image provider, while the local file
    // above is returned as it was stored.
    EXPECT_TRUE(view.wallpaperImage().startsWith(QStringLiteral("image://media/"))) << view.wallpaperImage().toStdString();
    finish(alice->set(QStringLiteral("wallpaperImage"), Json("")));
    EXPECT_EQ(view.wallpaperImage(), QString());
}

} // namespace
