// The chats and contacts view-models of a new account on the real demo service: what the
// list shows, the tile menu's operations across a restart, search, filters, the archive,
// and one arriving message moving one row.
#include "live_messenger/chats_view_model.h"
#include "live_messenger/contacts_view_model.h"
#include "state/store_live_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Runs ChatsViewModel and ContactsViewModel over real AppState objects that talk to a demo server
// started for each test. SetUp registers a newcomer and signs in the desk device; a test then
// attaches a view-model to it, through watch in the case of chats. Most operations go to the
// service and show up in the rows later, so tests poll with waitUntil and let the event loop
// settle before they read. Whatever observes a state is dropped before that state, and the server
// goes last.
const QString kMe = QStringLiteral("newcomer@chatlist.test");
const QString kAlice = QStringLiteral("alice@demo.tavelin.test");

// Reads one role from the top row to the last, so that a whole order can be compared in one
// expectation.
QStringList column(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.data(model.index(row, 0), role).toString();
    return values;
}

// The store's own order of ids, which the model's IdRole column has to match row by row.
QStringList storeIds(const AppState::ChatList& chats)
{
    QStringList ids;
    for (const ChatPtr& chat : chats)
        ids << chat->id;
    return ids;
}

// Wants the exact title, unlike a search, and gives an empty id when no chat has it.
QString chatTitled(const AppState::ChatList& chats, const QString& title)
{
    for (const ChatPtr& chat : chats)
        if (chat->title == title)
            return chat->id;
    return {};
}

class ChatSectionsLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<LiveWorld>(std::vector<std::string>{"--demo"});
        // The account has to exist on the server before the device below can sign in with it.
        myId = world->registerUser(kMe, QStringLiteral("newcomer"));
        me = device(QStringLiteral("desk"), kMe);
    }

    // A signed-in installation started the way the application starts one (its preference
    // store open), with its messenger loaded and its realtime channel ready.
    std::unique_ptr<AppState> device(const QString& name, const QString& email)
    {
        auto state = world->open(name);
        finish(state->initialize());
        EXPECT_FALSE(world->signIn(*state, email));
        // Returning while a resync still runs would let its late changes mix into what a test
        // measures, such as the number of moved rows.
        EXPECT_TRUE(waitUntil([&] { return state->realtimeReady() && !StoreTestAccess::resyncRunning(*state); }, 20000));
        return state;
    }

    void TearDown() override
    {
        // The view-models hold pointers to the states, so they go before the devices.
        chats.reset();
        contacts.reset();
        // Most tests never open the second device, so a pointer may be empty and is checked before
        // the state is retired.
        for (auto* device : {&me, &alice}) {
            if (*device)
                LiveWorld::retire(**device);
            device->reset();
        }
        world.reset();
    }

    // A view-model over the device's state, checked by QAbstractItemModelTester on every change.
    void watch(AppState& state)
    {
        chats = std::make_unique<ChatsViewModel>();
        chats->setState(&state);
        // In Fatal mode the first breach of the item model rules ends the process, so a wrong row
        // signal cannot pass unnoticed.
        mainTester = std::make_unique<QAbstractItemModelTester>(chats->chats(),
                                                                QAbstractItemModelTester::FailureReportingMode::Fatal);
        archivedTester = std::make_unique<QAbstractItemModelTester>(
            chats->archivedChats(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        settle();
    }

    // Runs the event loop several times because handling one queued event can queue another. It
    // does not wait for the service; waitUntil is for that.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    int row(const QString& chatId) const { return chats->rowOf(chatId); }
    // Looks the row up again on each call, so the answer stays right after rows have moved. A chat
    // that is not listed has a negative row and no valid index.
    QVariant at(const QString& chatId, int role) const
    {
        return chats->chats()->data(chats->chats()->index(row(chatId), 0), role);
    }

    // Closes the desk installation and opens it again under the same name. Nobody signs in here,
    // so the chats can only come back if the session was kept. The caller has to store the
    // returned state in me and call watch again, since the old view-model is gone.
    std::unique_ptr<AppState> restartMe()
    {
        // The testers watch models that belong to chats, and chats points at the state, so they
        // are taken down in that order.
        mainTester.reset();
        archivedTester.reset();
        chats.reset();
        LiveWorld::retire(*me);
        me.reset();
        auto state = world->open(QStringLiteral("desk"));
        finish(state->initialize());
        EXPECT_TRUE(waitUntil([&] { return !state->syncing() && !state->chats().empty(); }, 20000));
        return state;
    }

    std::unique_ptr<LiveWorld> world;
    QString myId;
    std::unique_ptr<AppState> me, alice;
    std::unique_ptr<ChatsViewModel> chats;
    std::unique_ptr<ContactsViewModel> contacts;
    std::unique_ptr<QAbstractItemModelTester> mainTester, archivedTester;
};

} // namespace

TEST_F(ChatSectionsLive, TheDemoChatsShowEveryMarkInTheStoresOrder)
{
    watch(*me);
    ASSERT_GE(chats->visibleCount(), 6);
    EXPECT_EQ(column(*chats->chats(), ChatListModel::IdRole), storeIds(me->chats()));
    EXPECT_FALSE(chats->showProgress());
    EXPECT_FALSE(chats->connectionBannerVisible());

    const QString boris = chatTitled(me->chats(), QStringLiteral("Борис Петров"));
    const QString aliceChat = chatTitled(me->chats(), QStringLiteral("Алиса Смирнова"));
    const QString vera = chatTitled(me->chats(), QStringLiteral("Вера Кузнецова"));
    const QString gleb = chatTitled(me->chats(), QStringLiteral("Глеб Орлов"));
    const QString group = chatTitled(me->chats(), QStringLiteral("Команда Tavelin"));
    EXPECT_EQ(row(boris), 0);
    EXPECT_TRUE(at(boris, ChatListModel::PinnedRole).toBool());
    // An attachment is previewed by a symbol and a word in place of text: a picture here, a file
    // in Gleb's chat below.
    EXPECT_EQ(at(boris, ChatListModel::PreviewRole).toString(), QStringLiteral("📷 Изображение"));
    EXPECT_EQ(at(aliceChat, ChatListModel::UnreadBadgeRole).toString(), QStringLiteral("2"));
    EXPECT_EQ(at(gleb, ChatListModel::PreviewRole).toString(), QStringLiteral("📎 Файл"));
    EXPECT_EQ(at(group, ChatListModel::TypeRole).toString(), QStringLiteral("group"));
    EXPECT_TRUE(at(vera, ChatListModel::LastMessageMineRole).toBool());
    EXPECT_EQ(at(vera, ChatListModel::LastMessageSenderRole).toString(), QStringLiteral("Вы"));
    // The bot's place in the list is not fixed, so one row whose peer is a bot is enough.
    bool bot = false;
    for (int r = 0; r < chats->visibleCount(); ++r)
        bot = bot || chats->chats()->data(chats->chats()->index(r, 0), ChatListModel::PeerIsBotRole).toBool();
    EXPECT_TRUE(bot);

    // Vera's read mark shows once the chat's messages are loaded.
    finish(me->loadMessages(vera));
    settle();
    EXPECT_EQ(at(vera, ChatListModel::LastMessageDeliveryRole).toString(), QStringLiteral("read"));

    // The archive: one chat, hidden until the search says "архив" or a pull reveals it.
    EXPECT_EQ(chats->archivedCount(), 1);
    EXPECT_FALSE(chats->archiveRowVisible());
    // Spaces around the word and its capital letter must not matter.
    chats->setSearchText(QStringLiteral("  Архив "));
    EXPECT_TRUE(chats->archiveRowVisible());
    chats->setSearchText(QString());
    EXPECT_FALSE(chats->archiveRowVisible());
    EXPECT_TRUE(chats->revealArchive());
    EXPECT_FALSE(chats->revealArchive()) << "one reveal until the sheet has been closed";
    EXPECT_TRUE(chats->archiveRowVisible());
    // Opening starts a load, so the flag is up at once, and the titles are compared only after it
    // has gone down.
    chats->archiveOpened();
    EXPECT_TRUE(chats->archiveLoading());
    ASSERT_TRUE(waitUntil([&] { return !chats->archiveLoading(); }));
    EXPECT_EQ(column(*chats->archivedChats(), ChatListModel::TitleRole), QStringList{QStringLiteral("Дарья Белова")});
    chats->archiveClosed();
    EXPECT_FALSE(chats->archiveRowVisible());
    EXPECT_TRUE(chats->revealArchive());
}

TEST_F(ChatSectionsLive, SearchAndFilterChipsNarrowTheListAndSayWhyItIsEmpty)
{
    watch(*me);
    // Counted before any search or filter; the cases marked -1 expect this number again.
    const int all = chats->visibleCount();
    struct Case {
        const char* name;
        QString search;
        QString filter;
        int expected; // -1: every chat
    };
    const Case cases[] = {
        {"a title search ignores case and spaces", QStringLiteral("  бОРИС "), QStringLiteral("all"), 1},
        {"spaces only match every chat", QStringLiteral("   "), QStringLiteral("all"), -1},
        {"groups", QString(), QStringLiteral("groups"), 1},
        {"unread: Alice, Boris, the group, Gleb and the bot", QString(), QStringLiteral("unread"), 5},
        {"no favourite yet", QString(), QStringLiteral("favorites"), 0},
        {"an unknown chip keeps everything", QString(), QStringLiteral("later"), -1},
        {"a search nothing matches", QStringLiteral("нет такого"), QStringLiteral("all"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chats->setSearchText(c.search);
        chats->setFilter(c.filter);
        // The filter is kept as a setting of the state, so it may not be in effect yet when
        // setFilter returns.
        ASSERT_TRUE(waitUntil([&] { return chats->filter() == c.filter; }));
        settle();
        EXPECT_EQ(chats->visibleCount(), c.expected < 0 ? all : c.expected);
        if (chats->visibleCount() == 0) {
            // The search text decides the wording: an empty favourites filter says there are no
            // chats and offers a new one, while a search without a match says nothing was found
            // and offers none.
            EXPECT_EQ(chats->emptyTitle(), c.search.isEmpty() ? QStringLiteral("Нет чатов") : QStringLiteral("Ничего не найдено"));
            EXPECT_EQ(chats->emptyOffersNewChat(), c.search.isEmpty());
        }
    }

    // A stored value of another kind keeps every chat instead of failing.
    chats->setSearchText(QString());
    finish(me->set(QStringLiteral("chatFilter"), Json(3)));
    settle();
    EXPECT_EQ(chats->filter(), QStringLiteral("all"));
    EXPECT_EQ(chats->visibleCount(), all);
}

TEST_F(ChatSectionsLive, PinFavouriteArchiveAndDeleteSurviveARestart)
{
    watch(*me);
    const QString aliceChat = chatTitled(me->chats(), QStringLiteral("Алиса Смирнова"));
    const QString vera = chatTitled(me->chats(), QStringLiteral("Вера Кузнецова"));
    const QString gleb = chatTitled(me->chats(), QStringLiteral("Глеб Орлов"));
    const QString boris = chatTitled(me->chats(), QStringLiteral("Борис Петров"));
    // Found by its peer's bot flag and not by its title. A chat may have no peer, so the pointer
    // is tested first.
    QString botChat;
    for (const ChatPtr& chat : me->chats())
        if (chat->peer && chat->peer->isBot)
            botChat = chat->id;
    ASSERT_FALSE(botChat.isEmpty());
    QSignalSpy failures(chats.get(), &ChatsViewModel::failed);

    // Five operations are started without waiting in between, so they may finish in any order; the
    // one wait below asks for all five results together.
    chats->setPinned(aliceChat, true);
    chats->setPinned(boris, false);
    chats->setFavorite(vera, true);
    chats->archive(gleb);
    chats->deleteChat(botChat);
    ASSERT_TRUE(waitUntil([&] {
        // Each poll first lets the view-model catch up with the state, otherwise the rows read
        // next could be old ones.
        settle();
        return row(gleb) < 0 && row(botChat) < 0 && at(aliceChat, ChatListModel::PinnedRole).toBool()
            && !at(boris, ChatListModel::PinnedRole).toBool() && at(vera, ChatListModel::FavoriteRole).toBool();
    }, 15000));
    // With Boris unpinned, Alice's pinned chat takes the top row.
    EXPECT_EQ(row(aliceChat), 0);
    EXPECT_EQ(failures.size(), 0);

    me = restartMe();
    watch(*me);
    EXPECT_EQ(row(aliceChat), 0);
    EXPECT_TRUE(at(aliceChat, ChatListModel::PinnedRole).toBool());
    EXPECT_FALSE(at(boris, ChatListModel::PinnedRole).toBool());
    EXPECT_TRUE(at(vera, ChatListModel::FavoriteRole).toBool());
    EXPECT_LT(row(gleb), 0);
    EXPECT_LT(row(botChat), 0);
    // The demo data has one archived chat and Gleb's makes two; the deleted bot chat must not
    // count as archived.
    EXPECT_EQ(chats->archivedCount(), 2);
    EXPECT_GE(chats->archivedChats()->match(chats->archivedChats()->index(0, 0), ChatListModel::IdRole, gleb).size(), 1);

    // Back from the archive.
    chats->unarchive(gleb);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return row(gleb) >= 0 && chats->archivedCount() == 1;
    }, 15000));

    // A refused operation is reported with the service's text and changes nothing.
    QSignalSpy refused(chats.get(), &ChatsViewModel::failed);
    // Recorded before the refused pin, to compare with the order after it.
    const QStringList before = column(*chats->chats(), ChatListModel::IdRole);
    chats->setPinned(QStringLiteral("no-such-chat"), true);
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }));
    // Only the presence of a text is checked, so the service's wording can change without breaking
    // the test.
    EXPECT_FALSE(refused.front().at(0).toString().isEmpty());
    settle();
    EXPECT_EQ(column(*chats->chats(), ChatListModel::IdRole), before);
}

TEST_F(ChatSectionsLive, AnArrivingMessageMovesItsRowAndResetsNothing)
{
    watch(*me);
    // The message is sent from a second account on its own device, so it reaches the newcomer
    // through the service like any other.
    alice = device(QStringLiteral("alice"), kAlice);
    const QString group = chatTitled(me->chats(), QStringLiteral("Команда Tavelin"));
    const int from = row(group);
    // Row 0 belongs to the pinned chat and row 1 is where the group has to end up, so it must
    // start lower or there would be no move to count.
    ASSERT_GT(from, 1);
    const qint64 unread = at(group, ChatListModel::UnreadCountRole).toLongLong();

    QAbstractItemModel* model = chats->chats();
    // The spies are attached after the list has settled and before the message is posted, so they
    // count its effects alone. A view keeps its scroll position and delegates through one move,
    // which a reset would not allow.
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    postMessage(*alice, group, QStringLiteral("chatlist-move-1"), QStringLiteral("Кто идёт обедать?"));

    // The pinned chat stays first; the group comes right under it.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Waits for the place and the count together, as the two need not change in the same step.
        return row(group) == 1 && at(group, ChatListModel::UnreadCountRole).toLongLong() == unread + 1;
    }, 15000));
    EXPECT_EQ(at(group, ChatListModel::PreviewRole).toString(), QStringLiteral("Кто идёт обедать?"));
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(column(*model, ChatListModel::IdRole), storeIds(me->chats()));
}

TEST_F(ChatSectionsLive, ContactsAreSearchedOpenedAndRemoved)
{
    contacts = std::make_unique<ContactsViewModel>();
    contacts->setState(me.get());
    // A local object, so it ends with the test body, before TearDown frees the view-model whose
    // contacts it watches.
    QAbstractItemModelTester tester(contacts->contacts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    settle();
    ASSERT_EQ(contacts->visibleCount(), 5);
    QSignalSpy opened(contacts.get(), &ContactsViewModel::chatOpened);
    QSignalSpy failures(contacts.get(), &ContactsViewModel::failed);

    struct Case {
        QString query;
        int expected;
    };
    // Case and outer spaces are ignored. The Latin query gle finds one contact although the names
    // shown are in Cyrillic, so more than the displayed name is searched.
    for (const Case& c : {Case{QStringLiteral(" ВЕРА "), 1}, Case{QStringLiteral("gle"), 1}, Case{QStringLiteral("а"), 3},
                          Case{QStringLiteral("zzz"), 0}}) {
        SCOPED_TRACE(c.query.toStdString());
        contacts->setSearchText(c.query);
        EXPECT_EQ(contacts->visibleCount(), c.expected);
    }
    EXPECT_EQ(contacts->emptyTitle(), QStringLiteral("Ничего не найдено"));
    contacts->setSearchText(QString());
    // The wording follows the search text alone: all five contacts are listed again here, and the
    // title would only matter if they were not.
    EXPECT_EQ(contacts->emptyTitle(), QStringLiteral("Нет контактов"));

    // A tap opens the direct chat the list already has.
    const QString veraChat = chatTitled(me->chats(), QStringLiteral("Вера Кузнецова"));
    QString veraId;
    for (const UserPtr& user : me->contacts())
        if (user->username == QStringLiteral("vera"))
            veraId = user->id;
    contacts->openChat(veraId);
    // Read before the event loop runs again: it names the contact whose chat is still being opened
    // and is empty once the chat is there.
    EXPECT_EQ(contacts->opening(), veraId);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened.front().at(0).toString(), veraChat);
    EXPECT_TRUE(contacts->opening().isEmpty());

    // A long press removes at once; the service agrees after a reload.
    contacts->removeContact(veraId);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return contacts->visibleCount() == 4;
    }));
    // Loads the list from the service, so a removal made only on the device would bring the count
    // back to five.
    finish(me->loadContacts());
    settle();
    EXPECT_EQ(contacts->visibleCount(), 4);

    // A chat that cannot be created is reported and opens nothing.
    contacts->openChat(QStringLiteral("no-such-user"));
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 1; }));
    // Still the one signal from Vera's chat, so the failure added none.
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(ChatSectionsLive, TheConnectionBannerShowsWhenAStartFindsNoServiceAndNothingCached)
{
    watch(*me);
    EXPECT_FALSE(chats->connectionBannerVisible());
    // With the cache in place the next start would have chats to show, and the case of an empty
    // start would not arise.
    finish(me->clearOfflineCache());
    // The same order as in restartMe, which cannot be used here because it waits for chats to
    // arrive.
    mainTester.reset();
    archivedTester.reset();
    chats.reset();
    LiveWorld::retire(*me);
    me.reset();

    // Stopped between closing the device and opening it again, so that the new start finds no
    // service from its first request on.
    world->server.stop();
    me = world->open(QStringLiteral("desk"));
    finish(me->initialize());
    ASSERT_TRUE(me->serviceUnreachable());
    ASSERT_TRUE(me->chats().empty());
    // The view-model is attached after the failed start, so it has to take the unreachable service
    // from the state as it stands, without a change to announce it.
    watch(*me);
    EXPECT_TRUE(chats->connectionBannerVisible());
    EXPECT_EQ(chats->emptyTitle(), QStringLiteral("Нет чатов"));
}
