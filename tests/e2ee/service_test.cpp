// E2eeService against the scripted key endpoints: identity keys, key resolution with its
// conflict path, and the encryption operations with their "nothing" outcomes.
#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"
#include "platform/memory_secure_store.h"
#include "scripted_key_server.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QCoroTask>

namespace tavelin {

// The unit tests' window on the private key machinery.
class E2eeServiceProbe {
public:
    static std::optional<std::pair<std::int64_t, crypto::SecretKey>> resolve(E2eeService& s, QString chatId,
                                                                              RequestFunction request)
    {
        auto r = test::wait(s._resolveChatKey(chatId, request));
        if (!r)
            return std::nullopt;
        return std::make_pair(r->version, r->key);
    }
    static std::optional<crypto::SecretKey> load(E2eeService& s, QString chatId, std::int64_t version,
                                                 RequestFunction request)
    {
        return test::wait(s._loadChatKey(chatId, version, request));
    }
    static QString chatKeyName(QString u, QString c, std::int64_t v) { return E2eeService::_chatKeyName(u, c, v); }
    static QString publicKeyName(QString u) { return E2eeService::_publicKeyName(u); }
    static QString privateKeyName(QString u) { return E2eeService::_privateKeyName(u); }
    static QCoro::Task<std::optional<E2eeService::ResolvedKey>> resolveTask(E2eeService& s, QString chatId,
                                                                           RequestFunction request)
    {
        return s._resolveChatKey(chatId, request);
    }
};

} // namespace tavelin

using namespace tavelin;
using tavelin::test::ScriptedKeyServer;
using tavelin::test::wait;

namespace {

struct Device {
    Device(ScriptedKeyServer& server, QString user, QString session)
        : userId(user), sessionId(session), service(std::make_unique<E2eeService>(store)),
          request(server.requestFor(session))
    {
        server.addSession(session, user);
    }
    void start() { test::wait(service->initialize(userId, request)); }
    std::optional<QString> stored(const QString& key) { return test::wait(store.read(key)); }

    QString userId;
    QString sessionId;
    MemorySecureStore store;
    std::unique_ptr<E2eeService> service;
    RequestFunction request;
};

// A secure store that counts the reads and writes of each key and answers on a later turn of
// the event loop, as the keyring's worker does, so that loads started together overlap.
class CountingStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads[key];
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        auto reading = inner.read(std::move(key));
        co_return co_await std::move(reading);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        ++writes[key];
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        auto writing = inner.write(std::move(key), std::move(value));
        co_await std::move(writing);
    }
    QCoro::Task<> remove(QString key) override
    {
        auto removing = inner.remove(std::move(key));
        co_await std::move(removing);
    }
    QCoro::Task<QHash<QString, QString>> readAll() override
    {
        auto reading = inner.readAll();
        co_return co_await std::move(reading);
    }

    MemorySecureStore inner;
    QHash<QString, int> reads;
    QHash<QString, int> writes;
};

// Waits for every task (they already run side by side) and gives each one's outcome: the
// text, "(nothing)", or the error's text.
QCoro::Task<std::vector<QString>> outcomes(std::vector<QCoro::Task<std::optional<QString>>> tasks)
{
    std::vector<QString> results;
    for (QCoro::Task<std::optional<QString>>& task : tasks) {
        try {
            const std::optional<QString> text = co_await std::move(task);
            results.push_back(text ? *text : QString::fromLatin1("(nothing)"));
        } catch (const std::exception& error) {
            results.push_back(QString::fromUtf8(error.what()));
        }
    }
    co_return results;
}

class E2eeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.chats["c1"].members = {"alice", "bob"};
        for (Device* d : {&alice1, &alice2, &bob1, &bob2})
            d->start();
    }

    std::optional<E2eePayload> encrypt(Device& d, const QString& text, const QString& chat = "c1")
    {
        return test::wait(d.service->encryptText(chat, d.userId, "client-1", text, d.request));
    }
    std::optional<QString> decrypt(Device& d, const E2eePayload& p, const QString& chat = "c1",
                                   const QString& sender = "alice", const QString& client = "client-1")
    {
        return test::wait(d.service->decryptText(chat, sender, client, p, d.request));
    }

    ScriptedKeyServer server;
    Device alice1{server, "alice", "s-a1"};
    Device alice2{server, "alice", "s-a2"};
    Device bob1{server, "bob", "s-b1"};
    Device bob2{server, "bob", "s-b2"};
};

TEST(E2eeIdentity, FirstStartCreatesAndPublishesSecondStartReusesTheStoredPair)
{
    ScriptedKeyServer server;
    server.addSession("s1", "u1");
    MemorySecureStore store;
    const auto request = server.requestFor("s1");
    {
        E2eeService service(store);
        test::wait(service.initialize("u1", request));
    }
    const auto privateText = test::wait(store.read("e2ee.identity.u1.private"));
    const auto publicText = test::wait(store.read("e2ee.identity.u1.public"));
    ASSERT_TRUE(privateText && publicText);
    EXPECT_EQ(E2eeServiceProbe::privateKeyName("u1"), "e2ee.identity.u1.private");
    EXPECT_EQ(E2eeServiceProbe::publicKeyName("u1"), "e2ee.identity.u1.public");
    // The stored public half belongs to the stored private half and is what was published.
    const auto pair = crypto::X25519KeyPair::fromPrivateKey(crypto::asBytes(crypto::fromBase64(*privateText, "k")));
    EXPECT_EQ(crypto::toBase64(pair.publicKey()), *publicText);
    EXPECT_EQ(server.publishedKey("s1"), *publicText);

    E2eeService again(store);
    test::wait(again.initialize("u1", request));
    EXPECT_EQ(server.count("PUT", "/e2ee/device-key"), 2);
    EXPECT_EQ(test::wait(store.read("e2ee.identity.u1.private")), privateText);
    EXPECT_EQ(server.calls.back().body->at("publicKey").get<std::string>(), publicText->toStdString());

    // A second user on the same installation gets a pair of their own.
    test::wait(again.initialize("u2", request));
    const auto otherPublic = test::wait(store.read("e2ee.identity.u2.public"));
    ASSERT_TRUE(otherPublic);
    EXPECT_NE(*otherPublic, *publicText);
}

TEST(E2eeIdentity, OneMissingHalfReplacesBoth)
{
    for (const char* kept : {"e2ee.identity.u1.private", "e2ee.identity.u1.public"}) {
        SCOPED_TRACE(kept);
        ScriptedKeyServer server;
        server.addSession("s1", "u1");
        MemorySecureStore store;
        E2eeService first(store);
        test::wait(first.initialize("u1", server.requestFor("s1")));
        const auto oldPrivate = test::wait(store.read("e2ee.identity.u1.private"));
        const auto oldPublic = test::wait(store.read("e2ee.identity.u1.public"));
        const QString dropped = QString::fromLatin1(kept).endsWith(".private") ? "e2ee.identity.u1.public"
                                                                               : "e2ee.identity.u1.private";
        test::wait(store.remove(dropped));

        E2eeService second(store);
        test::wait(second.initialize("u1", server.requestFor("s1")));
        EXPECT_NE(test::wait(store.read("e2ee.identity.u1.private")), oldPrivate);
        EXPECT_NE(test::wait(store.read("e2ee.identity.u1.public")), oldPublic);
        EXPECT_EQ(server.publishedKey("s1"), test::wait(store.read("e2ee.identity.u1.public")));
    }
}

TEST(E2eeIdentity, FailedPublicationStillLeavesTheKeyPairInUse)
{
    ScriptedKeyServer server;
    server.addSession("s1", "u1");
    server.chats["c1"].members = {"u1"};
    MemorySecureStore store;
    E2eeService service(store);
    bool failPut = true;
    const auto inner = server.requestFor("s1");
    RequestFunction request = [&failPut, inner](QString m, QString p, std::optional<Json> b,
                                                bool r) -> QCoro::Task<std::optional<Json>> {
        if (failPut && m == "PUT")
            throw ApiFailure(QStringLiteral("Нет соединения с сервером."));
        co_return co_await inner(m, p, b, r);
    };
    EXPECT_THROW(test::wait(service.initialize("u1", request)), ApiFailure);
    failPut = false;
    // The device is not published, so it is not listed and gets no key; but the identity is
    // loaded: with the device published by another start the same service unwraps.
    EXPECT_FALSE(E2eeServiceProbe::resolve(service, "c1", request));
    EXPECT_EQ(server.count("GET", "/devices"), 1);
    test::wait(service.initialize("u1", request));
    const auto key = E2eeServiceProbe::resolve(service, "c1", request);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->first, 1);
}

TEST(E2eeIdentity, BeforeInitializeNothingIsSentAndNothingIsKnown)
{
    ScriptedKeyServer server;
    server.addSession("s1", "u1");
    server.chats["c1"].members = {"u1"};
    MemorySecureStore store;
    E2eeService service(store);
    const auto request = server.requestFor("s1");
    EXPECT_FALSE(test::wait(service.encryptText("c1", "u1", "k", "hi", request)));
    EXPECT_FALSE(test::wait(service.decryptText("c1", "u1", "k", E2eePayload{1, "", "", ""}, request)));
    EXPECT_FALSE(test::wait(service.encryptFile("c1", QByteArray("x"), Json::object(), request)));
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(E2eeServiceTest, FirstMessageCreatesVersionOneWrappedForEveryDeviceInListOrder)
{
    const auto payload = encrypt(alice1, "Привет, Боб");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->keyVersion, 1);
    ASSERT_EQ(server.count("POST", "/keys"), 1);
    const Json& post = *std::find_if(server.calls.begin(), server.calls.end(), [](auto& c) {
                            return c.method == "POST";
                        })->body;
    EXPECT_EQ(post.at("keyVersion"), 1);
    std::vector<std::string> order;
    for (const Json& e : post.at("envelopes")) {
        order.push_back(e.at("recipientSessionId").get<std::string>());
        std::vector<std::string> keys;
        for (auto it = e.begin(); it != e.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"recipientSessionId", "ephemeralPublicKey", "nonce", "ciphertext",
                                                  "mac"}));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"s-a1", "s-a2", "s-b1", "s-b2"}));
    EXPECT_TRUE(alice1.stored("e2ee.chat.alice.c1.1"));
    EXPECT_EQ(E2eeServiceProbe::chatKeyName("alice", "c1", 1), "e2ee.chat.alice.c1.1");

    for (Device* d : {&alice1, &alice2, &bob1, &bob2})
        EXPECT_EQ(decrypt(*d, *payload), QStringLiteral("Привет, Боб")) << d->sessionId.toStdString();
    EXPECT_TRUE(bob2.stored("e2ee.chat.bob.c1.1"));

    // The current version is asked on every call; the key then comes from the cache.
    const int gets = server.count("GET", "/keys/current");
    const auto second = encrypt(alice1, "ещё");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->keyVersion, 1);
    EXPECT_EQ(server.count("GET", "/keys/current"), gets + 1);
    EXPECT_EQ(server.count("POST", "/keys"), 1);
}

TEST_F(E2eeServiceTest, DeviceWithoutAnEnvelopeMakesTheNextVersionAndEveryoneMovesToIt)
{
    auto& chat = server.chats["c1"];
    chat.version = 4;
    chat.envelopes[4]["s-b1"] = Json::object(); // someone else's; alice1 has none
    const auto payload = encrypt(alice1, "v5");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->keyVersion, 5);
    EXPECT_TRUE(alice1.stored("e2ee.chat.alice.c1.5"));
    EXPECT_EQ(decrypt(bob2, *payload), QStringLiteral("v5"));
    EXPECT_EQ(encrypt(bob1, "back")->keyVersion, 5);
}

TEST_F(E2eeServiceTest, NoKeyWhenNotEligibleOrNoDevicesAndNothingIsPosted)
{
    server.chats["bot"].eligible = false;
    server.chats["bot"].members = {"alice"};
    server.chats["empty"].members = {"nobody"};
    for (const char* chat : {"bot", "empty"}) {
        EXPECT_FALSE(encrypt(alice1, "hi", chat)) << chat;
        EXPECT_FALSE(test::wait(alice1.service->encryptFile(chat, QByteArray(10, 'x'), Json::object(),
                                                                alice1.request)));
    }
    // `eligible` counts only as the boolean true.
    server.chats["odd"].members = {"alice"};
    for (Json eligible : {Json("true"), Json(1), Json(nullptr)}) {
        Json devices = Json::array();
        devices.push_back({{"sessionId", "s-a1"}, {"publicKey", server.publishedKey("s-a1").toStdString()}});
        server.overrideDevices["odd"] = Json{{"eligible", eligible}, {"devices", devices}};
        EXPECT_FALSE(encrypt(alice1, "hi", "odd")) << eligible.dump();
    }
    server.overrideDevices["odd"] = Json{{"eligible", true}, {"devices", Json::array()}};
    EXPECT_FALSE(encrypt(alice1, "hi", "odd"));
    EXPECT_EQ(server.count("POST"), 0);
}

TEST_F(E2eeServiceTest, RacingDevicesGoThroughTheConflictPathAndAgree)
{
    server.suspend = true;
    auto both = [&]() -> QCoro::Task<std::pair<std::optional<E2eePayload>, std::optional<E2eePayload>>> {
        auto a = alice1.service->encryptText("c1", "alice", "k1", "from a1", alice1.request);
        auto b = bob1.service->encryptText("c1", "bob", "k2", "from b1", bob1.request);
        auto ra = co_await std::move(a);
        auto rb = co_await std::move(b);
        co_return std::make_pair(ra, rb);
    };
    const auto [a, b] = test::wait(both());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->keyVersion, 1);
    EXPECT_EQ(b->keyVersion, 1);
    EXPECT_EQ(server.count("POST", "/keys"), 2) << "both made a version 1";
    EXPECT_EQ(test::wait(bob2.service->decryptText("c1", "alice", "k1", *a, bob2.request)), "from a1");
    EXPECT_EQ(test::wait(alice2.service->decryptText("c1", "bob", "k2", *b, alice2.request)), "from b1");
    EXPECT_EQ(alice1.stored("e2ee.chat.alice.c1.1").has_value(), true);
    EXPECT_EQ(alice1.stored("e2ee.chat.alice.c1.1"), alice2.stored("e2ee.chat.alice.c1.1"));
}

TEST_F(E2eeServiceTest, FailedPostWithoutAnyServerVersionRaisesThePostsError)
{
    server.failingPosts = 1;
    try {
        encrypt(alice1, "hi");
        FAIL() << "no error";
    } catch (const ApiFailure& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Сервер недоступен."));
    }
    EXPECT_FALSE(alice1.stored("e2ee.chat.alice.c1.1")) << "the discarded key is not kept";
    // The next attempt succeeds normally.
    EXPECT_EQ(encrypt(alice1, "hi")->keyVersion, 1);
}

TEST_F(E2eeServiceTest, FailedPostAdoptsTheVersionTheServerKept)
{
    // bob1 posts version 1 between alice1's device list and her post: alice1's post is refused
    // and she adopts bob1's key from her envelope.
    const auto bobKey = E2eeServiceProbe::resolve(*bob1.service, "c1", bob1.request);
    ASSERT_TRUE(bobKey);
    server.overrideCurrent["c1"] = Json{{"keyVersion", nullptr}};
    bool firstCurrent = true;
    const auto inner = alice1.request;
    RequestFunction racing = [&, inner](QString m, QString p, std::optional<Json> body,
                                        bool r) -> QCoro::Task<std::optional<Json>> {
        if (m == "GET" && p.endsWith("/keys/current")) {
            if (!firstCurrent)
                server.overrideCurrent.erase("c1");
            firstCurrent = false;
        }
        co_return co_await inner(m, p, body, r);
    };
    const auto adopted = E2eeServiceProbe::resolve(*alice1.service, "c1", racing);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->first, 1);
    EXPECT_TRUE(adopted->second == bobKey->second);
    EXPECT_EQ(server.count("POST", "/keys"), 2);
}

TEST_F(E2eeServiceTest, MalformedDevicePublicKeyFailsTheWholeResolutionBeforeAnyPost)
{
    server.addSession("s-bad", "bob");
    // Publish a malformed key for the extra session by hand.
    test::wait(server.requestFor("s-bad")("PUT", "/e2ee/device-key", Json{{"publicKey", "not base64!"}}, true));
    EXPECT_THROW(encrypt(alice1, "hi"), E2eeError);
    EXPECT_EQ(server.count("POST"), 0);
}

TEST_F(E2eeServiceTest, MismatchedOrTamperedEnvelopesGiveNoKeyWithoutError)
{
    ASSERT_TRUE(encrypt(alice1, "hi"));
    const Json good = server.chats["c1"].envelopes[1]["s-b1"];
    struct Case {
        const char* name;
        Json answer;
    };
    Json wrongTag = good;
    {
        QByteArray mac = crypto::fromBase64(QString::fromStdString(good["mac"].get<std::string>()), "mac");
        mac[0] = static_cast<char>(mac[0] ^ 1);
        wrongTag["mac"] = QString::fromLatin1(mac.toBase64()).toStdString();
    }
    const Case cases[] = {
        {"other session", Json{{"keyVersion", 1}, {"envelope", good}, {"sessionId", "s-b2"}}},
        {"absent session", Json{{"keyVersion", 1}, {"envelope", good}}},
        {"wrong tag", Json{{"keyVersion", 1}, {"envelope", wrongTag}, {"sessionId", "s-b1"}}},
        {"other device's envelope", Json{{"keyVersion", 1}, {"envelope", server.chats["c1"].envelopes[1]["s-a2"]},
                                         {"sessionId", "s-b1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySecureStore store;
        E2eeService fresh(store);
        test::wait(fresh.initialize("bob", bob1.request));
        // bob1's identity, reloaded into a fresh service from a copy of its store.
        test::wait(store.write("e2ee.identity.bob.private", *bob1.stored("e2ee.identity.bob.private")));
        test::wait(store.write("e2ee.identity.bob.public", *bob1.stored("e2ee.identity.bob.public")));
        test::wait(fresh.initialize("bob", bob1.request));
        server.overrideCurrent["c1"] = c.answer;
        EXPECT_FALSE(E2eeServiceProbe::load(fresh, "c1", 1, bob1.request));
    }
    // The same envelope with the right session does unwrap (so the cases above fail for their reason).
    MemorySecureStore store;
    test::wait(store.write("e2ee.identity.bob.private", *bob1.stored("e2ee.identity.bob.private")));
    test::wait(store.write("e2ee.identity.bob.public", *bob1.stored("e2ee.identity.bob.public")));
    E2eeService fresh(store);
    test::wait(fresh.initialize("bob", bob1.request));
    server.overrideCurrent["c1"] = Json{{"keyVersion", 1}, {"envelope", good}, {"sessionId", "s-b1"}};
    EXPECT_TRUE(E2eeServiceProbe::load(fresh, "c1", 1, bob1.request));

    // Another chat id or version in the derivation also fails.
    server.chats["c2"].members = {"bob"};
    server.overrideCurrent["c2"] = Json{{"keyVersion", 1}, {"envelope", good}, {"sessionId", "s-b1"}};
    EXPECT_FALSE(E2eeServiceProbe::load(fresh, "c2", 1, bob1.request));
    server.overrideCurrent["c1"] = Json{{"keyVersion", 2}, {"envelope", good}, {"sessionId", "s-b1"}};
    MemorySecureStore store2;
    test::wait(store2.write("e2ee.identity.bob.private", *bob1.stored("e2ee.identity.bob.private")));
    test::wait(store2.write("e2ee.identity.bob.public", *bob1.stored("e2ee.identity.bob.public")));
    E2eeService fresh2(store2);
    test::wait(fresh2.initialize("bob", bob1.request));
    EXPECT_FALSE(E2eeServiceProbe::load(fresh2, "c1", 2, bob1.request));
}

TEST_F(E2eeServiceTest, MalformedServerAnswersRaise)
{
    ASSERT_TRUE(encrypt(alice1, "hi"));
    const Json good = server.chats["c1"].envelopes[1]["s-b1"];
    auto with = [&](const char* field, Json value) {
        Json e = good;
        e[field] = std::move(value);
        return Json{{"keyVersion", 1}, {"envelope", e}, {"sessionId", "s-b1"}};
    };
    const std::pair<const char*, Json> cases[] = {
        {"bad base64", with("nonce", "!!!!")},
        {"short tag", with("mac", "AAAA")},
        {"number for a string", with("ciphertext", 5)},
        {"missing field", [&] {
             Json a = with("nonce", "x");
             a["envelope"].erase("ephemeralPublicKey");
             return a;
         }()},
        {"version as text", Json{{"keyVersion", "1"}, {"envelope", good}}},
        {"session id as number", Json{{"keyVersion", 1}, {"envelope", good}, {"sessionId", 3}}},
        {"answer not an object", Json::array()},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        MemorySecureStore store;
        E2eeService fresh(store);
        test::wait(fresh.initialize("bob", bob1.request));
        server.overrideCurrent["c1"] = answer;
        EXPECT_THROW(E2eeServiceProbe::load(fresh, "c1", 1, bob1.request), E2eeError);
    }
}

TEST_F(E2eeServiceTest, OlderVersionsComeOnlyFromThisDevicesStore)
{
    const auto v1 = encrypt(alice1, "old");
    ASSERT_TRUE(v1);
    // A new device of bob joins after version 1: it cannot read version 1 and makes version 2.
    Device bob3(server, "bob", "s-b3");
    bob3.start();
    EXPECT_FALSE(decrypt(bob3, *v1));
    const auto v2 = test::wait(bob3.service->encryptText("c1", "bob", "k", "new", bob3.request));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->keyVersion, 2);
    // Everyone can read version 2, and alice1 still reads version 1 after a restart, from her store.
    for (Device* d : {&alice1, &alice2, &bob1, &bob2})
        EXPECT_EQ(test::wait(d->service->decryptText("c1", "bob", "k", *v2, d->request)), "new");
    alice1.service = std::make_unique<E2eeService>(alice1.store);
    alice1.start();
    const int before = server.count("GET");
    EXPECT_EQ(decrypt(alice1, *v1), "old");
    EXPECT_EQ(server.count("GET"), before) << "a stored version needs no request";
    EXPECT_EQ(encrypt(alice1, "next")->keyVersion, 2);
}

TEST_F(E2eeServiceTest, TextIsBoundToChatSenderClientIdAndVersion)
{
    server.chats["c2"].members = {"alice", "bob"};
    ASSERT_TRUE(encrypt(alice1, "other chat", "c2"));
    const auto payload = encrypt(alice1, "secret");
    ASSERT_TRUE(payload);
    EXPECT_EQ(decrypt(bob1, *payload), "secret");
    struct Case {
        const char* name;
        QString chat, sender, client;
        E2eePayload p;
    };
    const Case cases[] = {
        {"chat", "c2", "alice", "client-1", *payload},
        {"sender", "c1", "bob", "client-1", *payload},
        {"client id", "c1", "alice", "client-2", *payload},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decrypt(bob1, c.p, c.chat, c.sender, c.client)) << c.name;

    // Another version: make version 2 and claim the version-1 ciphertext was made with it.
    Device late(server, "bob", "s-late");
    late.start();
    ASSERT_EQ(test::wait(late.service->encryptText("c1", "bob", "x", "v2", late.request))->keyVersion, 2);
    E2eePayload relabelled = *payload;
    relabelled.keyVersion = 2;
    EXPECT_FALSE(decrypt(bob1, relabelled));
}

TEST_F(E2eeServiceTest, MalformedPayloadsRaiseAndBadUtf8Raises)
{
    const auto payload = encrypt(alice1, "text");
    ASSERT_TRUE(payload);
    const std::pair<const char*, E2eePayload> cases[] = {
        {"nonce base64", {1, "@@@@", payload->ciphertext, payload->mac}},
        {"short nonce", {1, "AAAA", payload->ciphertext, payload->mac}},
        {"short tag", {1, payload->nonce, payload->ciphertext, "AAAAAAAA"}},
        {"ciphertext base64", {1, payload->nonce, "abc", payload->mac}},
    };
    for (const auto& [name, p] : cases)
        EXPECT_THROW(decrypt(bob1, p), E2eeError) << name;

    // A correctly sealed plaintext that is not UTF-8 is an error, not replacement characters.
    const auto key = E2eeServiceProbe::load(*bob1.service, "c1", 1, bob1.request);
    ASSERT_TRUE(key);
    const QByteArray aad = e2ee::messageAad("c1", "alice", "client-1", 1);
    crypto::Nonce nonce{};
    crypto::Tag tag{};
    QByteArray bad("\xff\xfe ok", 5);
    crypto::aesGcmEncrypt(*key, nonce, crypto::asBytes(aad), crypto::asBytes(bad), crypto::asMutableBytes(bad), tag);
    const E2eePayload forged{1, crypto::toBase64(nonce), crypto::toBase64(crypto::asBytes(bad)), crypto::toBase64(tag)};
    EXPECT_THROW(decrypt(bob1, forged), E2eeError);
}

TEST_F(E2eeServiceTest, FilesAndMetadataRoundTripAndFailQuietlyOnlyForTags)
{
    QByteArray body(100'000, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31);
    const QByteArray original = body;
    const Json metadata = {{"name", "фото.jpg"}, {"mimeType", "image/jpeg"}, {"size", 100000}, {"width", 640},
                           {"height", 480}};
    auto file = test::wait(alice1.service->encryptFile("c1", std::move(body), metadata, alice1.request));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->ciphertext.size(), original.size());
    EXPECT_NE(file->ciphertext, original);
    EXPECT_EQ(file->fileId.size(), 24);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{24}$").match(file->fileId).hasMatch()) << file->fileId.toStdString();
    EXPECT_NE(file->nonce, file->metadataNonce);

    auto open = [&](Device& d, QString chat, QString fileId, QString mac) {
        return test::wait(
            d.service->decryptFile(chat, file->keyVersion, fileId, file->nonce, mac, file->ciphertext, d.request));
    };
    EXPECT_EQ(open(bob2, "c1", file->fileId, file->mac), original);
    const auto meta = test::wait(bob2.service->decryptFileMetadata(
        "c1", file->keyVersion, file->fileId, file->metadataNonce, file->metadataCiphertext, file->metadataMac,
        bob2.request));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->dump(), metadata.dump()) << "keys keep their order";

    QString otherId = file->fileId;
    otherId[0] = otherId[0] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open(bob2, "c1", otherId, file->mac));
    EXPECT_FALSE(test::wait(bob2.service->decryptFileMetadata("c1", file->keyVersion, otherId,
                                                                   file->metadataNonce, file->metadataCiphertext,
                                                                   file->metadataMac, bob2.request)));
    // Body and metadata are bound to their own labels: one's parameters do not open the other.
    EXPECT_FALSE(test::wait(bob2.service->decryptFileMetadata("c1", file->keyVersion, file->fileId, file->nonce,
                                                                   crypto::toBase64(crypto::asBytes(file->ciphertext.left(64))),
                                                                   file->mac, bob2.request)));
    EXPECT_THROW(open(bob2, "c1", file->fileId, "AAAA"), E2eeError);
    // An unknown version gives nothing.
    EXPECT_FALSE(test::wait(bob2.service->decryptFile("c1", 9, file->fileId, file->nonce, file->mac,
                                                          file->ciphertext, bob2.request)));
}

TEST_F(E2eeServiceTest, MetadataThatIsNotAnObjectGivesNothingAndBrokenJsonRaises)
{
    ASSERT_TRUE(encrypt(alice1, "make a key"));
    const auto key = E2eeServiceProbe::load(*bob1.service, "c1", 1, bob1.request);
    ASSERT_TRUE(key);
    const QByteArray aad = e2ee::fileMetadataAad("c1", "fid", 1);
    auto sealRaw = [&](QByteArray plain) {
        crypto::Nonce nonce = crypto::randomNonce();
        crypto::Tag tag{};
        crypto::aesGcmEncrypt(*key, nonce, crypto::asBytes(aad), crypto::asBytes(plain), crypto::asMutableBytes(plain),
                              tag);
        return std::make_tuple(crypto::toBase64(nonce), crypto::toBase64(crypto::asBytes(plain)), crypto::toBase64(tag));
    };
    auto open = [&](QByteArray plain) {
        auto [n, c, t] = sealRaw(plain);
        return test::wait(bob1.service->decryptFileMetadata("c1", 1, "fid", n, c, t, bob1.request));
    };
    EXPECT_FALSE(open("[1,2]"));
    EXPECT_FALSE(open("\"name\""));
    EXPECT_TRUE(open("{\"name\":\"a\"}"));
    EXPECT_THROW(open("{\"name\":"), E2eeError);
    EXPECT_THROW(open("{\"name\":\"\xff\"}"), E2eeError);
}

TEST_F(E2eeServiceTest, DecryptionsWaitingForTheSameKeyShareOneLoadOfIt)
{
    // A page of fifty messages under a key this device has never held.
    std::vector<E2eePayload> page;
    for (int i = 0; i < 50; ++i) {
        const auto payload = test::wait(alice1.service->encryptText("c1", "alice", QStringLiteral("client-%1").arg(i),
                                                                    QStringLiteral("текст %1").arg(i), alice1.request));
        ASSERT_TRUE(payload);
        page.push_back(*payload);
    }
    // Bob's second device, started again with its identity on a store that counts.
    CountingStore store;
    for (const QString& half : {E2eeServiceProbe::privateKeyName("bob"), E2eeServiceProbe::publicKeyName("bob")})
        test::wait(store.inner.write(half, *bob2.stored(half)));
    E2eeService device(store);
    test::wait(device.initialize("bob", bob2.request));
    store.reads.clear();
    store.writes.clear();
    server.calls.clear();
    server.suspend = true;

    std::vector<QCoro::Task<std::optional<QString>>> decrypting;
    for (int i = 0; i < 50; ++i)
        decrypting.push_back(device.decryptText("c1", "alice", QStringLiteral("client-%1").arg(i), page[size_t(i)],
                                                bob2.request));
    const std::vector<QString> texts = test::wait(outcomes(std::move(decrypting)));
    ASSERT_EQ(texts.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(texts[size_t(i)], QStringLiteral("текст %1").arg(i));
    const QString keyName = E2eeServiceProbe::chatKeyName("bob", "c1", 1);
    EXPECT_EQ(server.count("GET", "/keys/current"), 1);
    EXPECT_EQ(store.reads.value(keyName), 1);
    EXPECT_EQ(store.writes.value(keyName), 1);

    // A load that fails fails every decryption that waited for it, and is not kept: the next
    // decryption asks again.
    server.calls.clear();
    std::vector<QCoro::Task<std::optional<QString>>> failing;
    for (int i = 0; i < 5; ++i)
        failing.push_back(device.decryptText("c-unknown", "alice", "client-0", page[0], bob2.request));
    for (const QString& outcome : test::wait(outcomes(std::move(failing))))
        EXPECT_EQ(outcome, QStringLiteral("Chat not found"));
    EXPECT_EQ(server.count("GET", "/keys/current"), 1);
    EXPECT_THROW(test::wait(device.decryptText("c-unknown", "alice", "client-0", page[0], bob2.request)), ApiFailure);
    EXPECT_EQ(server.count("GET", "/keys/current"), 2);
}

TEST_F(E2eeServiceTest, AKeyLoadOutlivingItsServiceEndsWithoutTouchingIt)
{
    const auto payload = test::wait(alice1.service->encryptText("c1", "alice", "client-1", "привет", alice1.request));
    ASSERT_TRUE(payload);
    CountingStore store;
    for (const QString& half : {E2eeServiceProbe::privateKeyName("bob"), E2eeServiceProbe::publicKeyName("bob")})
        test::wait(store.inner.write(half, *bob2.stored(half)));
    auto device = std::make_unique<E2eeService>(store);
    test::wait(device->initialize("bob", bob2.request));
    server.calls.clear();

    // The store answers on a later turn; the service (its AppState signed off) is gone by then.
    QCoro::Task<std::optional<QString>> decrypting
        = device->decryptText("c1", "alice", "client-1", *payload, bob2.request);
    device.reset();
    std::vector<QCoro::Task<std::optional<QString>>> pending;
    pending.push_back(std::move(decrypting));
    const std::vector<QString> outcome = test::wait(outcomes(std::move(pending)));
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], QStringLiteral("(nothing)"));
    EXPECT_EQ(server.count("GET", "/keys/current"), 0) << "nothing is asked for a service that is gone";
}

} // namespace
