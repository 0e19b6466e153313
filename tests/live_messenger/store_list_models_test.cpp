// The chat, contact and message list models follow the store by rows, checked by
// QAbstractItemModelTester on every change.
#include "live_messenger/chat_list_model.h"
#include "live_messenger/contact_list_model.h"
#include "live_messenger/message_list_model.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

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
    EXPECT_EQ(log.inserted.size(), 5);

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

} // namespace
