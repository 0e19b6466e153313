// The view-models of "Новый чат", "Новая группа" and the message search against the real
// demo service: the debounce and the minimum length, finding a demo user and opening the
// direct chat, creating a group with two members, and searching the messages of a chat.
#include "live_messenger/search_sheets.h"
#include "state/store_live_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kMe = QStringLiteral("newcomer@sheets.test");
const QString kAlice = QStringLiteral("alice@demo.tavelin.test");

QVariantMap rowWith(const QVariantList& rows, const QString& key, const QString& value)
{
    for (const QVariant& row : rows) {
        if (row.toMap().value(key).toString() == value)
            return row.toMap();
    }
    return {};
}

QStringList column(const QVariantList& rows, const QString& key)
{
    QStringList values;
    for (const QVariant& row : rows)
        values << row.toMap().value(key).toString();
    return values;
}

bool hasChat(const AppState& state, const QString& chatId)
{
    return std::any_of(state.chats().begin(), state.chats().end(), [&](const ChatPtr& chat) { return chat->id == chatId; });
}

class SearchSheetsLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<LiveWorld>(std::vector<std::string>{"--demo"});
        myId = world->registerUser(kMe, QStringLiteral("newcomer"));
        me = world->device(QStringLiteral("desk"), kMe);
    }

    void TearDown() override
    {
        users.reset();
        messages.reset();
        group.reset();
        if (me)
            LiveWorld::retire(*me);
        me.reset();
        world.reset();
    }

    // The id of a demo user as the service's search finds them.
    QString userId(const QString& username)
    {
        const std::vector<PublicUser> found = finish(me->searchUsers(username));
        for (const PublicUser& user : found) {
            if (user.username == username)
                return user.id;
        }
        ADD_FAILURE() << "no user " << username.toStdString();
        return {};
    }

    QStringList contactIds() const
    {
        QStringList ids;
        for (const UserPtr& user : me->contacts())
            ids << user->id;
        return ids;
    }

    std::unique_ptr<LiveWorld> world;
    QString myId;
    std::unique_ptr<AppState> me;
    std::unique_ptr<UserSearchViewModel> users;
    std::unique_ptr<MessageSearchViewModel> messages;
    std::unique_ptr<GroupCreateViewModel> group;
};

// Each row: the texts typed one after the other without a pause, and the text searched for
// (none when nothing may be asked).
struct TypingCase {
    const char* name;
    QStringList edits;
    std::optional<QString> searched;
};

TEST_F(SearchSheetsLive, SearchesOnlyTwoCharactersAfterTheLastKeystroke)
{
    const std::vector<TypingCase> cases = {
        {"one letter", {QStringLiteral("a")}, std::nullopt},
        {"one letter in spaces", {QStringLiteral("  a ")}, std::nullopt},
        {"two letters", {QStringLiteral("a"), QStringLiteral("al")}, QStringLiteral("al")},
        {"a word typed quickly", {QStringLiteral("a"), QStringLiteral("al"), QStringLiteral("ali")}, QStringLiteral("ali")},
        {"two letters taken back to one", {QStringLiteral("al"), QStringLiteral("a")}, std::nullopt},
        {"spaces kept as typed", {QStringLiteral(" b"), QStringLiteral(" bo ")}, QStringLiteral(" bo ")},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        users = std::make_unique<UserSearchViewModel>();
        users->setState(me.get());
        users->open();
        QSignalSpy started(users.get(), &DebouncedSearch::searchStarted);
        QElapsedTimer sinceLast;
        for (const QString& text : c.edits) {
            users->setText(text);
            sinceLast.start();
        }
        if (!c.searched) {
            // A short text empties the results at once and sets no timer.
            EXPECT_FALSE(users->searchPending());
            EXPECT_EQ(users->count(), 0);
            QTest::qWait(600);
            EXPECT_EQ(started.count(), 0);
            EXPECT_FALSE(users->busy());
            continue;
        }
        EXPECT_TRUE(users->searchPending());
        ASSERT_TRUE(started.wait(3000));
        // The timer is coarse (it may fire 5 % early) but never at the keystroke.
        EXPECT_GE(sinceLast.elapsed(), 330);
        EXPECT_EQ(started.count(), 1);
        EXPECT_EQ(started.at(0).at(0).toString(), *c.searched);
        EXPECT_TRUE(users->busy());
        EXPECT_TRUE(waitUntil([&] { return !users->busy(); }, 10000));
        QTest::qWait(500);
        EXPECT_EQ(started.count(), 1);
    }
}

TEST_F(SearchSheetsLive, FindsADemoUserAndOpensTheDirectChat)
{
    users = std::make_unique<UserSearchViewModel>();
    users->setState(me.get());
    users->open();
    users->setText(QStringLiteral("alisa"));
    ASSERT_TRUE(waitUntil([&] { return users->count() > 0 && !users->busy(); }, 10000));
    const QVariantMap alice = rowWith(users->results(), QStringLiteral("username"), QStringLiteral("alisa"));
    ASSERT_FALSE(alice.isEmpty()) << column(users->results(), QStringLiteral("username")).join(',').toStdString();
    EXPECT_EQ(alice.value(QStringLiteral("displayName")).toString(), QStringLiteral("Алиса Смирнова"));
    EXPECT_EQ(alice.value(QStringLiteral("isContact")).toBool(), contactIds().contains(alice.value(QStringLiteral("id")).toString()));
    EXPECT_TRUE(users->errorText().isEmpty());

    // Taking the text back to one letter empties the list at once.
    users->setText(QStringLiteral("a"));
    EXPECT_EQ(users->count(), 0);
    EXPECT_FALSE(users->hasQuery());

    const QString aliceId = alice.value(QStringLiteral("id")).toString();
    QSignalSpy opened(users.get(), &UserSearchViewModel::chatOpened);
    QSignalSpy failed(users.get(), &DebouncedSearch::failed);
    users->openChat(aliceId);
    EXPECT_EQ(users->opening(), aliceId);
    ASSERT_TRUE(opened.wait(10000)) << failed.value(0).value(0).toString().toStdString();
    const QString chatId = opened.at(0).at(0).toString();
    EXPECT_TRUE(hasChat(*me, chatId));
    EXPECT_TRUE(users->opening().isEmpty());

    // The same person again is the same chat, not a second one.
    const auto chatsBefore = me->chats().size();
    users->openChat(aliceId);
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_EQ(opened.at(1).at(0).toString(), chatId);
    EXPECT_EQ(me->chats().size(), chatsBefore);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(SearchSheetsLive, AClosedSheetTakesNoLateAnswerAndRunsNoPendingSearch)
{
    users = std::make_unique<UserSearchViewModel>();
    users->setState(me.get());
    users->open();
    QSignalSpy started(users.get(), &DebouncedSearch::searchStarted);

    // Closed with a search on its way: the answer is not shown.
    users->setText(QStringLiteral("boris"));
    ASSERT_TRUE(started.wait(3000));
    users->close();
    EXPECT_TRUE(waitUntil([&] { return !users->busy(); }, 10000));
    EXPECT_EQ(users->count(), 0);

    // Closed while the timer runs: nothing is asked.
    users->open();
    users->setText(QStringLiteral("vera"));
    users->close();
    QTest::qWait(700);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(users->count(), 0);

    // Opening again starts empty.
    users->open();
    EXPECT_TRUE(users->text().isEmpty());
    EXPECT_FALSE(users->busy());
}

TEST_F(SearchSheetsLive, AFailedUserSearchKeepsTheResultsAndALaterOneClearsTheError)
{
    users = std::make_unique<UserSearchViewModel>();
    users->setState(me.get());
    users->open();
    users->setText(QStringLiteral("alisa"));
    ASSERT_TRUE(waitUntil([&] { return users->count() > 0 && !users->busy(); }, 10000));
    const QVariantList found = users->results();

    // The service is gone: the failure's text, and the list as it was.
    world->server.stop();
    users->setText(QStringLiteral("boris"));
    ASSERT_TRUE(waitUntil([&] { return !users->errorText().isEmpty() && !users->busy(); }, 20000));
    EXPECT_EQ(users->results(), found);

    // Back again: the next search shows its answer and the error goes.
    world->server.restartOnSamePort();
    users->setText(QStringLiteral("bori"));
    ASSERT_TRUE(waitUntil([&] { return users->errorText().isEmpty() && !users->busy(); }, 20000));
    EXPECT_FALSE(rowWith(users->results(), QStringLiteral("username"), QStringLiteral("boris")).isEmpty());
}

TEST_F(SearchSheetsLive, CreatesAGroupWithTwoMembersChosenAcrossSearches)
{
    // One member among the contacts, one found by the member search only.
    const QString outsiderId = world->registerUser(QStringLiteral("outsider@sheets.test"), QStringLiteral("outsider"));
    const QString aliceId = userId(QStringLiteral("alisa"));
    finish(me->addContact(aliceId));
    ASSERT_FALSE(contactIds().contains(outsiderId));

    group = std::make_unique<GroupCreateViewModel>();
    group->setState(me.get());
    group->open();
    // The candidates start as the contacts.
    EXPECT_EQ(column(group->candidates(), QStringLiteral("id")), contactIds());
    group->toggle(aliceId);

    QSignalSpy candidatesChanged(group.get(), &GroupCreateViewModel::candidatesChanged);
    group->setText(QStringLiteral("outsider"));
    ASSERT_TRUE(waitUntil([&] {
        return !rowWith(group->candidates(), QStringLiteral("id"), outsiderId).isEmpty();
    }, 10000));
    EXPECT_FALSE(column(group->candidates(), QStringLiteral("id")).contains(aliceId));
    group->toggle(outsiderId);

    // Clearing the member search returns to the contacts after the delay; choices stay.
    candidatesChanged.clear();
    group->setText(QString());
    EXPECT_EQ(candidatesChanged.count(), 0);
    EXPECT_TRUE(group->searchPending());
    ASSERT_TRUE(candidatesChanged.wait(3000));
    EXPECT_EQ(column(group->candidates(), QStringLiteral("id")), contactIds());
    EXPECT_EQ(group->selectedIds(), (QStringList{aliceId, outsiderId}));
    EXPECT_TRUE(group->isSelected(outsiderId));

    // An empty name is refused before anything is sent.
    QSignalSpy failed(group.get(), &DebouncedSearch::failed);
    QSignalSpy created(group.get(), &GroupCreateViewModel::created);
    const auto chatsBefore = me->chats().size();
    group->setName(QStringLiteral("   "));
    group->create();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Введите название группы."));
    EXPECT_FALSE(group->creating());
    QTest::qWait(300);
    EXPECT_EQ(me->chats().size(), chatsBefore);

    // A member the service does not know: the refusal comes out as a notice and everything
    // typed and chosen stays.
    group->setName(QStringLiteral("  Походы  "));
    group->setDescription(QStringLiteral(" Горы и реки "));
    group->toggle(QStringLiteral("no-such-user"));
    group->create();
    EXPECT_TRUE(group->creating());
    ASSERT_TRUE(failed.wait(10000));
    ASSERT_EQ(failed.count(), 2);
    EXPECT_FALSE(failed.at(1).at(0).toString().isEmpty());
    EXPECT_NE(failed.at(1).at(0).toString(), QStringLiteral("Введите название группы."));
    EXPECT_EQ(created.count(), 0);
    EXPECT_FALSE(group->creating());
    EXPECT_EQ(group->name(), QStringLiteral("  Походы  "));
    EXPECT_EQ(group->description(), QStringLiteral(" Горы и реки "));
    EXPECT_EQ(group->selectedIds(), (QStringList{aliceId, outsiderId, QStringLiteral("no-such-user")}));
    group->toggle(QStringLiteral("no-such-user"));

    group->create();
    EXPECT_TRUE(group->creating());
    ASSERT_TRUE(created.wait(10000)) << failed.value(2).value(0).toString().toStdString();
    EXPECT_FALSE(group->creating());
    const QString chatId = created.at(0).at(0).toString();
    ASSERT_TRUE(hasChat(*me, chatId));
    for (const ChatPtr& chat : me->chats()) {
        if (chat->id == chatId) {
            EXPECT_EQ(chat->title, QStringLiteral("Походы"));
        }
    }
    const std::vector<PublicUser> members = finish(me->loadMembers(chatId));
    QStringList memberIds;
    for (const PublicUser& member : members)
        memberIds << member.id;
    memberIds.sort();
    QStringList expected{myId, aliceId, outsiderId};
    expected.sort();
    EXPECT_EQ(memberIds, expected);
}

// A picture of exactly 10 MiB is taken, one byte more is refused with a notice; a small one
// is uploaded and becomes the new group's picture.
TEST_F(SearchSheetsLive, TheGroupPictureIsAtMostTenMebibytesAndIsUploaded)
{
    QTemporaryDir dir;
    const auto sized = [&](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return QUrl::fromLocalFile(file.fileName());
    };
    group = std::make_unique<GroupCreateViewModel>();
    group->setState(me.get());
    group->open();
    QSignalSpy failed(group.get(), &DebouncedSearch::failed);

    const struct {
        const char* file;
        qint64 size;
        bool taken;
    } cases[] = {
        {"exact.png", GroupCreateViewModel::kAvatarLimit, true},
        {"larger.png", GroupCreateViewModel::kAvatarLimit + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        failed.clear();
        group->pickAvatar(sized(QString::fromLatin1(c.file), c.size));
        EXPECT_EQ(group->avatarName(), QStringLiteral("exact.png"));
        EXPECT_EQ(failed.count(), c.taken ? 0 : 1);
        if (!c.taken) {
            EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Аватар должен быть меньше 10 МБ."));
        }
    }

    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString small = dir.filePath(QStringLiteral("поход.png"));
    ASSERT_TRUE(picture.save(small, "PNG"));
    group->pickAvatar(QUrl::fromLocalFile(small));
    EXPECT_EQ(group->avatarName(), QStringLiteral("поход.png"));
    group->setName(QStringLiteral("С картинкой"));
    QSignalSpy created(group.get(), &GroupCreateViewModel::created);
    group->create();
    ASSERT_TRUE(created.wait(15000)) << failed.value(failed.count() - 1).value(0).toString().toStdString();
    const QString chatId = created.at(0).at(0).toString();
    std::optional<QString> avatar;
    for (const ChatPtr& chat : me->chats()) {
        if (chat->id == chatId)
            avatar = chat->avatarUrl;
    }
    ASSERT_TRUE(avatar.has_value());
    EXPECT_FALSE(avatar->isEmpty());

    // Opening the sheet again forgets the picture.
    group->open();
    EXPECT_TRUE(group->avatarName().isEmpty());
}

TEST_F(SearchSheetsLive, SearchesTheMessagesOfOneChat)
{
    LiveWorld::retire(*me);
    me = world->device(QStringLiteral("alice"), kAlice);
    QString groupId;
    for (const ChatPtr& chat : me->chats()) {
        if (chat->title == QStringLiteral("Команда Tavelin"))
            groupId = chat->id;
    }
    ASSERT_FALSE(groupId.isEmpty());

    messages = std::make_unique<MessageSearchViewModel>();
    messages->setState(me.get());
    messages->setChatId(QStringLiteral("no-such-chat"));
    messages->open();

    // A chat the service does not know: the failure's text under "Поиск недоступен".
    messages->setText(QStringLiteral("Сборка"));
    ASSERT_TRUE(waitUntil([&] { return !messages->errorText().isEmpty(); }, 10000));
    EXPECT_FALSE(messages->busy());
    EXPECT_EQ(messages->count(), 0);

    // The same search in the group: the error goes, the hit comes.
    messages->setChatId(groupId);
    EXPECT_EQ(messages->title(), QStringLiteral("Команда Tavelin"));
    messages->setText(QStringLiteral("Сборка 0.1"));
    ASSERT_TRUE(waitUntil([&] { return messages->count() > 0 && !messages->busy(); }, 10000));
    EXPECT_TRUE(messages->errorText().isEmpty());
    const QVariantMap hit = rowWith(messages->results(), QStringLiteral("text"),
                                    QStringLiteral("Привет! Сборка 0.1 готова к проверке."));
    ASSERT_FALSE(hit.isEmpty()) << column(messages->results(), QStringLiteral("text")).join('|').toStdString();
    EXPECT_EQ(hit.value(QStringLiteral("senderName")).toString(), QStringLiteral("Борис Петров"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d$")).match(hit.value(QStringLiteral("date")).toString()).hasMatch())
        << hit.value(QStringLiteral("date")).toString().toStdString();

    // No matches: an empty list and no error.
    messages->setText(QStringLiteral("щъьзю"));
    ASSERT_TRUE(waitUntil([&] { return messages->count() == 0 && !messages->busy(); }, 10000));
    EXPECT_TRUE(messages->errorText().isEmpty());
    EXPECT_TRUE(messages->hasQuery());
}

} // namespace
