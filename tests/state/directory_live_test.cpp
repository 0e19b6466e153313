// Directory, contact and group operations between real users of the development service,
// each with their own AppState, over TLS.
#include "state/directory_live_user.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::LiveUser;

namespace {

class DirectoryLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DevServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // Every test gets people of its own, so tests sharing the service cannot see each other.
    static QString fresh(const char* name)
    {
        static int counter = 0;
        return QString::fromLatin1(name) + QString::number(++counter);
    }

    static std::vector<QString> idsOf(const std::vector<PublicUser>& users)
    {
        std::vector<QString> ids;
        for (const PublicUser& user : users)
            ids.push_back(user.id);
        return ids;
    }

    static ChatPtr chatIn(const std::vector<ChatPtr>& chats, const QString& id)
    {
        const auto it = std::find_if(chats.begin(), chats.end(), [&id](const ChatPtr& chat) { return chat->id == id; });
        return it == chats.end() ? nullptr : *it;
    }

    static void post(LiveUser& user, const QString& chatId, const QString& text)
    {
        Json body = Json::object();
        body["clientId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        body["type"] = "text";
        body["text"] = text.toStdString();
        finish(user->request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/messages"),
                             body));
    }

    static DevServer* server;
};

DevServer* DirectoryLive::server = nullptr;

} // namespace

TEST_F(DirectoryLive, UsersAreFoundByTrimmedQueriesOfTwoOrMoreCharacters)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));

    const QString borisName = QString::fromStdString(boris->profile().value("username", ""));
    ASSERT_TRUE(borisName.startsWith(QStringLiteral("boris"))) << "registered without the at sign";

    const std::vector<PublicUser> found
        = finish(anna->searchUsers(QStringLiteral("  ") + borisName + QStringLiteral(" \t")));
    const std::vector<QString> ids = idsOf(found);
    EXPECT_NE(std::find(ids.begin(), ids.end(), boris.id()), ids.end());
    EXPECT_TRUE(finish(anna->searchUsers(QStringLiteral(" b "))).empty());
}

TEST_F(DirectoryLive, SavedProfileLosesItsFirstAtSignAndStaysSignedIn)
{
    LiveUser anna(*server, fresh("anna"));
    ASSERT_EQ(anna->sessionState(), AppState::SessionState::SignedIn);
    const QString name = fresh("ne");
    finish(anna->saveProfile(QStringLiteral("  Анна Петрова "), name.left(2) + QStringLiteral("@") + name.mid(2),
                             QStringLiteral(" о себе "), std::nullopt, false));
    EXPECT_EQ(anna->profile().value("username", ""), name.toStdString());
    EXPECT_EQ(anna->profile().value("displayName", ""), "Анна Петрова");
    EXPECT_EQ(anna->profile().value("bio", ""), "о себе");
    EXPECT_EQ(anna->displayName(), QStringLiteral("Анна Петрова"));
}

TEST_F(DirectoryLive, ContactsStayUniqueInNameOrderAndLeaveOnBlock)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser vera(*server, fresh("vera"));
    LiveUser boris(*server, fresh("boris"));

    finish(anna->addContact(vera.id()));
    finish(anna->addContact(boris.id()));
    finish(anna->addContact(vera.id()));
    const auto order = [&anna] {
        std::vector<QString> ids;
        for (const UserPtr& contact : anna->contacts()) {
            EXPECT_TRUE(contact->isContact) << contact->id.toStdString();
            ids.push_back(contact->id);
        }
        return ids;
    };
    EXPECT_EQ(order(), (std::vector<QString>{boris.id(), vera.id()})) << "one entry each, Boris before Vera";

    finish(anna->loadContacts());
    EXPECT_EQ(order(), (std::vector<QString>{boris.id(), vera.id()})) << "the service agrees";

    finish(anna->blockUser(vera.id()));
    EXPECT_EQ(order(), (std::vector<QString>{boris.id()}));
    EXPECT_EQ(idsOf(finish(anna->loadBlockedUsers())), (std::vector<QString>{vera.id()}));
    finish(anna->unblockUser(vera.id()));
    EXPECT_TRUE(finish(anna->loadBlockedUsers()).empty());

    finish(anna->removeContact(boris.id()));
    EXPECT_TRUE(anna->contacts().empty());
    finish(anna->reportUser(boris.id(), QStringLiteral("Спам")));
}

TEST_F(DirectoryLive, DirectChatIsCreatedOnce)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));

    const ChatModel first = finish(anna->createDirectChat(boris.id()));
    const ChatModel second = finish(anna->createDirectChat(boris.id()));
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(first.type, QStringLiteral("direct"));
    const auto sameId = [&first](const ChatPtr& chat) { return chat->id == first.id; };
    EXPECT_LE(std::count_if(anna->chats().begin(), anna->chats().end(), sameId), 1);
    if (const ChatPtr listed = chatIn(anna->chats(), first.id)) {
        EXPECT_EQ(*listed, second) << "the chat list's copy is returned";
    }
    const ChatModel fromBoris = finish(boris->createDirectChat(anna.id()));
    EXPECT_EQ(fromBoris.id, first.id) << "the same chat from the other side";
}

TEST_F(DirectoryLive, GroupIsCreatedChangedLeftAndDeleted)
{
    LiveUser anna(*server, fresh("anna"));
    LiveUser boris(*server, fresh("boris"));
    LiveUser vera(*server, fresh("vera"));

    const ChatModel group = finish(anna->createGroup(QStringLiteral("  Команда "), QStringList{boris.id()},
                                                     std::nullopt, QStringLiteral(" про дела ")));
    EXPECT_EQ(group.type, QStringLiteral("group"));
    EXPECT_EQ(group.title, QStringLiteral("Команда"));
    EXPECT_EQ(group.description, QStringLiteral("про дела"));
    ASSERT_NE(chatIn(anna->chats(), group.id), nullptr);

    finish(anna->updateGroup(group.id, std::nullopt, QStringLiteral("новое"), QStringLiteral("Команда 2")));
    ASSERT_NE(chatIn(anna->chats(), group.id), nullptr);
    EXPECT_EQ(chatIn(anna->chats(), group.id)->title, QStringLiteral("Команда 2"));
    EXPECT_EQ(chatIn(anna->chats(), group.id)->description, QStringLiteral("новое"));

    finish(anna->addGroupMember(group.id, vera.id()));
    finish(anna->setGroupMemberRole(group.id, vera.id(), QStringLiteral("admin")));
    std::vector<PublicUser> members = finish(anna->loadMembers(group.id));
    ASSERT_EQ(members.size(), 3u);
    const auto roleOf = [&members](const QString& id) {
        const auto it = std::find_if(members.begin(), members.end(), [&id](const PublicUser& u) { return u.id == id; });
        return it == members.end() ? std::optional<QString>() : it->role;
    };
    EXPECT_EQ(roleOf(anna.id()), QStringLiteral("owner"));
    EXPECT_EQ(roleOf(vera.id()), QStringLiteral("admin"));
    finish(anna->removeGroupMember(group.id, vera.id()));
    members = finish(anna->loadMembers(group.id));
    EXPECT_EQ(members.size(), 2u);

    // Boris keeps the group archived with messages loaded and cached, then leaves it.
    post(anna, group.id, QStringLiteral("Привет, команда"));
    finish(boris->loadChats());
    ASSERT_NE(chatIn(boris->chats(), group.id), nullptr);
    const std::vector<ChatMessage> found = finish(boris->searchMessages(group.id, QStringLiteral("КОМАНДА")));
    ASSERT_EQ(found.size(), 1u) << "the service finds plain messages";
    EXPECT_EQ(found.front().text, QStringLiteral("Привет, команда"));
    finish(boris->loadMessages(group.id));
    ASSERT_TRUE(boris->messages().contains(group.id));
    finish(boris->setChatArchived(group.id, true));
    ASSERT_NE(chatIn(boris->archivedChats(), group.id), nullptr);
    const QString cacheKey = QStringLiteral("messenger.cache.") + boris.id();
    ASSERT_TRUE(finish(boris.store().read(cacheKey)).value_or(QString()).contains(group.id));

    finish(boris->leaveChat(group.id));
    EXPECT_EQ(chatIn(boris->archivedChats(), group.id), nullptr);
    EXPECT_EQ(chatIn(boris->chats(), group.id), nullptr);
    EXPECT_FALSE(boris->messages().contains(group.id));
    EXPECT_FALSE(finish(boris.store().read(cacheKey)).value_or(QString()).contains(group.id))
        << "its cached messages are gone too";
    EXPECT_EQ(finish(anna->loadMembers(group.id)).size(), 1u);

    finish(anna->deleteGroup(group.id));
    EXPECT_EQ(chatIn(anna->chats(), group.id), nullptr);
    finish(anna->loadChats());
    EXPECT_EQ(chatIn(anna->chats(), group.id), nullptr) << "gone at the service as well";
}
