// What the demo service gives a new account: chats of every kind, with history, and contacts.
#include "test_support.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace tavelin::devserver_test {
namespace {

// One chat of a list as the chat list shows it, without the ids and times that differ per user.
struct ChatShape {
    std::string title;
    std::string type;
    std::int64_t unread = 0;
    bool pinned = false;
    bool archived = false;
    bool bot = false;
    std::string lastType;
    bool lastMine = false;

    // The defaulted comparison covers every field, so a field added to the struct takes part in
    // the list comparisons below at once.
    bool operator==(const ChatShape&) const = default;
};

// Reduces the service's JSON chat list to ChatShapes in the order received, which the position
// checks rely on. `me` is the viewer's user id, needed to tell whose the last message is. The JSON
// is const, so operator[] requires the keys read here to be present; a null value is fine where
// is_string() or is_object() is asked first.
std::vector<ChatShape> shapes(const Json& chats, const std::string& me)
{
    std::vector<ChatShape> out;
    for (const Json& c : chats) {
        ChatShape s;
        s.title = c["title"];
        s.type = c["type"];
        s.unread = c["unreadCount"];
        // Only whether a time is set is kept: the time itself differs between accounts and would
        // break the comparison of two users' lists.
        s.pinned = c["pinnedAt"].is_string();
        s.archived = c["archivedAt"].is_string();
        // value() throws on anything but an object, so the is_object() test must come first; a
        // peer without isBot counts as no bot.
        s.bot = c["peer"].is_object() && c["peer"].value("isBot", false);
        // Without a last message, lastType stays empty and lastMine false.
        if (c["lastMessage"].is_object()) {
            s.lastType = c["lastMessage"]["type"];
            s.lastMine = c["lastMessage"]["senderId"] == me;
        }
        out.push_back(s);
    }
    return out;
}

// gtest finds this by argument-dependent lookup when it prints a failed comparison, so it has to
// stay in ChatShape's namespace.
std::ostream& operator<<(std::ostream& os, const ChatShape& s)
{
    return os << s.title << " " << s.type << " unread=" << s.unread << " pinned=" << s.pinned << " last=" << s.lastType
              << (s.lastMine ? " (mine)" : "");
}

// Returns the first chat with that title, or nullptr. The pointer goes into the given list, so it
// is valid only while that vector lives and is not changed.
const ChatShape* titled(const std::vector<ChatShape>& list, const std::string& title)
{
    for (const ChatShape& s : list)
        if (s.title == title)
            return &s;
    return nullptr;
}

TEST(DemoWelcome, ANewAccountGetsChatsOfEveryKindContactsAndHistory)
{
    DevServer server({"--demo"});
    ApiClient api = clientFor(server);
    SignedIn me = signIn(server, api, "newcomer@example.com", "newcomer");

    Reply main = api.request("GET", "/chats?archived=false&limit=100", std::nullopt, me.accessToken);
    Reply archived = api.request("GET", "/chats?archived=true&limit=100", std::nullopt, me.accessToken);
    ASSERT_EQ(main.status, 200) << main.raw;
    ASSERT_EQ(archived.status, 200) << archived.raw;
    const std::vector<ChatShape> list = shapes(main.body, me.userId);

    // The pinned chat leads; the newest talk follows it.
    ASSERT_GE(list.size(), 6u);
    EXPECT_EQ(list[0].title, "Борис Петров");
    EXPECT_TRUE(list[0].pinned);
    EXPECT_EQ(list[0].lastType, "image");
    EXPECT_EQ(list[1].title, "Алиса Смирнова");
    EXPECT_EQ(list[1].unread, 2);
    EXPECT_FALSE(list[1].lastMine);

    // From here on chats are found by title, so the test does not fix their place in the list.
    const ChatShape* vera = titled(list, "Вера Кузнецова");
    ASSERT_NE(vera, nullptr);
    EXPECT_TRUE(vera->lastMine);
    EXPECT_EQ(vera->unread, 0);
    const ChatShape* gleb = titled(list, "Глеб Орлов");
    ASSERT_NE(gleb, nullptr);
    EXPECT_EQ(gleb->lastType, "file");
    const ChatShape* group = titled(list, "Команда Tavelin");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, "group");
    // Only more than zero is asked: the group is shared, and another account's welcome adds to its
    // unread count.
    EXPECT_GT(group->unread, 0);
    bool bot = false;
    for (const ChatShape& s : list)
        bot = bot || s.bot;
    EXPECT_TRUE(bot);
    EXPECT_EQ(titled(list, "Дарья Белова"), nullptr) << "the archived chat stays out of the main list";

    const std::vector<ChatShape> hidden = shapes(archived.body, me.userId);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].title, "Дарья Белова");
    EXPECT_TRUE(hidden[0].archived);
    EXPECT_TRUE(hidden[0].lastMine);

    // Vera has read one's own last message; the history is there to page through.
    std::string veraChat, borisChat, glebChat;
    // ChatShape drops the ids, so they are looked up by title in the JSON itself.
    for (const Json& c : main.body) {
        if (c["title"] == "Вера Кузнецова")
            veraChat = c["id"];
        if (c["title"] == "Борис Петров")
            borisChat = c["id"];
        if (c["title"] == "Глеб Орлов")
            glebChat = c["id"];
    }
    Reply veraPage = api.request("GET", "/chats/" + veraChat + "/messages?limit=50", std::nullopt, me.accessToken);
    ASSERT_EQ(veraPage.status, 200) << veraPage.raw;
    ASSERT_EQ(veraPage.body["items"].size(), 2u);
    // On a message the account sent, an id in readBy other than the account's own counts as a
    // read.
    bool readByVera = false;
    for (const Json& m : veraPage.body["items"])
        if (m["senderId"] == me.userId)
            for (const Json& reader : m["readBy"])
                readByVera = readByVera || reader != me.userId;
    EXPECT_TRUE(readByVera);

    // The picture and the file are real uploads that the new user may download.
    for (const std::string& chat : {borisChat, glebChat}) {
        Reply page = api.request("GET", "/chats/" + chat + "/messages?limit=50", std::nullopt, me.accessToken);
        ASSERT_EQ(page.status, 200);
        std::string url;
        for (const Json& m : page.body["items"])
            if (m["attachment"].is_object())
                url = m["attachment"]["url"];
        ASSERT_FALSE(url.empty()) << chat;
        Reply file = api.raw("GET", url.substr(url.find("/api/v1/")), "", {{"Authorization", "Bearer " + me.accessToken}});
        EXPECT_EQ(file.status, 200) << url;
    }

    Reply contacts = api.request("GET", "/contacts", std::nullopt, me.accessToken);
    ASSERT_EQ(contacts.status, 200);
    std::vector<std::string> names;
    for (const Json& c : contacts.body)
        names.push_back(c["username"]);
    // Five entries, together with the five distinct names found below, mean exactly these contacts
    // and no duplicate.
    EXPECT_EQ(names.size(), 5u);
    for (const char* name : {"alisa", "boris", "vera", "gleb", "darya"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST(DemoWelcome, EveryNewAccountGetsTheSameChatsAndARestartAddsNothing)
{
    DevServer server({"--demo"});
    ApiClient api = clientFor(server);
    SignedIn first = signIn(server, api, "first@example.com", "first_user");
    SignedIn second = signIn(server, api, "second@example.com", "second_user");
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // lambda that returns one. The client is a parameter because the list is read again through a
    // new one after the restart.
    auto listOf = [&](const SignedIn& who, ApiClient& client) {
        Reply r = client.request("GET", "/chats?archived=false&limit=100", std::nullopt, who.accessToken);
        EXPECT_EQ(r.status, 200) << r.raw;
        return shapes(r.body, who.userId);
    };
    std::vector<ChatShape> a = listOf(first, api);
    std::vector<ChatShape> b = listOf(second, api);
    // Copied before the sorting and zeroing below, so that the check after the restart compares
    // order and unread counts too.
    const std::vector<ChatShape> secondBefore = b;
    // The second newcomer's welcome moved the group up in the first one's list and added to
    // its unread count; everything else is the same.
    auto byTitle = [](const ChatShape& x, const ChatShape& y) { return x.title < y.title; };
    std::sort(a.begin(), a.end(), byTitle);
    std::sort(b.begin(), b.end(), byTitle);
    // The sizes must be equal before the loop reads b[i].
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Zeroing both counts takes just this field out of the comparison: counts of 4 and 2 would
        // otherwise fail, while the pin, the last message's type and the rest still have to match.
        if (a[i].type == "group")
            a[i].unread = b[i].unread = 0;
        EXPECT_EQ(a[i], b[i]) << i;
    }

    server.restart();
    // The old client held its connection to the service as it was before the restart, so a new one
    // is made; the access token from before is used on.
    ApiClient again = clientFor(server);
    EXPECT_EQ(listOf(second, again), secondBefore) << "the seed ran again at start-up";
    // Five, not ten: a second seeding would show in the contacts as well.
    Reply contacts = again.request("GET", "/contacts", std::nullopt, second.accessToken);
    EXPECT_EQ(contacts.body.size(), 5u);
}

}  // namespace
}  // namespace tavelin::devserver_test
