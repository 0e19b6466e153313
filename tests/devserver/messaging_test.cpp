/*
 * Drives the chat service over HTTP as three signed-in users and checks both the replies and what
 * the other users can then read. The fixture's helpers create chats, send messages and fetch pages
 * or chat list entries, so a test usually acts as one user and verifies through another user's
 * token. Messages carry a clientId picked by the test, which is what lets a repeated send be
 * recognised. The last test also opens a realtime connection, because the answers to bot buttons
 * arrive there and not in the HTTP reply.
 */
#include "test_support.h"

#include <set>

namespace tavelin::devserver_test {
namespace {

// GoogleTest builds a new fixture object for every TEST_F, so the server object and the three
// sign-ins are set up again for each test and no test may rely on what another one did.
class MessagingTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration: the client is made from the server, and
    // the sign-ins use both. Moving one of the users above them would use an object that is not
    // constructed yet. Destruction runs in reverse, so the server goes last.
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    SignedIn clara = signIn(server, api, "clara@example.com", "clara");

    // Accepts both 200 and 201, because tests ask for the same pair again and get the existing
    // chat. The check is EXPECT because ASSERT only compiles in functions returning void; after a
    // failure the caller may receive an empty id.
    std::string directChat(const SignedIn& from, const SignedIn& to)
    {
        Reply r = api.request("POST", "/chats/direct", Json{{"userId", to.userId}}, from.accessToken);
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.raw;
        return r.body.value("id", "");
    }

    // Returns the reply unchecked, since callers expect different outcomes: 201 for a stored
    // message, 200 for a retry, 403 or 409 for a refusal. The clientId must be one this sender has
    // not used yet, in any chat, unless the test is about reuse.
    Reply send(const SignedIn& from, const std::string& chatId, const std::string& text, const std::string& clientId)
    {
        return api.request("POST", "/chats/" + chatId + "/messages",
                           Json{{"clientId", clientId}, {"type", "text"}, {"text", text}}, from.accessToken);
    }

    // Messages come back oldest first, so items[0] is the earliest one the caller can see. The
    // extra query is appended after limit=50 and therefore has to begin with "&". No test here
    // puts more than 50 messages in a chat, so one page holds them all.
    Json page(const SignedIn& who, const std::string& chatId, const std::string& query = "")
    {
        Reply r = api.request("GET", "/chats/" + chatId + "/messages?limit=50" + query, std::nullopt, who.accessToken);
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body;
    }

    // Looks a chat up in the caller's own list, which holds either archived or unarchived chats
    // depending on the flag. A chat that is not listed gives JSON null, which tests use to prove
    // absence. Reading a key of that null gives null again, so a comparison on a missing chat
    // fails instead of crashing.
    Json chatOf(const SignedIn& who, const std::string& chatId, bool archived = false)
    {
        Reply r = api.request("GET", std::string("/chats?archived=") + (archived ? "true" : "false") + "&limit=100",
                              std::nullopt, who.accessToken);
        for (const Json& c : r.body)
            if (c["id"] == chatId)
                return c;
        return nullptr;
    }
};

// The pair is unordered: asking twice from one side and once from the other has to give the same
// id all three times.
TEST_F(MessagingTest, DirectChatIsOnePerPairWhoeverCreatesIt)
{
    const std::string first = directChat(anna, boris);
    EXPECT_EQ(directChat(anna, boris), first);
    EXPECT_EQ(directChat(boris, anna), first);
    Json chat = chatOf(anna, first);
    ASSERT_TRUE(chat.is_object());
    EXPECT_EQ(chat["type"], "direct");
    EXPECT_EQ(chat["peer"]["id"], boris.userId);
    // A direct chat is shown under the other member's name, so this title holds for anna's view
    // only.
    EXPECT_EQ(chat["title"], "boris");
    EXPECT_EQ(chat["memberCount"], 2);
    // A chat with oneself is a bad request (400), while an unknown user is not found (404).
    EXPECT_EQ(api.request("POST", "/chats/direct", Json{{"userId", anna.userId}}, anna.accessToken).status, 400);
    EXPECT_EQ(api.request("POST", "/chats/direct", Json{{"userId", "no-such-user"}}, anna.accessToken).status, 404);
}

// A clientId belongs to its sender across all chats. The same sender and chat give the stored
// message back, another sender may use the same value freely, and the same sender in another chat
// gets a conflict.
TEST_F(MessagingTest, ClientIdMakesARetryReturnTheSameMessage)
{
    const std::string chat = directChat(anna, boris);
    Reply first = send(anna, chat, "Привет", "c-1");
    ASSERT_EQ(first.status, 201) << first.raw;
    EXPECT_EQ(first.body["clientId"], "c-1");
    EXPECT_EQ(first.body["senderId"], anna.userId);
    EXPECT_EQ(first.body["sender"]["id"], anna.userId);
    EXPECT_FALSE(first.body["id"].get<std::string>().empty());
    EXPECT_TRUE(first.body["createdAt"].is_string());

    // The status tells the two cases apart: 201 means stored now, 200 means it was already there.
    // The page size below confirms that the retry added no second row.
    Reply retry = send(anna, chat, "Привет", "c-1");
    EXPECT_EQ(retry.status, 200);
    EXPECT_EQ(retry.body["id"], first.body["id"]);
    EXPECT_EQ(page(boris, chat)["items"].size(), 1u);

    // The same clientId from another sender is a different message.
    EXPECT_EQ(send(boris, chat, "И тебе", "c-1").status, 201);
    EXPECT_EQ(page(boris, chat)["items"].size(), 2u);

    // Reused by the same sender in another chat it is refused and stores nothing there; the
    // refusal leaves the service able to store the next message.
    const std::string other = directChat(anna, clara);
    Reply reused = send(anna, other, "Привет", "c-1");
    EXPECT_EQ(reused.status, 409) << reused.raw;
    EXPECT_TRUE(reused.body["message"].is_string());
    EXPECT_EQ(page(clara, other)["items"].size(), 0u);
    EXPECT_EQ(send(anna, other, "Привет", "c-2").status, 201);
    EXPECT_EQ(page(clara, other)["items"].size(), 1u);
}

// With seven messages and a limit of 3, the newest page is m4 to m6. Asking before m4 gives m1 to
// m3, and asking before m1 gives m0 alone with a null cursor. The boundary message itself is
// excluded, so the expected result needs m0 to m6 to have distinct createdAt values.
TEST_F(MessagingTest, PagesGoBackwardsByTimeWithACursorUntilTheStart)
{
    const std::string chat = directChat(anna, boris);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(send(anna, chat, "m" + std::to_string(i), "p-" + std::to_string(i)).status, 201);
    Reply newest = api.request("GET", "/chats/" + chat + "/messages?limit=3", std::nullopt, boris.accessToken);
    ASSERT_EQ(newest.body["items"].size(), 3u);
    EXPECT_EQ(newest.body["items"][0]["text"], "m4");
    EXPECT_EQ(newest.body["items"][2]["text"], "m6");
    EXPECT_FALSE(newest.body["nextCursor"].is_null());

    std::vector<std::string> seen;
    // The oldest message of a page is its first item, so its createdAt is the boundary for the
    // next older page.
    std::string before = newest.body["items"][0]["createdAt"];
    // Each page is collected before its cursor is checked, otherwise m0 on the last page would be
    // lost. A null cursor is the regular way out; a bad status ends the test through the ASSERT.
    for (;;) {
        Reply older = api.request("GET", "/chats/" + chat + "/messages?limit=3&before=" + before, std::nullopt,
                                  boris.accessToken);
        ASSERT_EQ(older.status, 200);
        for (const Json& m : older.body["items"])
            seen.push_back(m["text"]);
        if (older.body["nextCursor"].is_null())
            break;
        before = older.body["items"][0]["createdAt"];
    }
    // Each older page is oldest first; the last one has no cursor.
    EXPECT_EQ(seen, (std::vector<std::string>{"m1", "m2", "m3", "m0"}));
    // A boundary that is not a time is refused, not ignored, so a client cannot mistake the newest
    // page for an older one.
    EXPECT_EQ(api.request("GET", "/chats/" + chat + "/messages?before=yesterday", std::nullopt, boris.accessToken).status,
              400);
}

// Clara has a valid session but is not in the chat, so these requests test membership and not
// sign-in.
TEST_F(MessagingTest, NonMembersGetNotFoundAndNoData)
{
    const std::string chat = directChat(anna, boris);
    Reply sent = send(anna, chat, "секрет", "s-1");
    const std::string messageId = sent.body["id"];
    // The body is optional because some routes are called without one. The path is an owning
    // string, as it is assembled from ids known only at run time.
    struct Case {
        const char* method;
        std::string path;
        std::optional<Json> body;
    };
    const Case cases[] = {
        {"GET", "/chats/" + chat, std::nullopt},
        {"GET", "/chats/" + chat + "/messages", std::nullopt},
        {"GET", "/chats/" + chat + "/messages/search?q=секрет", std::nullopt},
        {"GET", "/chats/" + chat + "/members", std::nullopt},
        {"POST", "/chats/" + chat + "/messages", Json{{"clientId", "x"}, {"text", "вторжение"}}},
        {"POST", "/chats/" + chat + "/read", Json::object()},
        {"PATCH", "/chats/" + chat + "/preferences", Json{{"pinned", true}}},
        {"PATCH", "/messages/" + messageId, Json{{"text", "взлом"}}},
        {"DELETE", "/messages/" + messageId + "?scope=everyone", std::nullopt},
        {"POST", "/messages/" + messageId + "/pin", std::nullopt},
        {"POST", "/messages/" + messageId + "/reactions", Json{{"emoji", "👍"}}},
        {"POST", "/messages/" + messageId + "/forward", Json{{"targets", Json::array()}}},
        {"POST", "/chats/" + chat + "/calls", Json{{"kind", "audio"}}},
        {"GET", "/e2ee/chats/" + chat + "/devices", std::nullopt},
        {"GET", "/e2ee/chats/" + chat + "/keys/current", std::nullopt},
    };
    for (const Case& c : cases) {
        Reply r = api.request(c.method, c.path, c.body, clara.accessToken);
        EXPECT_TRUE(r.status == 404 || r.status == 403) << c.method << " " << c.path << " -> " << r.status;
        // The raw reply is searched instead of chosen fields, so the text is caught wherever it
        // appears. One case has the same word in its search query, so an error message echoing the
        // query would fail here too.
        EXPECT_EQ(r.raw.find("секрет"), std::string::npos) << c.path;
        EXPECT_TRUE(r.body.is_object() && r.body["message"].is_string()) << c.path;
    }
    // The list above included an edit and a delete for everyone. Finding the original text shows
    // that both were refused in effect and not just in status.
    EXPECT_EQ(page(anna, chat)["items"][0]["text"], "секрет");
}

// One message passes through all the steps in order, and later checks depend on earlier ones: the
// search and the forwarded copy both expect the edited text.
TEST_F(MessagingTest, EditDeletePinForwardAndSearch)
{
    const std::string chat = directChat(anna, boris);
    const std::string other = directChat(anna, clara);
    const std::string id = send(anna, chat, "Первая Версия", "e-1").body["id"];

    // Boris is a member and may read the message, so the refusal is 403 and not the 404 used when
    // a chat is hidden from the caller.
    EXPECT_EQ(api.request("PATCH", "/messages/" + id, Json{{"text", "чужая правка"}}, boris.accessToken).status, 403);
    Reply edited = api.request("PATCH", "/messages/" + id, Json{{"text", "Вторая версия"}}, anna.accessToken);
    ASSERT_EQ(edited.status, 200);
    EXPECT_TRUE(edited.body["editedAt"].is_string());

    // The query is upper case and the stored word is not, so matching must ignore case for
    // Cyrillic letters as well. The search for the old word then finds nothing, which shows that
    // the index or scan follows the edited text.
    Reply found = api.request("GET", "/chats/" + chat + "/messages/search?q=ВТОРАЯ&limit=50", std::nullopt,
                              boris.accessToken);
    ASSERT_EQ(found.body.size(), 1u);
    EXPECT_EQ(found.body[0]["text"], "Вторая версия");
    EXPECT_EQ(api.request("GET", "/chats/" + chat + "/messages/search?q=первая", std::nullopt, boris.accessToken).body.size(),
              0u);

    // Boris pins a message that anna wrote, and anna sees the pin: pinning is open to the other
    // member and shared by the chat, unlike the per-user preferences.
    ASSERT_EQ(api.request("POST", "/messages/" + id + "/pin", std::nullopt, boris.accessToken).status, 200);
    EXPECT_TRUE(page(anna, chat)["items"][0]["pinnedAt"].is_string());
    ASSERT_EQ(api.request("DELETE", "/messages/" + id + "/pin", std::nullopt, boris.accessToken).status, 200);
    EXPECT_TRUE(page(anna, chat)["items"][0]["pinnedAt"].is_null());

    // Every target has its own clientId, as a forwarded copy is a new message in that chat. Clara
    // can read the copy without being a member of the chat it came from.
    Reply forwarded = api.request("POST", "/messages/" + id + "/forward",
                                  Json{{"targets", Json::array({Json{{"chatId", other}, {"clientId", "f-1"}}})}},
                                  anna.accessToken);
    ASSERT_EQ(forwarded.status, 200) << forwarded.raw;
    Json copy = page(clara, other)["items"][0];
    EXPECT_EQ(copy["text"], "Вторая версия");
    EXPECT_EQ(copy["forwardedFromId"], id);
    // Forwarding into a chat the caller is not in is refused.
    const std::string bc = directChat(boris, clara);
    EXPECT_EQ(api.request("POST", "/messages/" + id + "/forward",
                          Json{{"targets", Json::array({Json{{"chatId", bc}, {"clientId", "f-2"}}})}}, anna.accessToken)
                  .status,
              404);

    // Deleting for me hides it only from me; for everyone only the sender may.
    EXPECT_EQ(api.request("DELETE", "/messages/" + id + "?scope=me", std::nullopt, boris.accessToken).status, 200);
    EXPECT_EQ(page(boris, chat)["items"].size(), 0u);
    EXPECT_EQ(page(anna, chat)["items"].size(), 1u);
    const std::string second = send(boris, chat, "моё", "e-2").body["id"];
    EXPECT_EQ(api.request("DELETE", "/messages/" + second + "?scope=everyone", std::nullopt, anna.accessToken).status, 403);
    // The scope has no default: leaving it out is a 400, so a delete can never be wider than the
    // caller asked for.
    EXPECT_EQ(api.request("DELETE", "/messages/" + second, std::nullopt, boris.accessToken).status, 400);
    EXPECT_EQ(api.request("DELETE", "/messages/" + second + "?scope=everyone", std::nullopt, boris.accessToken).status,
              200);
    // The array is copied into a variable first. Looping directly over page(...)["items"] would
    // iterate a reference into a temporary that, before C++23, is destroyed before the loop body
    // runs.
    const Json remaining = page(anna, chat)["items"];
    for (const Json& m : remaining)
        EXPECT_NE(m["id"], second);
    // A deleted message's clientId still counts: the retry does not bring it back.
    EXPECT_EQ(send(boris, chat, "моё", "e-2").body["id"], second);
}

// Reactions are grouped by emoji: the count covers both users, while "mine" depends on who is
// asking. After boris removes his, the same entry is false for him and still true for anna.
TEST_F(MessagingTest, ReactionsCountEveryUserAndMarkTheCallersOwn)
{
    const std::string chat = directChat(anna, boris);
    const std::string id = send(anna, chat, "реакции", "r-1").body["id"];
    Reply a = api.request("POST", "/messages/" + id + "/reactions", Json{{"emoji", "👍"}}, anna.accessToken);
    ASSERT_EQ(a.status, 200);
    Reply b = api.request("POST", "/messages/" + id + "/reactions", Json{{"emoji", "👍"}}, boris.accessToken);
    ASSERT_EQ(b.body.size(), 1u);
    EXPECT_EQ(b.body[0]["count"], 2);
    EXPECT_EQ(b.body[0]["mine"], true);
    // Reacting twice counts once.
    api.request("POST", "/messages/" + id + "/reactions", Json{{"emoji", "👍"}}, boris.accessToken);
    // The emoji is part of the path here, so its UTF-8 bytes are percent-encoded. Two users
    // reacted and boris's repeat added nothing, so removing his leaves 1; had the repeat counted,
    // 2 would remain.
    Reply removed = api.request("DELETE", "/messages/" + id + "/reactions/%F0%9F%91%8D", std::nullopt, boris.accessToken);
    ASSERT_EQ(removed.status, 200);
    ASSERT_EQ(removed.body.size(), 1u);
    EXPECT_EQ(removed.body[0]["count"], 1);
    EXPECT_EQ(removed.body[0]["mine"], false);
    Json seenByAnna = page(anna, chat)["items"][0]["reactions"];
    EXPECT_EQ(seenByAnna[0]["mine"], true);
}

// Unread counts, read marks and preferences belong to one member, so most steps change something
// as boris and then check what anna sees.
TEST_F(MessagingTest, ChatListCarriesUnreadCountsLastMessageAndPreferences)
{
    const std::string chat = directChat(anna, boris);
    send(anna, chat, "раз", "u-1");
    const std::string two = send(anna, chat, "два", "u-2").body["id"];
    send(anna, chat, "три", "u-3");
    Json forBoris = chatOf(boris, chat);
    EXPECT_EQ(forBoris["unreadCount"], 3);
    EXPECT_EQ(forBoris["lastMessage"]["text"], "три");
    EXPECT_EQ(chatOf(anna, chat)["unreadCount"], 0);

    // Reading up to the second message also covers the first, so of three unread messages one is
    // left. In anna's page items[1] then lists boris as a reader and items[2] lists nobody.
    ASSERT_EQ(api.request("POST", "/chats/" + chat + "/read", Json{{"messageId", two}}, boris.accessToken).status, 200);
    EXPECT_EQ(chatOf(boris, chat)["unreadCount"], 1);
    Json items = page(anna, chat)["items"];
    EXPECT_EQ(items[1]["readBy"], Json::array({boris.userId}));
    EXPECT_EQ(items[2]["readBy"], Json::array());
    // Without a messageId the whole chat is marked as read.
    ASSERT_EQ(api.request("POST", "/chats/" + chat + "/read", Json::object(), boris.accessToken).status, 200);
    EXPECT_EQ(chatOf(boris, chat)["unreadCount"], 0);

    ASSERT_EQ(api.request("PATCH", "/chats/" + chat + "/preferences", Json{{"archived", true}}, boris.accessToken).status,
              200);
    EXPECT_TRUE(chatOf(boris, chat).is_null());
    EXPECT_TRUE(chatOf(boris, chat, true)["archivedAt"].is_string());
    EXPECT_TRUE(chatOf(anna, chat).is_object()) << "preferences are per user";
    // Both preferences change in one request. The next lookup uses the unarchived list, so it
    // finds the chat only if the archive flag was cleared as well.
    api.request("PATCH", "/chats/" + chat + "/preferences", Json{{"archived", false}, {"pinned", true}}, boris.accessToken);
    EXPECT_TRUE(chatOf(boris, chat)["pinnedAt"].is_string());
    EXPECT_EQ(api.request("PATCH", "/chats/" + chat + "/preferences", Json{{"pinned", "yes"}}, boris.accessToken).status,
              400);

    // Delete for me: the chat goes away with its history, and comes back with the next message only.
    ASSERT_EQ(api.request("DELETE", "/chats/" + chat, std::nullopt, boris.accessToken).status, 200);
    EXPECT_TRUE(chatOf(boris, chat).is_null());
    send(anna, chat, "ты тут?", "u-4");
    Json back = page(boris, chat)["items"];
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]["text"], "ты тут?");
    EXPECT_TRUE(chatOf(boris, chat).is_object());
}

// Each body has its own defect, and those with a usable clientId have different ones, so no case
// can be answered as a retry of another. The empty page at the end shows that nothing was stored.
TEST_F(MessagingTest, BadMessagesAreRefusedWithAMessage)
{
    const std::string chat = directChat(anna, boris);
    const Json cases[] = {
        Json{{"text", "без clientId"}},
        Json{{"clientId", 5}, {"text", "x"}},
        Json{{"clientId", "b-1"}, {"text", ""}},
        Json{{"clientId", "b-2"}, {"text", 12}},
        Json{{"clientId", "b-3"}, {"text", "x"}, {"type", "DROP TABLE"}},
        Json{{"clientId", "b-4"}, {"text", "x"}, {"encryption", "not an object"}},
        Json{{"clientId", "b-5"}, {"text", "x"}, {"replyToId", "missing"}},
        Json{{"clientId", "b-6"}, {"text", "x"}, {"attachment", Json{{"url", "https://x"}}}},
        Json{{"clientId", "b-7"}, {"text", std::string(10001, 'a')}},
    };
    for (const Json& body : cases) {
        Reply r = api.request("POST", "/chats/" + chat + "/messages", body, anna.accessToken);
        // The dump is cut to 80 bytes to keep failure output readable, since the last body alone
        // holds over ten thousand characters.
        EXPECT_EQ(r.status, 400) << body.dump().substr(0, 80);
        EXPECT_TRUE(r.body["message"].is_string());
    }
    EXPECT_EQ(page(boris, chat)["items"].size(), 0u);
}

// The steps build on each other: boris goes from member to admin to owner, and what he may do is
// checked at each stage.
TEST_F(MessagingTest, GroupRolesDecideWhoManagesAndTheOwnerStays)
{
    Reply created = api.request("POST", "/chats/groups",
                                Json{{"title", "  Команда  "}, {"description", "о работе"},
                                     {"memberIds", Json::array({boris.userId})}},
                                anna.accessToken);
    ASSERT_EQ(created.status, 201) << created.raw;
    const std::string group = created.body["id"];
    // Spaces around the title are trimmed. The count of 2 is the creator, who is not in memberIds,
    // plus boris.
    EXPECT_EQ(created.body["title"], "Команда");
    EXPECT_EQ(created.body["role"], "owner");
    EXPECT_EQ(created.body["memberCount"], 2);

    // A member cannot manage; an admin can.
    EXPECT_EQ(api.request("POST", "/chats/" + group + "/members", Json{{"userId", clara.userId}}, boris.accessToken).status,
              403);
    ASSERT_EQ(api.request("PATCH", "/chats/" + group + "/members/" + boris.userId + "/role", Json{{"role", "admin"}},
                          anna.accessToken)
                  .status,
              200);
    ASSERT_EQ(api.request("POST", "/chats/" + group + "/members", Json{{"userId", clara.userId}}, boris.accessToken).status,
              200);
    Reply members = api.request("GET", "/chats/" + group + "/members", std::nullopt, clara.accessToken);
    ASSERT_EQ(members.body.size(), 3u);
    // The owner comes first and the admin second. This is also the order in which they joined, so
    // the check does not tell the two orderings apart.
    EXPECT_EQ(members.body[0]["id"], anna.userId);
    EXPECT_EQ(members.body[0]["role"], "owner");
    EXPECT_EQ(members.body[1]["role"], "admin");

    // An admin can add and remove members and rename the group, but can neither remove nor demote
    // the owner, nor delete the group.
    EXPECT_EQ(api.request("DELETE", "/chats/" + group + "/members/" + anna.userId, std::nullopt, boris.accessToken).status,
              403);
    EXPECT_EQ(api.request("PATCH", "/chats/" + group + "/members/" + anna.userId + "/role", Json{{"role", "member"}},
                          boris.accessToken)
                  .status,
              403);
    EXPECT_EQ(api.request("PATCH", "/chats/" + group + "/group", Json{{"title", "Захват"}}, clara.accessToken).status, 403);
    EXPECT_EQ(api.request("DELETE", "/chats/" + group + "/group", std::nullopt, boris.accessToken).status, 403);
    ASSERT_EQ(api.request("PATCH", "/chats/" + group + "/group", Json{{"title", "Новая"}, {"description", "d"}},
                          boris.accessToken)
                  .status,
              200);
    EXPECT_EQ(chatOf(clara, group)["title"], "Новая");

    ASSERT_EQ(api.request("DELETE", "/chats/" + group + "/members/" + clara.userId, std::nullopt, boris.accessToken).status,
              200);
    EXPECT_EQ(api.request("GET", "/chats/" + group + "/messages", std::nullopt, clara.accessToken).status, 404);

    // The owner leaving hands the group to the admin.
    ASSERT_EQ(api.request("POST", "/chats/" + group + "/leave", std::nullopt, anna.accessToken).status, 200);
    EXPECT_EQ(chatOf(boris, group)["role"], "owner");
    EXPECT_TRUE(chatOf(anna, group).is_null());
    // The same request was refused with 403 while boris was an admin; it works now because he has
    // become the owner.
    ASSERT_EQ(api.request("DELETE", "/chats/" + group + "/group", std::nullopt, boris.accessToken).status, 200);
    EXPECT_EQ(api.request("GET", "/chats/" + group, std::nullopt, boris.accessToken).status, 404);

    // A title of spaces only is refused, and one unknown member id makes the whole creation fail
    // with 404.
    EXPECT_EQ(api.request("POST", "/chats/groups", Json{{"title", "   "}}, anna.accessToken).status, 400);
    EXPECT_EQ(api.request("POST", "/chats/groups", Json{{"title", "x"}, {"memberIds", Json::array({"nobody"})}},
                          anna.accessToken)
                  .status,
              404);
}

// The block works in both directions: anna, who set it, cannot write to boris either. Neither
// refused message is stored, and lifting the block makes the same chat usable again.
TEST_F(MessagingTest, ABlockedUserCanNeitherMessageNorCallTheBlocker)
{
    const std::string chat = directChat(anna, boris);
    ASSERT_EQ(api.request("POST", "/blocks/" + boris.userId, std::nullopt, anna.accessToken).status, 200);
    Reply blockedList = api.request("GET", "/blocks", std::nullopt, anna.accessToken);
    ASSERT_EQ(blockedList.body.size(), 1u);
    EXPECT_EQ(blockedList.body[0]["id"], boris.userId);
    EXPECT_EQ(blockedList.body[0]["blocked"], true);

    EXPECT_EQ(send(boris, chat, "пусти", "k-1").status, 403);
    EXPECT_EQ(api.request("POST", "/chats/" + chat + "/calls", Json{{"kind", "audio"}}, boris.accessToken).status, 403);
    EXPECT_EQ(send(anna, chat, "и я не пишу", "k-2").status, 403);
    EXPECT_EQ(page(anna, chat)["items"].size(), 0u);

    ASSERT_EQ(api.request("DELETE", "/blocks/" + boris.userId, std::nullopt, anna.accessToken).status, 200);
    EXPECT_EQ(send(boris, chat, "спасибо", "k-3").status, 201);
}

TEST_F(MessagingTest, ContactsSearchAndReports)
{
    // %40 is an encoded "@", so the query is "@BOR": the leading sign is accepted and case is
    // ignored. A single letter, below, finds nobody although a username starts with it.
    Reply search = api.request("GET", "/users/search?q=%40BOR&limit=30", std::nullopt, anna.accessToken);
    ASSERT_EQ(search.status, 200);
    ASSERT_GE(search.body.size(), 1u);
    EXPECT_EQ(search.body[0]["id"], boris.userId);
    EXPECT_EQ(api.request("GET", "/users/search?q=b", std::nullopt, anna.accessToken).body.size(), 0u);

    // A contact is one-sided: anna's list gains boris while his own stays empty.
    Reply added = api.request("POST", "/contacts/" + boris.userId, std::nullopt, anna.accessToken);
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(added.body["isContact"], true);
    Reply contacts = api.request("GET", "/contacts", std::nullopt, anna.accessToken);
    ASSERT_EQ(contacts.body.size(), 1u);
    EXPECT_EQ(contacts.body[0]["id"], boris.userId);
    EXPECT_EQ(api.request("GET", "/contacts", std::nullopt, boris.accessToken).body.size(), 0u);
    ASSERT_EQ(api.request("DELETE", "/contacts/" + boris.userId, std::nullopt, anna.accessToken).status, 200);
    EXPECT_EQ(api.request("GET", "/contacts", std::nullopt, anna.accessToken).body.size(), 0u);

    // The details may be empty, but the reason may not.
    EXPECT_EQ(api.request("POST", "/users/" + boris.userId + "/reports", Json{{"reason", "Спам"}, {"details", ""}},
                          anna.accessToken)
                  .status,
              201);
    EXPECT_EQ(api.request("POST", "/users/" + boris.userId + "/reports", Json{{"reason", ""}}, anna.accessToken).status,
              400);
    EXPECT_EQ(api.request("POST", "/users/nobody/reports", Json{{"reason", "Спам"}}, anna.accessToken).status, 404);
}

TEST_F(MessagingTest, TheBotAnswersWithAKeyboardAndItsButtons)
{
    Reply found = api.request("GET", "/users/search?q=tavelin_bot", std::nullopt, anna.accessToken);
    ASSERT_EQ(found.body.size(), 1u);
    EXPECT_EQ(found.body[0]["isBot"], true);
    // directChat reads only the userId of its second argument, so a SignedIn with empty
    // credentials can stand for the bot, which never signs in here.
    const std::string chat = directChat(anna, SignedIn{found.body[0]["id"], "", "", "", false});
    // The page is read right after this call without waiting, so the bot's reply has to be stored
    // by the time the send returns. The two items are the command and that reply.
    ASSERT_EQ(send(anna, chat, "/start", "bot-1").status, 201);
    Json items = page(anna, chat)["items"];
    ASSERT_EQ(items.size(), 2u);
    const Json& reply = items[1];
    EXPECT_EQ(reply["senderId"], found.body[0]["id"]);
    const Json& keyboard = reply["replyMarkup"]["inlineKeyboard"];
    ASSERT_TRUE(keyboard.is_array());
    bool hasUrl = false;
    std::vector<std::string> callbacks;
    for (const Json& row : keyboard)
        for (const Json& button : row) {
            if (button.contains("url"))
                hasUrl = true;
            if (button.contains("callbackData"))
                callbacks.push_back(button["callbackData"]);
        }
    EXPECT_TRUE(hasUrl);
    ASSERT_GE(callbacks.size(), 2u);

    // The connection must be authenticated and ready before a button is pressed, otherwise its
    // answer could be sent before anyone is listening.
    RealtimeClient ws(server.host(), server.port(), server.caFile());
    ws.send(Json{{"type", "authenticate"}, {"token", anna.accessToken}});
    ASSERT_TRUE(ws.waitFor("ready"));
    // Each answer sets one of these flags, the conditional choosing which variable is assigned.
    // Both must end up true, so the keyboard needs at least one button that answers with an alert
    // and one that answers without.
    bool sawAlert = false, sawPlain = false;
    for (const std::string& data : callbacks) {
        ASSERT_EQ(api.request("POST", "/messages/" + reply["id"].get<std::string>() + "/callback", Json{{"data", data}},
                              anna.accessToken)
                      .status,
                  200);
        auto answer = ws.waitFor("bot.callback_answer");
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["chatId"], chat);
        EXPECT_FALSE((*answer)["text"].get<std::string>().empty());
        ((*answer)["showAlert"] == true ? sawAlert : sawPlain) = true;
    }
    EXPECT_TRUE(sawAlert);
    EXPECT_TRUE(sawPlain);
    // The callback data must match a button of that message; any other value is a 400.
    EXPECT_EQ(api.request("POST", "/messages/" + reply["id"].get<std::string>() + "/callback", Json{{"data", "forged"}},
                          anna.accessToken)
                  .status,
              400);
    // Chats with a bot are not encrypted.
    EXPECT_EQ(api.request("GET", "/e2ee/chats/" + chat + "/devices", std::nullopt, anna.accessToken).body["eligible"],
              false);
}

}  // namespace
}  // namespace tavelin::devserver_test
