// One contract, two backends: the in-memory store of tests and the desktop's Secret Service
// (a real gnome-keyring in the test session's private D-Bus).
#include "platform/memory_secure_store.h"
#include "platform/secret_service_store.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtGlobal>

#ifndef SECRET_API_SUBJECT_TO_CHANGE
#define SECRET_API_SUBJECT_TO_CHANGE
#endif
#include <libsecret/secret.h>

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

// Deletes what a test wrote under its own prefix of the shared keyring.
void removeUnder(SecureStore& store, const QString& prefix)
{
    const auto mine = finish(store.readWithPrefix(prefix));
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        finish(store.remove(it.key()));
}

// CI provides a keyring; there its absence is a failure, not a skip. The caller returns at once.
void noKeyring()
{
    if (qEnvironmentVariableIsSet("CI"))
        FAIL() << "no Secret Service answered on the session bus";
    GTEST_SKIP() << "no Secret Service on this session bus (run through scripts/test)";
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
            if (!store)
                return noKeyring();
        }
        // The keyring is shared by every test of the session: keep to keys of our own.
        prefix = QStringLiteral("test.%1.").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void TearDown() override
    {
        if (store)
            removeUnder(*store, prefix);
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
    if (!keyring)
        return noKeyring();
    auto memoryOnly = SecretServiceStore::openDeferred(&noServiceAnswers);
    const QString key = QStringLiteral("test.%1.fallback").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    finish(memoryOnly->write(key, QStringLiteral("секрет")));
    EXPECT_EQ(finish(memoryOnly->read(key)), std::optional<QString>(QStringLiteral("секрет")));
    EXPECT_EQ(finish(keyring->read(key)), std::nullopt);
}

// Large values go to encrypted files beside the keyring; the keyring item holds only the
// reference with the file's key.
namespace {

class SecretVaultStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        store = SecretServiceStore::connect(vaultPath());
        if (!store)
            return noKeyring();
        prefix = QStringLiteral("test.%1.").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    void TearDown() override
    {
        if (store)
            removeUnder(*store, prefix);
    }

    QString vaultPath() const { return folder.path() + QStringLiteral("/vault"); }
    QStringList files() const { return QDir(vaultPath()).entryList(QDir::Files | QDir::Hidden); }
    QByteArray fileBytes(const QString& name) const
    {
        QFile file(vaultPath() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the keyring itself holds for the key, read past the store.
    static std::optional<QByteArray> itemText(const QString& key)
    {
        static const SecretSchema schema = {
            "ru.tavelin.Secret", SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        };
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "key", key.toUtf8().constData(), nullptr);
        if (error)
            g_error_free(error);
        if (!secret)
            return std::nullopt;
        QByteArray text(secret);
        secret_password_free(secret);
        return text;
    }
    static QString large(const QString& phrase)
    {
        QString text;
        while (text.size() < 100 * 1024)
            text += phrase;
        return text;
    }

    QTemporaryDir folder;
    std::unique_ptr<SecretServiceStore> store;
    QString prefix;
};

} // namespace

TEST_F(SecretVaultStore, LargeValuesAreFilesTheKeyringHoldsTheKeysOf)
{
    const QString key = prefix + QStringLiteral("messenger.cache.u1");
    const QString snapshot = large(QStringLiteral("{\"text\":\"секретная переписка\"},"));
    finish(store->write(key, snapshot));

    const std::optional<QByteArray> item = itemText(key);
    ASSERT_TRUE(item.has_value());
    EXPECT_LT(item->size(), 200) << "the keyring holds a reference, not the snapshot";
    EXPECT_FALSE(item->contains(QStringLiteral("секретная").toUtf8()));
    ASSERT_EQ(files().size(), 1);
    const QByteArray onDisk = fileBytes(files().constFirst());
    EXPECT_GT(onDisk.size(), snapshot.toUtf8().size());
    EXPECT_FALSE(onDisk.contains(QStringLiteral("секретная").toUtf8())) << "the file is encrypted";
    EXPECT_EQ(QFileInfo(vaultPath() + QLatin1Char('/') + files().constFirst()).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(snapshot));
    EXPECT_EQ(finish(store->readWithPrefix(prefix)).value(key), snapshot);
    EXPECT_EQ(finish(store->readAll()).value(key), snapshot);

    // Another store with another vault folder sees the entry's item but not its file.
    auto elsewhere = SecretServiceStore::connect(folder.path() + QStringLiteral("/other"));
    EXPECT_EQ(finish(elsewhere->read(key)), std::nullopt);
}

TEST_F(SecretVaultStore, OverwritesAndRemovalsLeaveNoFileBehind)
{
    const QString key = prefix + QStringLiteral("messenger.cache.u1");
    finish(store->write(key, large(QStringLiteral("первый "))));
    const QString first = files().value(0);
    finish(store->write(key, large(QStringLiteral("второй "))));
    ASSERT_EQ(files().size(), 1);
    EXPECT_NE(files().constFirst(), first);
    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(large(QStringLiteral("второй "))));

    finish(store->write(key, QStringLiteral("маленький")));
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(QStringLiteral("маленький")));
    EXPECT_EQ(itemText(key), std::optional<QByteArray>(QStringLiteral("маленький").toUtf8()));

    finish(store->write(key, large(QStringLiteral("третий "))));
    ASSERT_EQ(files().size(), 1);
    finish(store->remove(key));
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(finish(store->read(key)), std::nullopt);
}

TEST_F(SecretVaultStore, ASmallValueThatLooksLikeAReferenceRoundTrips)
{
    const QString key = prefix + QStringLiteral("messenger.draft.u1.c1");
    const QString lookalike = QStringLiteral("\x01tavelin.vault.v1:0123456789abcdef0123456789abcdef:AAAA");
    finish(store->write(key, lookalike));
    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(lookalike));
    EXPECT_EQ(finish(store->readWithPrefix(prefix)).value(key), lookalike);
}

TEST_F(SecretVaultStore, DamagedOrSwappedFilesReadAsAbsent)
{
    const QString damagedKey = prefix + QStringLiteral("messenger.cache.a");
    const QString otherKey = prefix + QStringLiteral("messenger.cache.b");
    const QString swappedKey = prefix + QStringLiteral("messenger.cache.c");
    finish(store->write(damagedKey, large(QStringLiteral("a"))));
    const QString damagedFile = files().value(0);
    finish(store->write(otherKey, large(QStringLiteral("b"))));
    QStringList both = files();
    both.removeAll(damagedFile);
    const QString otherFile = both.value(0);
    finish(store->write(swappedKey, large(QStringLiteral("b"))));
    QStringList all = files();
    all.removeAll(damagedFile);
    all.removeAll(otherFile);
    const QString swappedFile = all.value(0);
    ASSERT_FALSE(damagedFile.isEmpty() || otherFile.isEmpty() || swappedFile.isEmpty());

    QByteArray bytes = fileBytes(damagedFile);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    QFile damaged(vaultPath() + QLatin1Char('/') + damagedFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(bytes);
    damaged.close();
    // The file of one entry put in place of another's: it decrypts under its own entry only.
    QFile::remove(vaultPath() + QLatin1Char('/') + swappedFile);
    ASSERT_TRUE(QFile::copy(vaultPath() + QLatin1Char('/') + otherFile, vaultPath() + QLatin1Char('/') + swappedFile));

    EXPECT_EQ(finish(store->read(damagedKey)), std::nullopt);
    EXPECT_EQ(finish(store->read(swappedKey)), std::nullopt);
    EXPECT_EQ(finish(store->read(otherKey)), std::optional<QString>(large(QStringLiteral("b"))));
    const auto seen = finish(store->readWithPrefix(prefix));
    EXPECT_EQ(seen.keys(), QList<QString>{otherKey});
}

TEST_F(SecretVaultStore, ALargeValueKeptInTheKeyringByAnEarlierVersionStillReadsAndMovesOnTheNextWrite)
{
    const QString key = prefix + QStringLiteral("messenger.cache.u1");
    const QString old = large(QStringLiteral("старый снимок "));
    static const SecretSchema schema = {
        "ru.tavelin.Secret", SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "Tavelin: test", old.toUtf8().constData(),
                                           nullptr, &error, "key", key.toUtf8().constData(), nullptr));
    ASSERT_EQ(error, nullptr);

    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(old));
    EXPECT_EQ(finish(store->readWithPrefix(prefix)).value(key), old);
    EXPECT_TRUE(files().isEmpty());

    const QString next = large(QStringLiteral("новый снимок "));
    finish(store->write(key, next));
    EXPECT_EQ(files().size(), 1);
    EXPECT_LT(itemText(key).value_or(QByteArray()).size(), 200);
    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(next));
}

// A crash between writing a vault file and storing (or deleting) the item that names it leaves
// a file nothing refers to; the store deletes such files at start, and only those.
namespace {

class VaultSweep : public SecretVaultStore {
protected:
    // Backdates a file past the grace that protects the writes of another running instance.
    void age(const QString& name) const
    {
        QFile file(vaultPath() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-2 * SecretVault::kSweepGraceSeconds),
                                     QFileDevice::FileModificationTime));
    }
    // A file written as a write writes it, whose item the crash never stored.
    QString orphan(const char* entry) const
    {
        const SecretVault vault(vaultPath());
        return vault.put((prefix + QString::fromUtf8(entry)).toUtf8(), large(QStringLiteral("осиротевший ")).toUtf8())
            .fileName;
    }
    void put(const QString& name, const QByteArray& bytes) const
    {
        QFile file(vaultPath() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

} // namespace

TEST_F(VaultSweep, DeletesOnlyOldFilesThatNoItemNames)
{
    const QString key = prefix + QStringLiteral("messenger.cache.u1");
    const QString snapshot = large(QStringLiteral("живой снимок "));
    finish(store->write(key, snapshot));
    ASSERT_EQ(files().size(), 1);
    const QString live = files().constFirst();
    const QString lost = orphan("messenger.cache.u2");
    const QString young = orphan("messenger.cache.u3");
    const QString cutShort = live + QStringLiteral(".Ab12Cd"); // a save file's temporary, cut short
    put(cutShort, "partial");
    put(QStringLiteral("README"), "not ours");
    for (const QString& name : {live, lost, cutShort, QStringLiteral("README")})
        age(name);

    EXPECT_EQ(finish(store->sweepVault()), 2);
    QStringList left = files();
    left.sort();
    QStringList expected{live, young, QStringLiteral("README")};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(finish(store->read(key)), std::optional<QString>(snapshot));
    EXPECT_EQ(finish(store->sweepVault()), 0) << "a second sweep finds nothing more";
}

TEST_F(VaultSweep, TheStoreSweepsOnItsWorkerAfterOpening)
{
    const QString key = prefix + QStringLiteral("messenger.cache.u1");
    const QString snapshot = large(QStringLiteral("живой снимок "));
    finish(store->write(key, snapshot));
    const QString live = files().value(0);
    const QString lost = orphan("messenger.cache.u2");
    age(live);
    age(lost);
    ASSERT_EQ(files().size(), 2);

    auto reopened = SecretServiceStore::openDeferred(&SecretServiceStore::serviceAnswers, vaultPath(),
                                                     std::chrono::milliseconds(0));
    // The sweep is queued by a timer of the opening: it runs once the event loop turns.
    EXPECT_EQ(files().size(), 2) << "nothing is swept on the opening thread";
    QDeadlineTimer deadline(10000);
    while (files().size() > 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(files(), QStringList{live});
    EXPECT_EQ(finish(reopened->read(key)), std::optional<QString>(snapshot));
}

TEST_F(VaultSweep, AStoreKeepingSecretsInMemorySweepsNothing)
{
    const QString lost = orphan("messenger.cache.u2");
    age(lost);
    auto memoryOnly = SecretServiceStore::openDeferred(&noServiceAnswers, vaultPath(), std::chrono::hours(1));
    EXPECT_EQ(finish(memoryOnly->sweepVault()), 0);
    EXPECT_EQ(files(), QStringList{lost});
}
