// One contract, two backends: the in-memory store of tests and the desktop's Secret Service
// (a real gnome-keyring in the test session's private D-Bus).
#include "platform/memory_secure_store.h"
#include "platform/secret_service_store.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QUuid>
#include <QtGlobal>

using namespace tavelin;
using tavelin::testsupport::finish;

namespace {

// Deferred: the store as the app opens it, asking the service on its worker.
// Unanswered: the same store when no service answers, keeping secrets in memory.
enum class Backend { Memory, SecretService, Deferred, Unanswered };

bool noServiceAnswers()
{
    return false;
}

class SecureStoreContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Memory) {
            store = std::make_unique<MemorySecureStore>();
        } else if (GetParam() == Backend::Unanswered) {
            store = SecretServiceStore::openDeferred(&noServiceAnswers);
        } else {
            store = SecretServiceStore::connect();
            if (store && GetParam() == Backend::Deferred)
                store = SecretServiceStore::openDeferred();
            if (!store) {
                // CI provides a keyring; there its absence is a failure, not a skip.
                if (qEnvironmentVariableIsSet("CI"))
                    FAIL() << "no Secret Service answered on the session bus";
                GTEST_SKIP() << "no Secret Service on this session bus (run through scripts/test)";
            }
        }
        // The keyring is shared by every test of the session: keep to keys of our own.
        prefix = QStringLiteral("test.%1.").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void TearDown() override
    {
        if (!store)
            return;
        const auto all = finish(store->readAll());
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (it.key().startsWith(prefix))
                finish(store->remove(it.key()));
        }
    }

    QString key(const char* name) const { return prefix + QString::fromUtf8(name); }

    std::unique_ptr<SecureStore> store;
    QString prefix;
};

QHash<QString, QString> withPrefix(const QHash<QString, QString>& all, const QString& prefix)
{
    QHash<QString, QString> mine;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it.key().startsWith(prefix))
            mine.insert(it.key(), it.value());
    }
    return mine;
}

} // namespace

TEST_P(SecureStoreContract, WritesReadsOverwritesAndDeletes)
{
    EXPECT_EQ(finish(store->read(key("refreshToken"))), std::nullopt);
    finish(store->write(key("refreshToken"), QStringLiteral("first")));
    EXPECT_EQ(finish(store->read(key("refreshToken"))), QStringLiteral("first"));
    finish(store->write(key("refreshToken"), QStringLiteral("second")));
    EXPECT_EQ(finish(store->read(key("refreshToken"))), QStringLiteral("second"));
    finish(store->remove(key("refreshToken")));
    EXPECT_EQ(finish(store->read(key("refreshToken"))), std::nullopt);
    finish(store->remove(key("refreshToken"))); // deleting what is gone is not an error
}

TEST_P(SecureStoreContract, ReadAllReturnsEveryEntryAndKeepsThem)
{
    const QHash<QString, QString> written{
        {key("messenger.draft.u1.c1"), QStringLiteral("Привет, 👋")},
        {key("messenger.draft.u1.c2"), QStringLiteral("")},
        {key("e2ee.chat.c1.3"), QStringLiteral("{\"key\":\"AAEC\"}")},
    };
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        finish(store->write(it.key(), it.value()));

    EXPECT_EQ(withPrefix(finish(store->readAll()), prefix), written);
    // Reading everything must not consume anything.
    EXPECT_EQ(withPrefix(finish(store->readAll()), prefix), written);
    EXPECT_EQ(finish(store->read(key("e2ee.chat.c1.3"))), written.value(key("e2ee.chat.c1.3")));
}

TEST_P(SecureStoreContract, ReadWithPrefixReturnsOnlyThoseEntries)
{
    finish(store->write(key("messenger.draft.u1.c1"), QStringLiteral("один")));
    finish(store->write(key("messenger.draft.u1.c2"), QStringLiteral("два 👋")));
    finish(store->write(key("messenger.draft.u10.c1"), QStringLiteral("чужой")));
    finish(store->write(key("messenger.cache.u1"), QStringLiteral("{\"chats\":[]}")));

    EXPECT_EQ(finish(store->readWithPrefix(key("messenger.draft.u1."))),
              (QHash<QString, QString>{{key("messenger.draft.u1.c1"), QStringLiteral("один")},
                                       {key("messenger.draft.u1.c2"), QStringLiteral("два 👋")}}));
    EXPECT_TRUE(finish(store->readWithPrefix(key("e2ee."))).isEmpty());
    EXPECT_EQ(finish(store->readWithPrefix(prefix)).size(), 4);
}

TEST_P(SecureStoreContract, KeysWithDotsAreDistinctEntries)
{
    finish(store->write(key("messenger.cache.u1"), QStringLiteral("a")));
    finish(store->write(key("messenger.cache.u10"), QStringLiteral("b")));
    finish(store->write(key("messenger.cache"), QStringLiteral("c")));
    finish(store->remove(key("messenger.cache.u1")));
    EXPECT_EQ(withPrefix(finish(store->readAll()), prefix),
              (QHash<QString, QString>{{key("messenger.cache.u10"), "b"}, {key("messenger.cache"), "c"}}));
}

TEST_P(SecureStoreContract, TenMegabyteValueRoundTrips)
{
    QString big;
    big.reserve(10 * 1024 * 1024);
    const QString pattern = QStringLiteral("{\"chats\":[0123456789abcdef]},");
    while (big.size() < 10 * 1024 * 1024)
        big += pattern;
    finish(store->write(key("messenger.cache.big"), big));
    const auto back = finish(store->read(key("messenger.cache.big")));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->size(), big.size());
    EXPECT_TRUE(*back == big);
}

TEST_P(SecureStoreContract, OperationsStartedTogetherApplyInOrder)
{
    // A write followed at once by a delete of the same key (sign-out racing a save) must end
    // with the entry gone.
    auto write = store->write(key("refreshToken"), QStringLiteral("late"));
    auto remove = store->remove(key("refreshToken"));
    auto rewrite = store->write(key("draft"), QStringLiteral("one"));
    auto overwrite = store->write(key("draft"), QStringLiteral("two"));
    finish(std::move(write));
    finish(std::move(remove));
    finish(std::move(rewrite));
    finish(std::move(overwrite));
    EXPECT_EQ(finish(store->read(key("refreshToken"))), std::nullopt);
    EXPECT_EQ(finish(store->read(key("draft"))), QStringLiteral("two"));
}

TEST_P(SecureStoreContract, ReadsWhileAnotherClientDeletesSeeOnlyWholeEntries)
{
    // Other programs (and, in CI, other tests) share the keyring: entries vanishing between
    // the search and the loading of their secrets must not fail the read.
    const bool shared = GetParam() == Backend::SecretService || GetParam() == Backend::Deferred;
    std::unique_ptr<SecureStore> other = shared ? SecretServiceStore::connect() : nullptr;
    SecureStore* remover = other ? other.get() : store.get();
    QHash<QString, QString> written;
    for (int i = 0; i < 60; ++i)
        written.insert(prefix + QStringLiteral("draft.%1").arg(i), QStringLiteral("текст %1").arg(i));
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        finish(store->write(it.key(), it.value()));

    std::vector<QCoro::Task<>> removals;
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        removals.push_back(remover->remove(it.key()));

    // Both ways of reading many entries, in turn.
    int reads = 0;
    const auto readSome = [&] {
        return reads % 2 == 0 ? withPrefix(finish(store->readAll()), prefix)
                              : finish(store->readWithPrefix(prefix + QStringLiteral("draft.")));
    };
    for (QHash<QString, QString> seen = readSome(); !seen.isEmpty(); seen = readSome()) {
        ++reads;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            EXPECT_EQ(it.value(), written.value(it.key())) << qPrintable(it.key());
        ASSERT_LT(reads, 1000) << "the removals never finished";
    }
    for (auto& removal : removals)
        finish(std::move(removal));
    EXPECT_TRUE(withPrefix(finish(store->readAll()), prefix).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends, SecureStoreContract,
                         ::testing::Values(Backend::Memory, Backend::SecretService, Backend::Deferred,
                                           Backend::Unanswered),
                         [](const auto& info) {
                             switch (info.param) {
                             case Backend::Memory:
                                 return std::string("Memory");
                             case Backend::SecretService:
                                 return std::string("SecretService");
                             case Backend::Deferred:
                                 return std::string("Deferred");
                             case Backend::Unanswered:
                                 break;
                             }
                             return std::string("Unanswered");
                         });

// Without a service nothing may reach another client's keyring: what the store keeps in memory
// stays in this process.
TEST(SecretServiceFallback, UnansweredStoreWritesNothingToTheKeyring)
{
    auto keyring = SecretServiceStore::connect();
    if (!keyring) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "no Secret Service answered on the session bus";
        GTEST_SKIP() << "no Secret Service on this session bus (run through scripts/test)";
    }
    auto memoryOnly = SecretServiceStore::openDeferred(&noServiceAnswers);
    const QString key = QStringLiteral("test.%1.fallback").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    finish(memoryOnly->write(key, QStringLiteral("секрет")));
    EXPECT_EQ(finish(memoryOnly->read(key)), std::optional<QString>(QStringLiteral("секрет")));
    EXPECT_EQ(finish(keyring->read(key)), std::nullopt);
}
