// The messenger store against a scripted service on TLS: page merges racing realtime events,
// the offline cache across restarts, drafts and the chat preferences.
#include "state/app_state.h"
#include "state/background_task.h"
#include "state/store_fixtures.h"
#include "state/store_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <QCoro/QCoroTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Both frame builders below end here, so every scripted event reaches StoreTestAccess::frame as
// serialized JSON text, not as a ready-made object.
QString frameOf(const Json& event) {
    return QString::fromStdString(event.dump());
}

QString createdFrame(const ChatMessage& m) {
    Json event = Json::object();
    event["type"] = "message.created";
    event["message"] = m.toJson();
    return frameOf(event);
}

QString deletedFrame(const QString& chatId, const QString& messageId) {
    Json event = Json::object();
    event["type"] = "message.deleted";
    event["chatId"] = chatId.toStdString();
    event["messageId"] = messageId.toStdString();
    return frameOf(event);
}

// A null list gives an empty result, so tests can poll a chat that has no list yet. Order and
// repeats are kept, which lets callers check the position of a message with equality and a double
// entry with count().
QStringList idsOf(const MessageList* list) {
    QStringList ids;
    if (list) {
        for (const MessagePtr& m : *list)
            ids << m->id;
    }
    return ids;
}

// Equal times pass: the check only fails when a message is strictly earlier than the one before
// it.
bool sortedByTime(const MessageList& list) {
    return std::is_sorted(list.begin(), list.end(), [](const MessagePtr& a, const MessagePtr& b) {
        return a->createdAt < b->createdAt;
    });
}

// Each test gets its own folder, service and backing store, with one signed-in AppState on top. A
// restart is played by calling makeState() again: the new state shares the backing store and the
// preferences file with the old one, but nothing in memory. Tests settle the old state first where
// its background work could still touch those shared places.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        backing = std::make_shared<MemorySecureStore>();
        // These members are static and so outlive a single test. Without the reset, write counts
        // and the fail or hold switches would carry over from the test that ran before in the same
        // process.
        SharedSecureStore::writes = 0;
        SharedSecureStore::failWrites = false;
        SharedSecureStore::holdWrites = false;
        SharedSecureStore::heldWrites = 0;
        state = makeState();
    }

    void TearDown() override { settle(*state); }

    // Builds a state signed in as u-a over whatever the backing store and the preferences file
    // hold at that moment. It loads neither the cache nor the drafts; a test that wants them calls
    // loadCache or initializeMessenger itself.
    std::unique_ptr<AppState> makeState() {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(service.server.baseUrl());
        options.extraCaFile = service.server.caFile();
        // The state owns this wrapper, while the entries live in the shared backing store. That is
        // why they are still there for the next state after this one is gone.
        options.secureStore = std::make_unique<SharedSecureStore>(backing);
        // The path is computed now and captured by value, so the callback does not depend on the
        // fixture when it is called later.
        options.openPreferences = [path = preferencesPath()] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        auto made = std::make_unique<AppState>(std::move(options));
        finish(made->initialize()); // opens the preference store; no saved session
        StoreTestAccess::signIn(*made, QStringLiteral("u-a"), QStringLiteral("token-a"));
        return made;
    }

    // Lets background saves and reloads end and closes the channel, so nothing outlives the test.
    void settle(AppState& s) {
        // The disconnect goes first; the wait below then also covers a channel that was still
        // being opened when the disconnect was asked for.
        finish(StoreTestAccess::disconnect(s));
        waitUntil([&] {
            return !StoreTestAccess::cacheWriteRunning(s) && !StoreTestAccess::chatsReloadRunning(s) &&
                   !StoreTestAccess::realtimeOpening(s);
        });
    }

    QString preferencesPath() const { return dir.filePath(QStringLiteral("preferences.ini")); }

    // Reads the backing store itself rather than going through a state, so it shows what was
    // really stored, whichever state wrote it. The result is nullopt when there is no entry.
    std::optional<QString> secure(const QString& key) { return finish(backing->read(key)); }

    // Looks up the entry of the user now signed in to the fixture's state, since the cache key
    // contains the user id. After signing in as u-c it therefore reads u-c's cache, not u-a's.
    // With no entry it returns a null Json instead of failing to parse.
    Json cachedJson() {
        const auto text = secure(StoreTestAccess::cacheKey(*state));
        return text ? Json::parse(text->toStdString()) : Json();
    }

    // Members are destroyed in reverse order, so state goes first, while the store, the service
    // and the folder it works with still exist. Keep state last when adding members.
    QTemporaryDir dir;
    ChatService service;
    std::shared_ptr<MemorySecureStore> backing;
    std::unique_ptr<AppState> state;
};

// --- Page merges ---

TEST_F(Store, MessageArrivingWhileThePageLoadsIsStoredOnce) {
    service.addMessages(QStringLiteral("c1"), QStringLiteral("u-b"), 60);
    std::vector<QString> published;
    QObject::connect(state.get(), &AppState::incomingMessages,
                     [&](const ChatMessage& m) { published.push_back(m.id); });

    // With holdPages set, the service parks page answers in held until release(). Waiting for held
    // to reach 1 proves that the request has arrived, so the event below really falls inside the
    // load.
    service.holdPages = true;
    QCoro::Task<> load = state->loadMessages(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return service.held.size() == 1; }));

    // B's message reaches the service and the channel before the page answer leaves, so the
    // page carries it too.
    const ChatMessage fresh = message(QStringLiteral("c1"), QStringLiteral("u-b"), 100);
    service.messages[QStringLiteral("c1")].push_back(fresh);
    StoreTestAccess::frame(*state, createdFrame(fresh));
    ASSERT_TRUE(waitUntil([&] { return idsOf(state->messagesOf(QStringLiteral("c1"))).contains(fresh.id); }));

    service.release();
    finish(std::move(load));

    const MessageList* list = state->messagesOf(QStringLiteral("c1"));
    ASSERT_NE(list, nullptr);
    // The message came by two ways, event and page, and must be merged into one entry.
    EXPECT_EQ(idsOf(list).count(fresh.id), 1);
    // The service now has 61 messages, and the newest 50 are 11..59 plus the fresh one. A size of
    // 51 would mean that the copy from the event was kept beside the copy from the page.
    EXPECT_EQ(list->size(), 50u);
    EXPECT_TRUE(sortedByTime(*list));
    // One notice, caused by the event. The 49 other messages of the page, and the page's copy of
    // the fresh one, are history and must not be announced as incoming.
    EXPECT_EQ(published, std::vector<QString>{fresh.id});
    EXPECT_TRUE(state->hasOlder().value(QStringLiteral("c1")));
}

TEST_F(Store, PlainLoadAfterPagingBackKeepsOnlyTheNewestPageAndUnsentMessages) {
    const QString c1 = QStringLiteral("c1");
    service.addMessages(c1, QStringLiteral("u-b"), 170);
    // The service does not know this message, so no page can bring it back if a load drops it. Its
    // time, 500, is later than all 170 service messages, which puts it at the end of the list.
    const ChatMessage unsent = message(c1, QStringLiteral("u-a"), 500, DeliveryState::failed);
    StoreTestAccess::upsert(*state, unsent);

    finish(state->loadMessages(c1));
    // The 50 newest messages plus the unsent one. Each older load then adds 50 more: 70..119 makes
    // 101, and 20..69 makes 151.
    EXPECT_EQ(state->messagesOf(c1)->size(), 51u);
    finish(state->loadMessages(c1, true));
    EXPECT_EQ(state->messagesOf(c1)->size(), 101u);
    finish(state->loadMessages(c1, true));
    EXPECT_EQ(state->messagesOf(c1)->size(), 151u);
    // The third page is asked for from the oldest message held by then, number 70. Messages are
    // one second apart from 10:00:00, so 70 seconds gives 10:01:10, with the colons
    // percent-encoded in the query.
    EXPECT_TRUE(service.server.requests().back().path.contains("before=2026-03-01T10%3A01%3A10.000Z"))
        << service.server.requests().back().path.constData();

    // A plain load replaces the sent part of the list instead of adding to it, so 20..119 go away
    // again and 50 + 1 messages remain.
    finish(state->loadMessages(c1));
    const MessageList* list = state->messagesOf(c1);
    ASSERT_EQ(list->size(), 51u);
    EXPECT_TRUE(sortedByTime(*list));
    EXPECT_EQ(list->front()->createdAt, at(120)); // the newest 50 are 120..169
    // Index 49 is the last message of the page; index 50 is the unsent one checked next.
    EXPECT_EQ((*list)[49]->createdAt, at(169));
    EXPECT_EQ(list->back()->id, unsent.id);
}

TEST_F(Store, MessageDeletedWhileThePageLoadsDoesNotComeBack) {
    const QString c1 = QStringLiteral("c1");
    service.addMessages(c1, QStringLiteral("u-b"), 60);
    finish(state->loadMessages(c1));
    // The newest message, so it is sure to be part of the page that is loaded again below.
    const QString victim = state->messagesOf(c1)->back()->id;

    service.holdPages = true;
    QCoro::Task<> load = state->loadMessages(c1);
    ASSERT_TRUE(waitUntil([&] { return service.held.size() == 1; }));
    // Only the store hears of the deletion. The service's own list still contains the victim, so
    // the held answer carries it and the merge has to leave it out.
    StoreTestAccess::frame(*state, deletedFrame(c1, victim));
    // Checked without waiting: a deletion takes effect within the call that delivers the frame,
    // whereas the tests wait for a created message to appear.
    EXPECT_FALSE(idsOf(state->messagesOf(c1)).contains(victim));
    service.release();
    finish(std::move(load));

    EXPECT_FALSE(idsOf(state->messagesOf(c1)).contains(victim));
    // The page has 50 entries and loses the victim. The gap is not filled from the older messages.
    EXPECT_EQ(state->messagesOf(c1)->size(), 49u);
}

TEST_F(Store, EventForAMessageThatCameInAPageReplacesItInsteadOfRepeatingIt) {
    const QString c1 = QStringLiteral("c1");
    // The chat has been seen by events before the page arrives.
    StoreTestAccess::upsert(*state, message(c1, QStringLiteral("u-b"), 1));
    // Five messages numbered from 10, so the page holds 10..14. Message 1 was sent and is not in
    // the page, so the load drops it and 5 remain, not 6.
    service.addMessages(c1, QStringLiteral("u-b"), 5, 10);
    finish(state->loadMessages(c1));
    ASSERT_EQ(state->messagesOf(c1)->size(), 5u);

    // The service sends an event for a message of that page, and one for a message of the page
    // sent again under its client id only (a relayed copy).
    ChatMessage known = message(c1, QStringLiteral("u-b"), 12);
    known.text = QStringLiteral("исправлено");
    StoreTestAccess::frame(*state, createdFrame(known));
    // Number 13 is already in the page, but the id is changed on the next line. The client id is
    // then all that ties the two copies together.
    ChatMessage byClientId = message(c1, QStringLiteral("u-b"), 13);
    byClientId.id = QStringLiteral("m-relayed-13");
    StoreTestAccess::frame(*state, createdFrame(byClientId));
    ASSERT_TRUE(waitUntil([&] { return idsOf(state->messagesOf(c1)).contains(byClientId.id); }));

    const MessageList* list = state->messagesOf(c1);
    ASSERT_NE(list, nullptr);
    // Still five entries in the old order: both events replaced a message where it stood. The
    // relayed copy also brings its new id, so m-u-b-13 is gone.
    EXPECT_EQ(idsOf(list), (QStringList{QStringLiteral("m-u-b-10"), QStringLiteral("m-u-b-11"),
                                        QStringLiteral("m-u-b-12"), QStringLiteral("m-relayed-13"),
                                        QStringLiteral("m-u-b-14")}));
    EXPECT_EQ((*list)[2]->text, QStringLiteral("исправлено"));
}

TEST_F(Store, PageAnsweredAfterTheUserChangedIsDropped) {
    service.addMessages(QStringLiteral("c1"), QStringLiteral("u-b"), 10);
    service.holdPages = true;
    QCoro::Task<> load = state->loadMessages(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return service.held.size() == 1; }));
    // The user changes while the answer is parked, so the page was requested for u-a but would
    // arrive in the store of u-c.
    StoreTestAccess::signIn(*state, QStringLiteral("u-c"), QStringLiteral("token-c"));
    service.release();
    finish(std::move(load));
    // Null, not an empty list: the late page must not even create an entry for the chat.
    EXPECT_EQ(state->messagesOf(QStringLiteral("c1")), nullptr);
}

TEST_F(Store, OlderLoadOfAnEmptyChatLoadsTheNewestPage) {
    service.addMessages(QStringLiteral("c1"), QStringLiteral("u-b"), 30);
    // Asking for older messages needs an oldest one to start from. With nothing loaded there is
    // none, so the request goes out without "before" and brings the newest page.
    finish(state->loadMessages(QStringLiteral("c1"), true));
    EXPECT_EQ(state->messagesOf(QStringLiteral("c1"))->size(), 30u);
    // The fallback value true in the next check is deliberate: it fails both when the flag is true
    // and when the load left no entry for the chat at all.
    EXPECT_FALSE(service.server.requests().back().path.contains("before="));
    // The whole history fitted: the cursor was null.
    EXPECT_FALSE(state->hasOlder().value(QStringLiteral("c1"), true));
}

TEST_F(Store, MalformedPageFailsAndChangesNothing) {
    const QString c1 = QStringLiteral("c1");
    // One good message and one without its sender id, which cannot be decoded.
    Json bad = message(c1, QStringLiteral("u-b"), 50).toJson();
    bad.erase("senderId");
    // The handler refers to c1 and bad by reference, so both are declared before the service and
    // outlive it.
    ScriptedService broken([&](const ScriptedRequest& request) {
        Json answer = Json::object();
        answer["items"] = Json::array();
        // The good message stands before the bad one. A store that applied messages while decoding
        // would already have taken in number 49 when the failure came.
        answer["items"].push_back(message(c1, QStringLiteral("u-b"), 49).toJson());
        answer["items"].push_back(bad);
        answer["nextCursor"] = nullptr;
        ScriptedService::respond(request, 200, QByteArray::fromStdString(answer.dump()));
    });
    ASSERT_TRUE(broken.start());
    AppStateOptions options;
    options.apiBaseUrl = QUrl(broken.baseUrl());
    options.extraCaFile = broken.caFile();
    AppState local(std::move(options));
    StoreTestAccess::signIn(local, QStringLiteral("u-a"), QStringLiteral("token-a"));
    StoreTestAccess::upsert(local, message(c1, QStringLiteral("u-b"), 1));

    EXPECT_ANY_THROW(finish(local.loadMessages(c1)));
    // The list is exactly as before the load: message 1 is still there and number 49 was not
    // added, so a page is taken as a whole or not at all.
    EXPECT_EQ(idsOf(local.messagesOf(c1)), QStringList{QStringLiteral("m-u-b-1")});
    // The answer did carry a cursor, but a failed page must not record whether older messages
    // exist.
    EXPECT_FALSE(local.hasOlder().contains(c1));
}

// --- Offline cache ---

TEST_F(Store, CacheKeepsTheNewestHundredAndEveryOlderUnsentMessage) {
    struct Case {
        const char* name;
        int count;
        std::vector<int> failed;
        size_t cached;
    };
    // The expected size is the newest 100 plus the failed messages older than those. With 130
    // messages the older ones are 0..29, so 29 is the last index that counts extra: 100 + 3 = 103.
    // Index 120 is already within the newest 100 and adds nothing.
    const Case cases[] = {
        {"130 with three failed among the oldest 30", 130, {3, 10, 29}, 103},
        {"130 all sent", 130, {}, 100},
        {"failed among the newest count once", 130, {120}, 100},
        {"80 all kept", 80, {1}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the chat id. The cases share one state, and a chat of their own
        // keeps their messages apart.
        const QString chatId = QString::fromUtf8(c.name);
        for (int i = 0; i < c.count; ++i) {
            const bool failed = std::find(c.failed.begin(), c.failed.end(), i) != c.failed.end();
            StoreTestAccess::upsert(*state, message(chatId, QStringLiteral("u-b"), i,
                                                    failed ? DeliveryState::failed : DeliveryState::sent));
        }
        finish(StoreTestAccess::saveCache(*state));
        const Json cached = cachedJson()["messages"][chatId.toStdString()];
        EXPECT_EQ(cached.size(), c.cached);
        size_t failedKept = 0;
        for (const Json& m : cached)
            failedKept += m["delivery"] == "failed" ? 1 : 0;
        // No failed message may be lost, whether it falls within the newest 100 or before them.
        EXPECT_EQ(failedKept, c.failed.size());
    }
    EXPECT_EQ(cachedJson().begin().key(), "chats"); // keys in their fixed order
}

TEST_F(Store, RestartShowsCachedChatsAtOnceAndTurnsInterruptedSendsIntoFailed) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна")),
                     chat(QStringLiteral("c2"), QStringLiteral("Борис"))};
    finish(state->loadChats());
    // A message still being sent when the state is saved. The new state has no send running for
    // it, so it must not go on showing as sending.
    StoreTestAccess::upsert(*state,
                            message(QStringLiteral("c1"), QStringLiteral("u-a"), 7, DeliveryState::sending));
    finish(StoreTestAccess::saveCache(*state));
    settle(*state);

    auto restarted = makeState();
    // Keeps the chat answers back, so whatever the restarted state shows until the release can
    // only come from the cache.
    service.holdChats = true;
    size_t chatsAtFirstNotice = 0;
    bool noticed = false;
    // Records the list size at the first notice only. If listeners were told before the cached
    // chats were in place, the size would be 0 here even though a later notice showed both.
    restarted->addListener([&] {
        if (!noticed)
            chatsAtFirstNotice = restarted->chats().size();
        noticed = true;
    });
    QCoro::Task<> start = restarted->initializeMessenger();
    ASSERT_TRUE(waitUntil([&] { return noticed; }));
    EXPECT_TRUE(restarted->syncing()); // the service has not answered yet
    EXPECT_EQ(chatsAtFirstNotice, 2u);
    // The cached messages follow the chat lists, still before the service answers.
    ASSERT_TRUE(waitUntil([&] {
        const MessageList* list = restarted->messagesOf(QStringLiteral("c1"));
        return list && !list->empty();
    }));
    EXPECT_TRUE(restarted->syncing());
    EXPECT_EQ(restarted->messagesOf(QStringLiteral("c1"))->front()->delivery, DeliveryState::failed);

    // Taken while the answers are still held, so a save made at the end of the start would show up
    // as a difference.
    const int writesBefore = SharedSecureStore::writes;
    // The switch goes off before the release, so chat requests made after it are answered directly
    // instead of being parked again.
    service.holdChats = false;
    service.release();
    finish(std::move(start));
    EXPECT_FALSE(restarted->syncing());
    EXPECT_EQ(restarted->lastError(), std::nullopt);
    // The lists came back as cached: the start-up save finds the state the cache stands for
    // and writes nothing; the interrupted send still reads back as failed.
    EXPECT_EQ(SharedSecureStore::writes, writesBefore);
    settle(*restarted);
    // A third state reads the entry from the store, which shows what was saved and not just what
    // the second state had in memory.
    auto again = makeState();
    finish(StoreTestAccess::loadCache(*again));
    ASSERT_NE(again->messagesOf(QStringLiteral("c1")), nullptr);
    EXPECT_EQ(again->messagesOf(QStringLiteral("c1"))->front()->delivery, DeliveryState::failed);
    settle(*again);
}

TEST_F(Store, SnapshotReadAheadStandsOnlyWhileNothingSavedOrDeletedTheEntry) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна")),
                     chat(QStringLiteral("c2"), QStringLiteral("Борис"))};
    finish(state->loadChats());
    StoreTestAccess::upsert(*state, message(QStringLiteral("c1"), QStringLiteral("u-b"), 1));
    finish(StoreTestAccess::saveCache(*state));
    settle(*state);

    // Read (and decoded) ahead, then loaded: the same state as a plain load.
    auto ahead = makeState();
    // Starts the read before the load asks for it. The sections below change the stored entry
    // between these two steps to see whether the early snapshot is still used.
    StoreTestAccess::readCacheAhead(*ahead);
    finish(StoreTestAccess::loadCache(*ahead));
    EXPECT_EQ(ahead->chats().size(), 2u);
    EXPECT_EQ(idsOf(ahead->messagesOf(QStringLiteral("c1"))), QStringList{QStringLiteral("m-u-b-1")});
    settle(*ahead);

    // Saved over after it was read ahead: the newer entry is the one loaded.
    auto saving = makeState();
    StoreTestAccess::readCacheAhead(*saving);
    // This state never loaded the cache, so its save replaces the whole entry with one message and
    // no chats. Finding chats or message 1 afterwards would mean that the stale snapshot was used.
    StoreTestAccess::upsert(*saving, message(QStringLiteral("c1"), QStringLiteral("u-b"), 2));
    finish(StoreTestAccess::saveCache(*saving));
    finish(StoreTestAccess::loadCache(*saving));
    EXPECT_TRUE(saving->chats().empty());
    EXPECT_EQ(idsOf(saving->messagesOf(QStringLiteral("c1"))), QStringList{QStringLiteral("m-u-b-2")});
    settle(*saving);

    // Deleted after it was read ahead: nothing comes back.
    auto clearing = makeState();
    StoreTestAccess::readCacheAhead(*clearing);
    // Clearing must discard the snapshot already in memory as well as the stored entry; otherwise
    // the load below would bring the deleted data back.
    finish(clearing->clearOfflineCache());
    finish(StoreTestAccess::loadCache(*clearing));
    EXPECT_TRUE(clearing->chats().empty());
    EXPECT_EQ(clearing->messagesOf(QStringLiteral("c1")), nullptr);
    settle(*clearing);

    // Read ahead for nothing (a start that stopped before the messenger): dropped quietly.
    auto unused = makeState();
    StoreTestAccess::readCacheAhead(*unused);
    finish(StoreTestAccess::dropCacheReadAhead(*unused));
    finish(StoreTestAccess::loadCache(*unused)); // reads the entry itself
    EXPECT_EQ(unused->chats().size(), 0u) << "the entry was deleted above";
    settle(*unused);
}

TEST_F(Store, UndecodableCacheIsDeletedKeepingWhatWasRead) {
    // A chat that decodes properly, so the cases can tell "nothing was read" from "reading stopped
    // later".
    const std::string goodChat = chat(QStringLiteral("c1"), QStringLiteral("Анна")).toJson().dump();
    struct Case {
        const char* name;
        std::string text;
        size_t chatsKept;
    };
    // The chats are read before the archived chats and the messages. In the last two cases the
    // failure therefore comes after one good chat, which stays; in the first two nothing usable
    // was read.
    const Case cases[] = {
        {"not JSON", "{\"chats\":[", 0},
        {"an array", "[1,2]", 0},
        {"a bad archived chat after good chats",
         "{\"chats\":[" + goodChat + "],\"archivedChats\":[{\"id\":1}]}", 1},
        {"messages of the wrong kind", "{\"chats\":[" + goodChat + "],\"messages\":{\"c1\":7}}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = makeState();
        const QString key = StoreTestAccess::cacheKey(*fresh);
        // Written straight to the backing store, since a save by the state itself would not
        // produce such text.
        finish(backing->write(key, QString::fromStdString(c.text)));
        finish(StoreTestAccess::loadCache(*fresh));
        // The broken entry has to go, so that the next start does not stumble over it again. The
        // load itself ends normally; an exception from it would fail the test.
        EXPECT_EQ(secure(key), std::nullopt);
        EXPECT_EQ(fresh->chats().size(), c.chatsKept);
    }
}

TEST_F(Store, CacheInThePreferenceStoreMovesToTheSecureStore) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна"))};
    finish(state->loadChats());
    finish(StoreTestAccess::saveCache(*state));
    const QString key = StoreTestAccess::cacheKey(*state);
    const QString text = *secure(key);
    // The saved text is taken out of the secure store and put into the preference file, which
    // gives the layout that the load has to migrate. The block below closes its QSettings at the
    // end, so the value is on disk before the next state opens the file.
    finish(backing->remove(key));
    {
        QSettings old(preferencesPath(), QSettings::IniFormat);
        old.setValue(key, text);
    }
    settle(*state);

    auto restarted = makeState();
    finish(StoreTestAccess::loadCache(*restarted));
    EXPECT_EQ(restarted->chats().size(), 1u);
    // The text is moved unchanged, and the check after it makes sure that no copy stays in the
    // preference file.
    EXPECT_EQ(secure(key), text);
    EXPECT_FALSE(restarted->preferences()->contains(key));
}

TEST_F(Store, BurstOfSavesWritesTheLatestStateOnce) {
    // 200 changes, each with its own save request. The requests have to collapse into one write
    // instead of queueing 200.
    for (int i = 0; i < 200; ++i) {
        StoreTestAccess::upsert(*state, message(QStringLiteral("c1"), QStringLiteral("u-b"), i));
        StoreTestAccess::saveCacheInBackground(*state);
    }
    ASSERT_TRUE(waitUntil([&] { return !StoreTestAccess::cacheWriteRunning(*state); }));
    // The running write took its snapshot after the whole burst; the one queued behind it
    // would write the same text again and is skipped.
    EXPECT_EQ(SharedSecureStore::writes, 1);
    const Json cached = cachedJson()["messages"]["c1"];
    // The cache limit applies here too: of 0..199 the newest 100 are kept, 100..199.
    ASSERT_EQ(cached.size(), 100u);
    EXPECT_EQ(cached.back()["id"], "m-u-b-199");
}

TEST_F(Store, SaveOfTheStateTheStoreAlreadyHoldsWritesNothing) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна")),
                     chat(QStringLiteral("c2"), QStringLiteral("Борис"))};
    finish(state->loadChats());
    for (int i = 0; i < 5; ++i) {
        StoreTestAccess::upsert(*state, message(QStringLiteral("c1"), QStringLiteral("u-b"), i));
        StoreTestAccess::upsert(*state, message(QStringLiteral("c2"), QStringLiteral("u-c"), i));
        // c3 is not in the chat list, so the comparison of states also covers messages of a chat
        // without a record.
        StoreTestAccess::upsert(*state, message(QStringLiteral("c3"), QStringLiteral("u-d"), i));
    }
    finish(StoreTestAccess::saveCache(*state));
    finish(StoreTestAccess::saveCache(*state));
    // The second save finds the same state as the first and does not touch the store.
    EXPECT_EQ(SharedSecureStore::writes, 1);
    settle(*state);

    // A start whose snapshot is still current (same chats and messages) leaves the store alone.
    auto restarted = makeState();
    // Loading also tells the new state what the store holds. That is how the save right after it
    // can see that nothing has changed, although this state has not written anything yet.
    finish(StoreTestAccess::loadCache(*restarted));
    finish(StoreTestAccess::saveCache(*restarted));
    EXPECT_EQ(SharedSecureStore::writes, 1);

    // A single new message is enough to make the state differ, so exactly one more write follows.
    StoreTestAccess::upsert(*restarted, message(QStringLiteral("c2"), QStringLiteral("u-c"), 9));
    finish(StoreTestAccess::saveCache(*restarted));
    EXPECT_EQ(SharedSecureStore::writes, 2);
    EXPECT_EQ(cachedJson()["messages"]["c2"].back()["id"], "m-u-c-9");

    // Once the entry is gone, or a write failed, the same state is written again.
    finish(restarted->clearOfflineCache());
    // Clearing deletes the entry but not the chats and messages in memory. The state is the same
    // as before, yet it has to be written because the store no longer holds it.
    finish(StoreTestAccess::saveCache(*restarted));
    EXPECT_EQ(SharedSecureStore::writes, 3);
    EXPECT_TRUE(secure(StoreTestAccess::cacheKey(*restarted)).has_value());
    StoreTestAccess::upsert(*restarted, message(QStringLiteral("c2"), QStringLiteral("u-c"), 10));
    SharedSecureStore::failWrites = true;
    EXPECT_THROW(finish(StoreTestAccess::saveCache(*restarted)), SecureStoreError);
    SharedSecureStore::failWrites = false;
    // The state is the one that just failed to be written. If the failed text had been remembered
    // as stored, this save would be skipped and message 10 would be missing from the cache.
    finish(StoreTestAccess::saveCache(*restarted));
    // Up from 3 by two: the attempt that failed is counted as well as the one that succeeded.
    EXPECT_EQ(SharedSecureStore::writes, 5);
    EXPECT_EQ(cachedJson()["messages"]["c2"].back()["id"], "m-u-c-10");
    settle(*restarted);
}

TEST_F(Store, FailedCacheWriteRaisesAndLeavesThePreviousCacheReadable) {
    StoreTestAccess::upsert(*state, message(QStringLiteral("c1"), QStringLiteral("u-b"), 1));
    finish(StoreTestAccess::saveCache(*state));
    StoreTestAccess::upsert(*state, message(QStringLiteral("c1"), QStringLiteral("u-b"), 2));
    SharedSecureStore::failWrites = true;
    EXPECT_THROW(finish(StoreTestAccess::saveCache(*state)), SecureStoreError);
    SharedSecureStore::failWrites = false;

    auto restarted = makeState();
    finish(StoreTestAccess::loadCache(*restarted));
    // Message 2 existed only in memory when the write failed, so a restart goes back to the last
    // good save with message 1.
    EXPECT_EQ(idsOf(restarted->messagesOf(QStringLiteral("c1"))), QStringList{QStringLiteral("m-u-b-1")});
    EXPECT_TRUE(secure(StoreTestAccess::cacheKey(*state)).has_value());
}

TEST_F(Store, StartWithAFailingLoadKeepsTheErrorAndStillConnects) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна"))};
    // One of the start-up loads fails. The start has to end without throwing, keep the service's
    // error text and still bring in the chats.
    service.failContacts = true;
    finish(state->initializeMessenger());
    EXPECT_EQ(state->lastError(), QStringLiteral("Контакты недоступны"));
    EXPECT_FALSE(state->syncing());
    EXPECT_EQ(state->chats().size(), 1u);
    // The channel may still be opening when the start returns, hence the wait. One upgrade means
    // that the failed load neither prevented the connection nor caused a second one.
    EXPECT_TRUE(waitUntil([&] { return service.server.upgradesSeen() == 1; }));
}

TEST_F(Store, SignOutEmptiesTheStoreAndDeletesTheCache) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна"))};
    service.addMessages(QStringLiteral("c1"), QStringLiteral("u-b"), 3);
    finish(state->loadChats());
    finish(state->loadMessages(QStringLiteral("c1")));
    const QString key = StoreTestAccess::cacheKey(*state);
    // The test never saves by itself: the loads above have to have filled the cache. Without this
    // check, the one for a missing entry after the sign-out could pass without anything having
    // been deleted.
    ASSERT_TRUE(secure(key).has_value());
    StoreTestAccess::keepAttachment(*state, QStringLiteral("https://files/1"), QByteArray("расшифровано"));

    finish(state->logout());
    EXPECT_TRUE(state->chats().empty());
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_EQ(secure(key), std::nullopt);
    EXPECT_TRUE(state->attachmentBytes().isEmpty()); // decrypted files do not outlive the session
}

// --- Sign-out while work is in flight ---

// A store write held open while the sign-out starts: the sign-out waits for it, then deletes
// what it wrote, so neither the old account's snapshot nor its draft outlives it.
TEST_F(Store, WritesUnderWayWhenTheSignOutStartsAreDeletedAfterThem) {
    // Each case starts one kind of write and names the entry it would leave behind if the sign-out
    // did not wait for it.
    struct Case {
        const char* name;
        std::function<void(AppState&)> start;
        QString key; // the secure-store entry the held write fills
    };
    const Case cases[] = {
        {"offline cache", [](AppState& s) { StoreTestAccess::saveCacheInBackground(s); },
         QStringLiteral("messenger.cache.u-a")},
        {"draft",
         [](AppState& s) {
             startInBackground(s.saveDraft(QStringLiteral("c1"), QStringLiteral("недописанное")));
         },
         QStringLiteral("messenger.draft.u-a.c1")},
    };
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна"))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old state is settled before its store is swapped. Each case then starts from an
        // empty store, so an entry found at the end can only come from its own write.
        settle(*state);
        backing = std::make_shared<MemorySecureStore>();
        state = makeState();
        finish(state->loadChats());
        // The service is shared by the cases, so its logout count is compared with the value
        // before this case instead of with zero.
        const int logoutsBefore = service.server.countOf("/api/v1/auth/logout");

        SharedSecureStore::holdWrites = true;
        c.start(*state);
        // The write must have reached the store and be parked there before the sign-out begins;
        // otherwise the two would not overlap.
        ASSERT_TRUE(waitUntil([] { return SharedSecureStore::heldWrites == 1; }));
        QCoro::Task<> signingOut = state->logout();
        // Let a sign-out that does not wait run to its end before the write goes on.
        waitUntil([&] { return service.server.countOf("/api/v1/auth/logout") > logoutsBefore; });
        // Neither wait is asserted. A sign-out that rightly waits for the write is not ready yet,
        // so running out of time here is a normal result.
        waitUntil([&] { return signingOut.isReady(); }, 500);
        // Has to come before the finish below: the sign-out is waiting for this write, so
        // finishing it with the hold still on would never end.
        SharedSecureStore::holdWrites = false;
        finish(std::move(signingOut));
        ASSERT_TRUE(waitUntil([] { return SharedSecureStore::heldWrites == 0; })); // the write has landed
        settle(*state);

        EXPECT_EQ(secure(c.key), std::nullopt);
        EXPECT_EQ(state->sessionState(), AppState::SessionState::SignedOut);
    }
}

namespace {

// Decryptions that wait while the gate is closed, so a test can hold them across a sign-out.
struct DecryptionGate {
    bool closed = true;
    // Goes up when a decryption arrives and down when it gets through, so tests can wait both for
    // work to be parked and for all of it to have drained.
    int waiting = 0;
};

// The gate and the message are taken by value because the coroutine can outlive the sign-out and
// the call that started it. A QCoro task runs at once up to its first wait, so waiting has already
// gone up when the call returns.
QCoro::Task<ChatMessage> throughGate(std::shared_ptr<DecryptionGate> gate, ChatMessage message) {
    ++gate->waiting;
    while (gate->closed)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    --gate->waiting;
    co_return message;
}

} // namespace

// Work of account A held open while A signs out and B signs in: when it finishes, nothing of
// A reaches B's store, B's screens or B's cache.
TEST_F(Store, WorkFinishingAfterASignOutAndTheNextSignInLeavesNothingOfTheOldAccount) {
    const QString c1 = QStringLiteral("c1");
    struct Case {
        const char* name;
        // Starts A's work and returns once it waits; the task is the work when it is awaitable.
        std::function<std::optional<QCoro::Task<>>(AppState&, ChatService&, DecryptionGate&)> start;
    };
    const Case cases[] = {
        {"page decryption",
         [c1](AppState& s, ChatService&, DecryptionGate& gate) -> std::optional<QCoro::Task<>> {
             QCoro::Task<> load = s.loadMessages(c1);
             // The page has five messages and all five decryptions wait together, so the whole
             // page is parked before the sign-out. EXPECT is used because ASSERT returns without a
             // value and does not compile in a lambda that returns one.
             EXPECT_TRUE(waitUntil([&] { return gate.waiting == 5; }));
             return load;
         }},
        {"realtime message",
         [c1](AppState& s, ChatService&, DecryptionGate& gate) -> std::optional<QCoro::Task<>> {
             StoreTestAccess::frame(s, createdFrame(message(c1, QStringLiteral("u-b"), 40)));
             EXPECT_TRUE(waitUntil([&] { return gate.waiting == 1; }));
             // An event frame gives no task to await; the wait for an idle state further down
             // covers this case.
             return std::nullopt;
         }},
        {"send",
         [c1](AppState& s, ChatService& chats, DecryptionGate&) -> std::optional<QCoro::Task<>> {
             // This case is held at the service rather than at the gate: the request has left
             // under A's session, and its answer comes after B has signed in.
             chats.holdSends = true;
             QCoro::Task<> send = s.sendText(c1, QStringLiteral("ещё от А"));
             EXPECT_TRUE(waitUntil([&] { return chats.held.size() == 1; }));
             return send;
         }},
    };
    service.chats = {chat(c1, QStringLiteral("Анна"))};
    service.addMessages(c1, QStringLiteral("u-b"), 5);
    int published = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle(*state);
        backing = std::make_shared<MemorySecureStore>();
        state = makeState();
        auto gate = std::make_shared<DecryptionGate>();
        // Set on the new state before the work starts, so that the page and the event both go
        // through this case's gate. The lambda shares ownership of the gate with any decryption
        // still waiting.
        MessageCrypto crypto;
        crypto.decryptMessage = [gate](ChatMessage m) { return throughGate(gate, std::move(m)); };
        state->setMessageCrypto(crypto);
        published = 0;
        QObject::connect(state.get(), &AppState::incomingMessages, [&published](const ChatMessage&) { ++published; });

        std::optional<QCoro::Task<>> work = c.start(*state, service, *gate);
        // The order matters: A signs out and B signs in while the work is still parked, and only
        // then are the gate and the service opened. Opened earlier, the work would simply finish
        // under A.
        finish(state->logout());
        StoreTestAccess::signIn(*state, QStringLiteral("u-c"), QStringLiteral("token-c"));
        gate->closed = false;
        service.holdSends = false;
        service.release();
        if (work)
            finish(std::move(*work));
        // With waiting at 0 the decryptions are through, but their results may still be on the way
        // into the store. Only an idle state makes the checks below final.
        ASSERT_TRUE(waitUntil([&] { return gate->waiting == 0 && state->isIdle(); }));

        EXPECT_TRUE(state->messages().isEmpty());
        EXPECT_EQ(published, 0);
        EXPECT_EQ(state->lastError(), std::nullopt);
        // B's first save writes B's own (empty) store.
        finish(StoreTestAccess::saveCache(*state));
        EXPECT_EQ(StoreTestAccess::cacheKey(*state), QStringLiteral("messenger.cache.u-c"));
        EXPECT_TRUE(cachedJson()["messages"].empty()) << cachedJson().dump();
        EXPECT_EQ(secure(QStringLiteral("messenger.cache.u-a")), std::nullopt);
    }
}

// --- Drafts ---

TEST_F(Store, DraftsSurviveARestartAndOnlyEmptyTextDeletesThem) {
    finish(state->saveDraft(QStringLiteral("c1"), QStringLiteral("привет")));
    // A single space is text, so this draft has to be stored and come back as it was, without
    // being trimmed away.
    finish(state->saveDraft(QStringLiteral("c2"), QStringLiteral(" ")));
    finish(state->saveDraft(QStringLiteral("c3"), QStringLiteral("передумал")));
    finish(state->clearDraft(QStringLiteral("c3")));
    // Clearing removes the stored entry itself instead of leaving an empty one behind.
    EXPECT_EQ(secure(StoreTestAccess::draftKey(*state, QStringLiteral("c3"))), std::nullopt);
    settle(*state);

    auto restarted = makeState();
    finish(restarted->initializeMessenger());
    EXPECT_EQ(restarted->draft(QStringLiteral("c1")), QStringLiteral("привет"));
    EXPECT_EQ(restarted->draft(QStringLiteral("c2")), QStringLiteral(" "));
    EXPECT_EQ(restarted->draft(QStringLiteral("c3")), QString());
    // An unknown chat also reads as an empty draft, so the count is what shows that c3 has no
    // entry at all.
    EXPECT_EQ(restarted->drafts().size(), 2);
    settle(*restarted);
}

TEST_F(Store, DraftsInThePreferenceStoreMoveToTheSecureStore) {
    {
        QSettings old(preferencesPath(), QSettings::IniFormat);
        // Three old entries with different fates: the text moves to the secure store, the empty
        // draft is removed without being moved, and the draft of u-z stays because another user is
        // signed in.
        old.setValue(QStringLiteral("messenger.draft.u-a.c1"), QStringLiteral("старый черновик"));
        old.setValue(QStringLiteral("messenger.draft.u-a.c2"), QString());
        old.setValue(QStringLiteral("messenger.draft.u-z.c9"), QStringLiteral("чужой"));
    }
    // A new state on the prepared file; the drafts are moved while its messenger starts.
    auto restarted = makeState();
    finish(restarted->initializeMessenger());

    EXPECT_EQ(restarted->draft(QStringLiteral("c1")), QStringLiteral("старый черновик"));
    EXPECT_FALSE(restarted->drafts().contains(QStringLiteral("c2")));
    EXPECT_EQ(secure(QStringLiteral("messenger.draft.u-a.c1")), QStringLiteral("старый черновик"));
    EXPECT_EQ(secure(QStringLiteral("messenger.draft.u-a.c2")), std::nullopt);
    QSettings after(preferencesPath(), QSettings::IniFormat);
    EXPECT_FALSE(after.contains(QStringLiteral("messenger.draft.u-a.c1")));
    EXPECT_FALSE(after.contains(QStringLiteral("messenger.draft.u-a.c2")));
    EXPECT_TRUE(after.contains(QStringLiteral("messenger.draft.u-z.c9"))); // another user's
    settle(*restarted);
}

// --- Chat preferences and read marks ---

TEST_F(Store, MarkReadClearsTheUnreadCountOfMainChatsOnly) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна"))};
    service.archivedChats = {chat(QStringLiteral("c9"), QStringLiteral("Архив"))};
    finish(state->loadChats());
    finish(state->loadChats(true));

    finish(state->markRead(QStringLiteral("c9")));
    EXPECT_EQ(service.server.requests().back().path, "/api/v1/chats/c9/read");
    // Without a message id the request still carries a JSON object, just an empty one; with an id,
    // as below, it names the message.
    EXPECT_EQ(service.server.requests().back().body, "{}");
    // The fixture's chats start with 3 unread messages. The read mark for an archived chat is
    // sent, but its local count stays at 3, while the main chat below drops to 0.
    EXPECT_EQ(state->archivedChats().front()->unreadCount, 3);

    finish(state->markRead(QStringLiteral("c1"), QStringLiteral("m-7")));
    EXPECT_EQ(service.server.requests().back().body, R"({"messageId":"m-7"})");
    EXPECT_EQ(state->chats().front()->unreadCount, 0);
}

TEST_F(Store, FavouritesStayLocalAndFollowEachChange) {
    finish(state->setChatFavorite(QStringLiteral("c1"), true));
    finish(state->setChatFavorite(QStringLiteral("c2"), true));
    finish(state->setChatFavorite(QStringLiteral("c1"), false));
    // c1 was added and then taken out again, so the set has to follow the removal too and keep
    // only c2.
    EXPECT_EQ(state->favoriteChatIds(), QSet<QString>{QStringLiteral("c2")});
    EXPECT_TRUE(state->isFavoriteChat(QStringLiteral("c2")));
    EXPECT_FALSE(state->isFavoriteChat(QStringLiteral("c1")));
    // No request for a single chat was sent: favourites are kept on this side only.
    EXPECT_EQ(service.server.countOf("/api/v1/chats/"), 0);
}

TEST_F(Store, ArchivingReloadsBothListsAndKeepsUnchangedRecords) {
    service.chats = {chat(QStringLiteral("c1"), QStringLiteral("Анна")),
                     chat(QStringLiteral("c2"), QStringLiteral("Борис"))};
    finish(state->loadChats());
    // The record of c2, held to compare it after the reload. The archiving concerns c1, so c2
    // comes back with the same content.
    const ChatPtr kept = state->chats().back();

    // The scripted lists are changed by hand to what the service would answer after archiving. The
    // chat is copied to the archive before it is erased from the main list.
    service.archivedChats = {service.chats.front()};
    service.chats.erase(service.chats.begin());
    finish(state->setChatArchived(QStringLiteral("c1"), true));
    EXPECT_EQ(service.server.countOf("/api/v1/chats/c1/preferences"), 1);
    // The change is third from the end because the reloads of the two lists follow it. An extra
    // request after archiving would shift this index.
    EXPECT_EQ(service.server.requests()[service.server.requests().size() - 3].body, R"({"archived":true})");
    ASSERT_EQ(state->chats().size(), 1u);
    EXPECT_EQ(state->chats().front(), kept); // the very same record: its row does not change
    ASSERT_EQ(state->archivedChats().size(), 1u);
    EXPECT_EQ(state->archivedChats().front()->id, QStringLiteral("c1"));
}

} // namespace
