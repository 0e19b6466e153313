// The chat, contact and message list models follow the store by rows, checked by
// QAbstractItemModelTester on every change.
#include "live_messenger/chat_list_model.h"
#include "live_messenger/contact_list_model.h"
#include "live_messenger/conversation_view_model.h"
#include "live_messenger/message_list_model.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

QString json(const Json& value)
{
    return QString::fromStdString(value.dump());
}

// Counts what a model reported, by kind.
struct RowLog {
    explicit RowLog(QAbstractItemModel& model)
        : inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , moved(&model, &QAbstractItemModel::rowsMoved)
        , changed(&model, &QAbstractItemModel::dataChanged)
        , reset(&model, &QAbstractItemModel::modelReset)
    {
    }
    void clear()
    {
        inserted.clear();
        removed.clear();
        moved.clear();
        changed.clear();
        reset.clear();
    }
    QSignalSpy inserted, removed, moved, changed, reset;
};

class ListModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<AppState>(optionsFor(service));
        StoreTestAccess::signIn(*state, QStringLiteral("u-a"), QStringLiteral("token-a"));
    }
    void TearDown() override
    {
        waitUntil([&] { return !StoreTestAccess::cacheWriteRunning(*state) && !StoreTestAccess::chatsReloadRunning(*state); });
    }

    static AppStateOptions optionsFor(ChatService& service)
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(service.server.baseUrl());
        options.extraCaFile = service.server.caFile();
        return options;
    }

    void feed(const Json& e) { StoreTestAccess::frame(*state, json(e)); }

    // Lets the models take in what the store announced.
    static void settleModels()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    ChatService service;
    std::unique_ptr<AppState> state;
};

TEST_F(ListModels, MessagesChangeByRowsNeverByReset)
{
    const QString c1 = QStringLiteral("c1");
    MessageListModel model(*state, c1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    RowLog log(model);

    for (int i = 0; i < 5; ++i)
        StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), i * 10));
    StoreTestAccess::upsert(*state, message(QStringLiteral("other"), QStringLiteral("u-b"), 1));
    settleModels();
    EXPECT_EQ(model.rowCount(), 5);
    // Taken in at once, the five rows arrive as one block.
    ASSERT_EQ(log.inserted.size(), 1);
    EXPECT_EQ(log.inserted.front().at(1).toInt(), 0);
    EXPECT_EQ(log.inserted.front().at(2).toInt(), 4);

    struct Step {
        const char* name;
        std::function<void()> act;
        int row; // where the change shows
        int inserted, removed, changed;
    };
    ChatMessage local = message(c1, QStringLiteral("u-a"), 45, DeliveryState::sending);
    ChatMessage echo = message(c1, QStringLiteral("u-a"), 45); // same client id, the service's id
    const Step steps[] = {
        {"a message in the middle is inserted at its place",
         [&] { StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), 15)); }, 2, 1, 0, 0},
        {"a local copy is appended", [&] { StoreTestAccess::upsert(*state, local); }, 6, 1, 0, 0},
        {"the service's echo of it changes that row", [&] { StoreTestAccess::upsert(*state, echo); }, 6, 0, 0, 1},
        {"a deletion removes one row",
         [&] {
             Json e = Json::object();
             e["type"] = "message.deleted";
             e["chatId"] = "c1";
             e["messageId"] = "m-u-b-0";
             feed(e);
         },
         0, 0, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        step.act();
        settleModels();
        EXPECT_EQ(log.reset.size(), 0);
        EXPECT_EQ(log.inserted.size(), step.inserted);
        EXPECT_EQ(log.removed.size(), step.removed);
        EXPECT_EQ(log.changed.size(), step.changed);
        if (step.inserted) {
            EXPECT_EQ(log.inserted.front().at(1).toInt(), step.row);
        }
        if (step.removed) {
            EXPECT_EQ(log.removed.front().at(1).toInt(), step.row);
        }
        if (step.changed) {
            EXPECT_EQ(log.changed.front().at(0).value<QModelIndex>().row(), step.row);
        }
    }
    EXPECT_EQ(model.data(model.index(5), MessageListModel::IdRole).toString(), echo.id);
    EXPECT_EQ(model.data(model.index(5), MessageListModel::DeliveryRole).toString(), QStringLiteral("sent"));
    EXPECT_TRUE(model.data(model.index(5), MessageListModel::IsMineRole).toBool());
}

TEST_F(ListModels, BurstOfMessagesIsTakenInOnce)
{
    const QString c1 = QStringLiteral("c1");
    MessageListModel model(*state, c1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 300; ++i)
        StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), i));
    EXPECT_TRUE(model.refreshPending());
    settleModels();
    EXPECT_EQ(model.rowCount(), 300);
    EXPECT_EQ(model.data(model.index(299), MessageListModel::TextRole).toString(), QStringLiteral("сообщение 299"));
}

TEST_F(ListModels, ChatListsFollowTheirOwnListOnly)
{
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна")), chat(QStringLiteral("c2"), QStringLiteral("Борис"))};
    service.chats[1].peer = PublicUser::placeholder(QStringLiteral("u-b"));
    service.archivedChats = {chat(QStringLiteral("c9"), QStringLiteral("Архив"))};
    ChatListModel main(*state, ChatListModel::Which::Main);
    ChatListModel archived(*state, ChatListModel::Which::Archived);
    QAbstractItemModelTester mainTester(&main, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester archivedTester(&archived, QAbstractItemModelTester::FailureReportingMode::Fatal);

    finish(state->loadChats());
    finish(state->loadChats(true));
    settleModels();
    ASSERT_EQ(main.rowCount(), 2);
    ASSERT_EQ(archived.rowCount(), 1);
    EXPECT_EQ(main.data(main.index(1), ChatListModel::TitleRole).toString(), QStringLiteral("Борис"));

    RowLog mainLog(main);
    RowLog archivedLog(archived);
    // A reload with the same content touches no row.
    finish(state->loadChats());
    settleModels();
    EXPECT_EQ(mainLog.changed.size() + mainLog.inserted.size() + mainLog.removed.size() + mainLog.reset.size(), 0);

    Json presence = Json::object();
    presence["type"] = "presence";
    presence["userId"] = "u-b";
    presence["online"] = true;
    feed(presence);
    settleModels();
    ASSERT_EQ(mainLog.changed.size(), 1);
    EXPECT_EQ(mainLog.changed.front().at(0).value<QModelIndex>().row(), 1);
    EXPECT_TRUE(main.data(main.index(1), ChatListModel::PeerOnlineRole).toBool());

    // The service now lists Boris first: one move, no reset.
    std::swap(service.chats[0], service.chats[1]);
    finish(state->loadChats());
    settleModels();
    EXPECT_EQ(mainLog.moved.size(), 1);
    EXPECT_EQ(mainLog.reset.size(), 0);
    EXPECT_EQ(main.data(main.index(0), ChatListModel::IdRole).toString(), QStringLiteral("c2"));

    Json removed = Json::object();
    removed["type"] = "chat.removed";
    removed["chatId"] = "c1";
    feed(removed);
    settleModels();
    EXPECT_EQ(mainLog.removed.size(), 1);
    EXPECT_EQ(main.rowCount(), 1);
    EXPECT_EQ(archivedLog.changed.size() + archivedLog.inserted.size() + archivedLog.removed.size(), 0);
}

// A reload that reorders the whole list is taken in over a few slices, by moves only, the first
// rows first; it ends in the store's order and until then the model says a refresh is due. A
// reload that moves a few rows is taken in at once.
TEST_F(ListModels, ALargeReorderOfTheChatListIsTakenInOverSlicesByMovesOnly)
{
    for (int i = 0; i < 200; ++i)
        service.chats.push_back(chat(QStringLiteral("c%1").arg(i), QStringLiteral("Чат %1").arg(i)));
    ChatListModel main(*state, ChatListModel::Which::Main);
    QAbstractItemModelTester tester(&main, QAbstractItemModelTester::FailureReportingMode::Fatal);
    finish(state->loadChats());
    settleModels();
    ASSERT_EQ(main.rowCount(), 200);

    const auto inStoreOrder = [&] {
        const AppState::ChatList& chats = state->chats();
        if (main.rowCount() != static_cast<int>(chats.size()))
            return false;
        for (int row = 0; row < main.rowCount(); ++row)
            if (main.itemAt(row) != chats[static_cast<size_t>(row)])
                return false;
        return true;
    };

    RowLog log(main);
    std::reverse(service.chats.begin(), service.chats.end());
    service.chats[0].unreadCount = 7; // a record that changed too
    finish(state->loadChats());
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.refreshPending()) << "the rest of the reorder is due";
    EXPECT_FALSE(inStoreOrder());
    EXPECT_EQ(main.data(main.index(0), ChatListModel::IdRole).toString(), QStringLiteral("c199"))
        << "the first rows come first";
    EXPECT_EQ(main.data(main.index(0), ChatListModel::UnreadCountRole).toLongLong(), 7);
    const qsizetype firstSlice = log.moved.size();
    EXPECT_GT(firstSlice, 0);
    EXPECT_LT(firstSlice, 50);
    ASSERT_TRUE(waitUntil([&] { return !main.refreshPending(); }, 5000));
    EXPECT_TRUE(inStoreOrder());
    EXPECT_GT(log.moved.size(), firstSlice);
    EXPECT_EQ(log.inserted.size() + log.removed.size() + log.reset.size(), 0);

    // One chat to the top, and a handful swapped: at once.
    log.clear();
    std::rotate(service.chats.begin(), service.chats.begin() + 150, service.chats.begin() + 151);
    for (int i = 10; i < 20; i += 2)
        std::swap(service.chats[static_cast<size_t>(i)], service.chats[static_cast<size_t>(i + 1)]);
    finish(state->loadChats());
    settleModels();
    EXPECT_FALSE(main.refreshPending());
    EXPECT_TRUE(inStoreOrder());
    EXPECT_EQ(log.inserted.size() + log.removed.size() + log.reset.size(), 0);

    // A filter set while a reorder is under way applies it whole at once.
    std::reverse(service.chats.begin(), service.chats.end());
    finish(state->loadChats());
    QCoreApplication::processEvents();
    ASSERT_TRUE(main.refreshPending());
    main.setFilter(ChatListFilter{QStringLiteral("чат"), QStringLiteral("all")});
    EXPECT_FALSE(main.refreshPending());
    EXPECT_TRUE(inStoreOrder());
}

TEST_F(ListModels, ContactsFollowLoadsAndPresence)
{
    PublicUser boris = PublicUser::placeholder(QStringLiteral("u-b"));
    boris.displayName = QStringLiteral("Борис");
    ScriptedService contacts([&](const ScriptedRequest& request) {
        Json list = Json::array();
        list.push_back(boris.toJson());
        ScriptedService::respond(request, 200, QByteArray::fromStdString(list.dump()));
    });
    ASSERT_TRUE(contacts.start());
    AppStateOptions options;
    options.apiBaseUrl = QUrl(contacts.baseUrl());
    options.extraCaFile = contacts.caFile();
    AppState local(std::move(options));
    StoreTestAccess::signIn(local, QStringLiteral("u-a"), QStringLiteral("token-a"));

    ContactListModel model(local);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    finish(local.loadContacts());
    settleModels();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), ContactListModel::DisplayNameRole).toString(), QStringLiteral("Борис"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    Json presence = Json::object();
    presence["type"] = "presence";
    presence["userId"] = "u-b";
    presence["online"] = true;
    StoreTestAccess::frame(local, json(presence));
    settleModels();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(model.data(model.index(0), ContactListModel::OnlineRole).toBool());
}


TEST(ChatListTexts, PreviewAndBadgeFollowTheListRules)
{
    struct Case {
        const char* name;
        std::optional<LastMessage> last;
        QString preview;
    };
    auto last = [](QString type, QString text, bool deleted) {
        LastMessage m;
        m.id = QStringLiteral("m1");
        m.senderId = QStringLiteral("u-b");
        m.type = std::move(type);
        m.text = std::move(text);
        m.createdAt = at(5);
        m.deleted = deleted;
        return m;
    };
    const Case cases[] = {
        {"no message yet", std::nullopt, QStringLiteral("Сообщений пока нет")},
        {"a deleted picture reads as deleted", last("image", "", true), QStringLiteral("Сообщение удалено")},
        {"a picture", last("image", "", false), QStringLiteral("📷 Изображение")},
        {"a voice message", last("voice", "", false), QStringLiteral("🎤 Голосовое сообщение")},
        {"a file", last("file", "x", false), QStringLiteral("📎 Файл")},
        {"a text", last("text", "Привет", false), QStringLiteral("Привет")},
        {"a video shows its text", last("video", "", false), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatModel model = chat(QStringLiteral("c1"), QStringLiteral("Анна"));
        model.lastMessage = c.last;
        EXPECT_EQ(chatPreview(model), c.preview);
    }
    const std::pair<std::int64_t, QString> badges[] = {
        {0, QString()}, {1, QStringLiteral("1")}, {99, QStringLiteral("99")}, {100, QStringLiteral("99+")},
        {150, QStringLiteral("99+")}, {-2, QString()},
    };
    for (const auto& [count, text] : badges)
        EXPECT_EQ(unreadBadgeText(count), text) << count;
}

TEST_F(ListModels, FilterAndSearchNarrowTheListByRows)
{
    ChatModel anna = chat(QStringLiteral("c1"), QStringLiteral("Анна"));
    anna.unreadCount = 0;
    ChatModel team = chat(QStringLiteral("c2"), QStringLiteral("Команда проекта"));
    team.type = QStringLiteral("group");
    ChatModel boris = chat(QStringLiteral("c3"), QStringLiteral("Борис"));
    ChatModel annaGroup = chat(QStringLiteral("c4"), QStringLiteral("Друзья Анны"));
    annaGroup.type = QStringLiteral("group");
    annaGroup.unreadCount = 0;
    service.chats = {anna, team, boris, annaGroup};
    finish(state->loadChats());
    finish(state->setChatFavorite(QStringLiteral("c3"), true));

    ChatListModel model(*state, ChatListModel::Which::Main);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    settleModels();
    RowLog log(model);
    auto ids = [&] {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out << model.data(model.index(row), ChatListModel::IdRole).toString();
        return out.join(QLatin1Char(','));
    };
    struct Step {
        const char* name;
        ChatListFilter filter;
        const char* ids;
    };
    const Step steps[] = {
        {"all", {QString(), QStringLiteral("all")}, "c1,c2,c3,c4"},
        {"unread keeps one or more", {QString(), QStringLiteral("unread")}, "c2,c3"},
        {"groups", {QString(), QStringLiteral("groups")}, "c2,c4"},
        {"favourites", {QString(), QStringLiteral("favorites")}, "c3"},
        {"an unknown key keeps all", {QString(), QStringLiteral("pinned")}, "c1,c2,c3,c4"},
        {"a title search, any case, spaces around", {QStringLiteral("  анн "), QStringLiteral("all")}, "c1,c4"},
        {"search and chip together", {QStringLiteral("АНН"), QStringLiteral("groups")}, "c4"},
        {"spaces only match everything", {QStringLiteral("   "), QStringLiteral("all")}, "c1,c2,c3,c4"},
        {"nothing found", {QStringLiteral("ѣ"), QStringLiteral("all")}, ""},
        {"back to all", {QString(), QStringLiteral("all")}, "c1,c2,c3,c4"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        model.setFilter(step.filter);
        EXPECT_EQ(ids(), QString::fromUtf8(step.ids));
    }
    EXPECT_EQ(log.reset.size(), 0);

    // Under the favourites chip, un-starring a chat removes its row and starring one adds it.
    model.setFilter({QString(), QStringLiteral("favorites")});
    log.clear();
    finish(state->setChatFavorite(QStringLiteral("c1"), true));
    settleModels();
    EXPECT_EQ(ids(), QStringLiteral("c1,c3"));
    EXPECT_EQ(log.inserted.size(), 1);
    finish(state->setChatFavorite(QStringLiteral("c3"), false));
    settleModels();
    EXPECT_EQ(ids(), QStringLiteral("c1"));
    EXPECT_EQ(log.removed.size(), 1);
    EXPECT_EQ(log.reset.size(), 0);
}

TEST_F(ListModels, TypingDraftsFavouritesAndDeliveryChangeOnlyTheirRow)
{
    ChatModel anna = chat(QStringLiteral("c1"), QStringLiteral("Анна"));
    ChatModel boris = chat(QStringLiteral("c2"), QStringLiteral("Борис"));
    LastMessage mine;
    mine.id = QStringLiteral("local:c-u-a-7");
    mine.senderId = QStringLiteral("u-a");
    mine.type = QStringLiteral("text");
    mine.text = QStringLiteral("сообщение 7");
    mine.createdAt = at(7);
    boris.lastMessage = mine;
    service.chats = {anna, boris};
    finish(state->loadChats());
    ChatListModel model(*state, ChatListModel::Which::Main);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    settleModels();
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex row1 = model.index(1);
    EXPECT_TRUE(model.data(row1, ChatListModel::LastMessageMineRole).toBool());
    EXPECT_EQ(model.data(row1, ChatListModel::LastMessageSenderRole).toString(), QStringLiteral("Вы"));
    // Not loaded: the service has it, so it counts as sent.
    EXPECT_EQ(model.data(row1, ChatListModel::LastMessageDeliveryRole).toString(), QStringLiteral("sent"));
    EXPECT_EQ(model.data(model.index(0), ChatListModel::LastMessageDeliveryRole).toString(), QString());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto onlyRow = [&](int row, int role) {
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), row);
        EXPECT_EQ(changed.front().at(1).value<QModelIndex>().row(), row);
        EXPECT_TRUE(changed.front().at(2).value<QList<int>>().contains(role));
        changed.clear();
    };

    Json typing = Json::object();
    typing["type"] = "typing";
    typing["chatId"] = "c1";
    typing["userId"] = "u-b";
    typing["active"] = true;
    feed(typing);
    settleModels();
    onlyRow(0, ChatListModel::TypingRole);
    EXPECT_TRUE(model.data(model.index(0), ChatListModel::TypingRole).toBool());

    finish(state->saveDraft(QStringLiteral("c2"), QStringLiteral("недописанное")));
    state->notifyListeners(); // a draft is saved without a notice; the next one carries it
    settleModels();
    onlyRow(1, ChatListModel::DraftRole);
    EXPECT_EQ(model.data(row1, ChatListModel::DraftRole).toString(), QStringLiteral("недописанное"));

    finish(state->setChatFavorite(QStringLiteral("c1"), true));
    settleModels();
    onlyRow(0, ChatListModel::FavoriteRole);
    EXPECT_TRUE(model.data(model.index(0), ChatListModel::FavoriteRole).toBool());

    // The last message is loaded while still sending, then fails.
    StoreTestAccess::upsert(*state, message(QStringLiteral("c2"), QStringLiteral("u-a"), 7, DeliveryState::sending));
    settleModels();
    onlyRow(1, ChatListModel::LastMessageDeliveryRole);
    EXPECT_EQ(model.data(row1, ChatListModel::LastMessageDeliveryRole).toString(), QStringLiteral("sending"));
    StoreTestAccess::upsert(*state, message(QStringLiteral("c2"), QStringLiteral("u-a"), 7, DeliveryState::failed));
    settleModels();
    onlyRow(1, ChatListModel::LastMessageDeliveryRole);
    EXPECT_EQ(model.data(row1, ChatListModel::LastMessageDeliveryRole).toString(), QStringLiteral("failed"));
}

TEST_F(ListModels, AnEncryptedLastMessageShowsItsDecryptedCopyOnceLoaded)
{
    // The service lists an encrypted last message without its text.
    ChatModel group = chat(QStringLiteral("c1"), QStringLiteral("Команда"));
    LastMessage sealed;
    sealed.id = QStringLiteral("m-u-b-4");
    sealed.senderId = QStringLiteral("u-b");
    sealed.type = QStringLiteral("text");
    sealed.createdAt = at(4);
    group.lastMessage = sealed;
    service.chats = {group};
    finish(state->loadChats());
    ChatListModel model(*state, ChatListModel::Which::Main);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    settleModels();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), ChatListModel::PreviewRole).toString(), QString());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    StoreTestAccess::upsert(*state, message(QStringLiteral("c1"), QStringLiteral("u-b"), 4));
    settleModels();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.front().at(2).value<QList<int>>().contains(ChatListModel::PreviewRole));
    EXPECT_EQ(model.data(model.index(0), ChatListModel::PreviewRole).toString(), QStringLiteral("сообщение 4"));
}

TEST_F(ListModels, ContactSearchMatchesNamesAndUserNames)
{
    PublicUser anna = PublicUser::placeholder(QStringLiteral("u-1"));
    anna.displayName = QStringLiteral("Анна Смирнова");
    anna.username = QStringLiteral("anna");
    PublicUser boris = PublicUser::placeholder(QStringLiteral("u-2"));
    boris.displayName = QStringLiteral("Борис");
    boris.username = QStringLiteral("bob_smirnov");
    ScriptedService contacts([&](const ScriptedRequest& request) {
        Json list = Json::array();
        list.push_back(anna.toJson());
        list.push_back(boris.toJson());
        ScriptedService::respond(request, 200, QByteArray::fromStdString(list.dump()));
    });
    ASSERT_TRUE(contacts.start());
    AppStateOptions options;
    options.apiBaseUrl = QUrl(contacts.baseUrl());
    options.extraCaFile = contacts.caFile();
    AppState local(std::move(options));
    StoreTestAccess::signIn(local, QStringLiteral("u-a"), QStringLiteral("token-a"));
    finish(local.loadContacts());

    ContactListModel model(local);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::pair<QString, int> cases[] = {
        {QString(), 2}, {QStringLiteral(" СМИРН "), 1}, {QStringLiteral("smirn"), 1},
        {QStringLiteral("БОБ"), 0}, {QStringLiteral("   "), 2}, {QStringLiteral("o"), 1},
    };
    for (const auto& [query, rows] : cases) {
        model.setQuery(query);
        EXPECT_EQ(model.rowCount(), rows) << query.toStdString();
    }
}

TEST_F(ListModels, ADateChipStartsEachDayOfTheConversation)
{
    const QString c1 = QStringLiteral("c1");
    // 10:00 and 10:05 on one day, 10:00 the next day, then 10:01 of it.
    for (int seconds : {0, 300, 86400, 86460})
        StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), seconds));
    ConversationViewModel view;
    view.setState(state.get());
    view.setChatId(c1);
    ASSERT_EQ(view.messageCount(), 4);
    const bool expected[] = {true, false, true, false};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(view.startsDay(row), expected[row]) << row;
    EXPECT_FALSE(view.startsDay(4));
    EXPECT_FALSE(view.startsDay(-1));

    // A message before the first one takes the chip; the old first keeps it only for its own day.
    StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), -60));
    settleModels();
    ASSERT_EQ(view.messageCount(), 5);
    EXPECT_TRUE(view.startsDay(0));
    EXPECT_FALSE(view.startsDay(1));
}

} // namespace
