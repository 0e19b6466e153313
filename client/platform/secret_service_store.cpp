#include "platform/secret_service_store.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

// The path-level calls (secret-paths.h) are marked unstable but have not changed in years.
#ifndef SECRET_API_SUBJECT_TO_CHANGE
#define SECRET_API_SUBJECT_TO_CHANGE
#endif
#include <libsecret/secret.h>

#include "platform/secret_wipe.h"

#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace tavelin {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema value = {
        "ru.tavelin.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Takes ownership of a GError and turns it into the store's error. GLib's texts name the
// failing call or bus name, never a stored value.
[[noreturn]] void raise(GError* error, const char* operation)
{
    std::string text = std::string("Secret Service ") + operation + " failed";
    if (error) {
        text += ": ";
        text += error->message;
        g_error_free(error);
    }
    throw SecureStoreError(text);
}

// The item's text as stored: the value itself, or a reference into the vault. The caller
// wipes it when done.
std::optional<QByteArray> lookup(const QByteArray& key)
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.constData(), nullptr);
    if (error)
        raise(error, "read");
    if (!secret)
        return std::nullopt;
    QByteArray text(secret);
    secret_password_free(secret); // wipes the copy before freeing it
    return text;
}

// The entry's value from its item's text; none when it refers to a vault file that is gone
// or damaged (the entry is then as good as absent).
std::optional<QString> valueOf(const SecretVault& vault, const QByteArray& key, const QByteArray& text)
{
    if (!SecretVault::fileOf(text))
        return QString::fromUtf8(text);
    std::optional<QByteArray> value = vault.resolve(key, text);
    if (!value)
        return std::nullopt;
    QString decoded = QString::fromUtf8(*value);
    wipeSecret(*value);
    return decoded;
}

// Every item's text, the references into the vault included, so that the sweep can tell
// which vault files an item still names. `complete` is false when some item stayed locked:
// what it refers to is then unknown.
struct ItemTexts {
    QHash<QByteArray, QByteArray> texts;
    bool complete = true;
    ItemTexts() = default;
    ItemTexts(const ItemTexts&) = delete;
    ItemTexts& operator=(const ItemTexts&) = delete;
    ItemTexts(ItemTexts&&) = default;
    ItemTexts& operator=(ItemTexts&&) = default;
    ~ItemTexts()
    {
        for (QByteArray& text : texts)
            wipeSecret(text);
    }
};

// True when a call failed only because its item was deleted meanwhile.
bool itemIsGone(const GError* error)
{
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// The item's "key" attribute; null when it has none.
QByteArray keyOf(SecretItem* item)
{
    GHashTable* attributes = secret_item_get_attributes(item);
    const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
    QByteArray value = key ? QByteArray(key) : QByteArray();
    g_hash_table_unref(attributes);
    return value;
}

// The "key" attributes of many items, asked for all at once on a private main context: one
// blocking round trip per item would make every start pay for each chat key in the keyring.
// An item deleted meanwhile gives no value; one without the attribute gives a null key.
std::vector<std::optional<QByteArray>> keysOf(SecretService* service, const std::vector<const gchar*>& paths)
{
    struct Reads {
        std::vector<std::optional<QByteArray>> keys;
        size_t pending = 0;
        GError* failure = nullptr;
    };
    struct Call {
        Reads* reads;
        size_t index;
    };
    Reads reads;
    reads.keys.resize(paths.size());

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const auto dropContext = qScopeGuard([context] {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    const GAsyncReadyCallback done = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        Reads& reads = *call->reads;
        --reads.pending;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
            if (itemIsGone(error) || reads.failure)
                g_error_free(error);
            else
                reads.failure = error;
            return;
        }
        GVariant* attributes = nullptr;
        g_variant_get(reply, "(v)", &attributes);
        const gchar* key = nullptr;
        QByteArray value;
        if (g_variant_is_of_type(attributes, G_VARIANT_TYPE("a{ss}"))
            && g_variant_lookup(attributes, "key", "&s", &key))
            value = QByteArray(key);
        reads.keys[call->index] = value;
        g_variant_unref(attributes);
        g_variant_unref(reply);
    };
    for (size_t i = 0; i < paths.size(); ++i) {
        ++reads.pending;
        g_dbus_connection_call(bus, g_dbus_proxy_get_name(proxy), paths[i], "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done,
                               new Call{&reads, i});
    }
    while (reads.pending > 0)
        g_main_context_iteration(context, TRUE);
    if (reads.failure)
        raise(reads.failure, "read-all");
    return reads.keys;
}

// Reads every entry of the schema whose key starts with the prefix (all of them for an empty
// one). Other programs share the keyring and may delete an item
// at any moment, between the search and any later step; such an item is left out, as if the
// search had come a moment later, instead of failing the whole read. So the items are made
// from the found paths one by one rather than by the all-or-nothing search call.
ItemTexts readItemTexts(const QByteArray& prefix)
{
    ItemTexts found;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error)
        raise(error, "read-all");
    const auto dropService = qScopeGuard([service] { g_object_unref(service); });

    GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    secret_service_search_for_dbus_paths_sync(service, schema(), none, nullptr, &unlocked, &locked, &error);
    g_hash_table_unref(none);
    const auto dropPaths = qScopeGuard([&] {
        g_strfreev(unlocked);
        g_strfreev(locked);
    });
    if (error)
        raise(error, "read-all");

    std::vector<const gchar*> paths;
    for (gchar** path = unlocked; path && *path; ++path)
        paths.push_back(*path);
    gchar** madeUnlocked = nullptr;
    const auto dropMadeUnlocked = qScopeGuard([&] { g_strfreev(madeUnlocked); });
    if (locked && *locked) {
        // Asks the keyring to unlock (it may prompt); what stays locked is left out.
        secret_service_unlock_dbus_paths_sync(service, const_cast<const gchar**>(locked), nullptr, &madeUnlocked,
                                              &error);
        if (error && !itemIsGone(error))
            raise(error, "unlock");
        g_clear_error(&error);
        for (gchar** path = madeUnlocked; path && *path; ++path)
            paths.push_back(*path);
        found.complete = (madeUnlocked ? g_strv_length(madeUnlocked) : 0) == g_strv_length(locked);
    }

    // Only the items under the prefix become objects (a round trip each), and only their
    // secrets are fetched.
    if (!prefix.isEmpty()) {
        const std::vector<std::optional<QByteArray>> keys = keysOf(service, paths);
        std::vector<const gchar*> wanted;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (keys[i] && keys[i]->startsWith(prefix))
                wanted.push_back(paths[i]);
        }
        paths = std::move(wanted);
    }

    std::vector<SecretItem*> items;
    const auto dropItems = qScopeGuard([&] {
        for (SecretItem* item : items)
            g_object_unref(item);
    });
    for (const gchar* path : paths) {
        SecretItem* item = secret_item_new_for_dbus_path_sync(service, path, SECRET_ITEM_NONE, nullptr, &error);
        if (!item) {
            if (!itemIsGone(error))
                raise(error, "read-all");
            g_clear_error(&error);
            continue;
        }
        // The attributes come with the item; secrets outside the prefix are never fetched.
        if (prefix.isEmpty() || keyOf(item).startsWith(prefix))
            items.push_back(item);
        else
            g_object_unref(item);
    }

    // One round trip loads every secret; if an item vanished meanwhile, which fails the batch,
    // each is loaded alone.
    GList* batch = nullptr;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        batch = g_list_prepend(batch, *it);
    const bool loaded = !batch || secret_item_load_secrets_sync(batch, nullptr, &error);
    g_list_free(batch);
    g_clear_error(&error);

    for (SecretItem* item : items) {
        if (!loaded && !secret_item_load_secret_sync(item, nullptr, &error)) {
            if (!itemIsGone(error))
                raise(error, "read-all");
            g_clear_error(&error);
            continue;
        }
        const QByteArray key = keyOf(item);
        SecretValue* secret = secret_item_get_secret(item);
        if (!key.isNull() && secret) {
            if (const gchar* text = secret_value_get_text(secret))
                found.texts.insert(key, QByteArray(text));
        }
        if (secret)
            secret_value_unref(secret);
    }
    return found;
}

QHash<QString, QString> readAllItems(const QByteArray& prefix, const SecretVault& vault)
{
    const ItemTexts found = readItemTexts(prefix);
    QHash<QString, QString> values;
    for (auto it = found.texts.cbegin(); it != found.texts.cend(); ++it) {
        if (std::optional<QString> value = valueOf(vault, it.key(), it.value()))
            values.insert(QString::fromUtf8(it.key()), *value);
    }
    return values;
}

// Runs a blocking libsecret call on the store's worker and hands its result, or its error as
// the very exception it threw, back to the awaiting coroutine. (QtConcurrent alone would turn
// the error into QUnhandledException.)
template <typename Call>
QCoro::Task<std::invoke_result_t<Call>> onWorker(QThreadPool* worker, Call call)
{
    using Result = std::invoke_result_t<Call>;
    using Outcome = std::pair<std::optional<Result>, std::exception_ptr>;
    // Every call in this file is named before it is awaited: g++ 12 destroys a capturing
    // lambda written inside a co_await operand twice (the rule: tests/app/coroutine_rules_test.cpp).
    QFuture<Outcome> done = QtConcurrent::run(worker, [call = std::move(call)]() -> Outcome {
        try {
            return {call(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    Outcome outcome = co_await done;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(*outcome.first);
}

} // namespace

SecretServiceStore::SecretServiceStore(QString vaultDirectory)
    : m_context(std::make_unique<QObject>())
    , m_vault(std::move(vaultDirectory))
{
    m_worker.setMaxThreadCount(1);
}

SecretServiceStore::~SecretServiceStore()
{
    m_context.reset(); // a sweep not yet queued never will be
    m_worker.waitForDone();
}

int SecretServiceStore::_sweep(SecretServiceStore* self)
{
    if (self->m_inMemory)
        return 0;
    // A job of the worker like every write: no write can be between storing a file and
    // storing the item that refers to it while this looks.
    const ItemTexts found = readItemTexts(QByteArray());
    if (!found.complete)
        return 0;
    QSet<QString> referenced;
    for (const QByteArray& text : found.texts) {
        if (const std::optional<QString> file = SecretVault::fileOf(text))
            referenced.insert(*file);
    }
    return self->m_vault.sweep(referenced);
}

QCoro::Task<int> SecretServiceStore::sweepVault()
{
    auto pending = onWorker(&m_worker, [this] { return _sweep(this); });
    co_return co_await pending;
}

bool SecretServiceStore::serviceAnswers()
{
    // A lookup goes all the way to the service (bus, session, collections): if it answers,
    // the store works.
    try {
        lookup(QByteArrayLiteral("ru.tavelin.probe"));
        return true;
    } catch (const SecureStoreError&) {
        return false;
    }
}

std::unique_ptr<SecretServiceStore> SecretServiceStore::connect(QString vaultDirectory)
{
    if (!serviceAnswers())
        return nullptr;
    return std::unique_ptr<SecretServiceStore>(new SecretServiceStore(std::move(vaultDirectory)));
}

std::unique_ptr<SecretServiceStore> SecretServiceStore::openDeferred(Probe probe, QString vaultDirectory,
                                                                     std::chrono::milliseconds sweepAfter)
{
    auto store = std::unique_ptr<SecretServiceStore>(new SecretServiceStore(std::move(vaultDirectory)));
    SecretServiceStore* self = store.get();
    // Queued before any other job: every read or write sees the answer. The destructor waits
    // for the worker, so `self` outlives the job.
    (void)QtConcurrent::run(&store->m_worker, [self, probe] {
        if (!probe()) {
            self->m_inMemory = true;
            std::fputs("Tavelin: no Secret Service answered; the session and keys are kept in memory until the "
                       "app closes and are not saved.\n",
                       stderr);
        }
    });
    QTimer::singleShot(sweepAfter, store->m_context.get(), [self] {
        // Reports nothing: a sweep that cannot ask the keyring now will run at the next start.
        (void)QtConcurrent::run(&self->m_worker, [self] {
            try {
                _sweep(self);
            } catch (const SecureStoreError&) {
            }
        });
    });
    return store;
}

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key)
{
    auto pending = onWorker(&m_worker, [this, key] {
        if (m_inMemory) {
            auto it = m_memory.constFind(key);
            return it == m_memory.constEnd() ? std::nullopt : std::optional<QString>(*it);
        }
        const QByteArray keyBytes = key.toUtf8();
        std::optional<QByteArray> text = lookup(keyBytes);
        if (!text)
            return std::optional<QString>();
        std::optional<QString> value = valueOf(m_vault, keyBytes, *text);
        wipeSecret(*text);
        return value;
    });
    co_return co_await pending;
}

QCoro::Task<> SecretServiceStore::write(QString key, QString value)
{
    // The worker's copies of the value (its UTF-8 form, the item's text, an earlier item's
    // text) are wiped there; this one once the worker is done with it.
    const auto secret = std::make_shared<QString>(std::move(value));
    const auto wipe = qScopeGuard([secret] { wipeSecret(*secret); });
    auto pending = onWorker(&m_worker, [this, key, secret] {
        if (m_inMemory) {
            QString& stored = m_memory[key];
            wipeSecret(stored);
            stored = *secret;
            return true;
        }
        const QByteArray keyBytes = key.toUtf8();
        QByteArray valueBytes = secret->toUtf8();
        const auto wipeCopies = qScopeGuard([&valueBytes] { wipeSecret(valueBytes); });
        // The file the item refers to now, if any, goes once the item no longer does.
        std::optional<QByteArray> previous = lookup(keyBytes);
        const std::optional<QString> previousFile = previous ? SecretVault::fileOf(*previous) : std::nullopt;
        if (previous)
            wipeSecret(*previous);
        std::optional<SecretVault::Stored> vaulted;
        if (SecretVault::wants(valueBytes))
            vaulted = m_vault.put(keyBytes, valueBytes);
        const QByteArray& text = vaulted ? vaulted->reference : valueBytes;
        const QByteArray label = "Tavelin: " + keyBytes;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                           text.constData(), nullptr, &error, "key",
                                                           keyBytes.constData(), nullptr);
        if (error || !stored) {
            if (vaulted)
                m_vault.discard(vaulted->fileName);
            raise(error, "write");
        }
        if (previousFile)
            m_vault.discard(*previousFile);
        return true;
    });
    co_await pending;
}

QCoro::Task<> SecretServiceStore::remove(QString key)
{
    auto pending = onWorker(&m_worker, [this, key] {
        if (m_inMemory) {
            if (auto it = m_memory.find(key); it != m_memory.end()) {
                wipeSecret(*it);
                m_memory.erase(it);
            }
            return true;
        }
        const QByteArray keyBytes = key.toUtf8();
        std::optional<QByteArray> previous = lookup(keyBytes);
        const std::optional<QString> file = previous ? SecretVault::fileOf(*previous) : std::nullopt;
        if (previous)
            wipeSecret(*previous);
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "key", keyBytes.constData(), nullptr);
        if (error)
            raise(error, "delete");
        if (file)
            m_vault.discard(*file);
        return true;
    });
    co_await pending;
}

QCoro::Task<QHash<QString, QString>> SecretServiceStore::readAll()
{
    auto pending = onWorker(&m_worker, [this] { return m_inMemory ? m_memory : readAllItems(QByteArray(), m_vault); });
    co_return co_await pending;
}

QCoro::Task<QHash<QString, QString>> SecretServiceStore::readWithPrefix(QString prefix)
{
    auto pending = onWorker(&m_worker, [this, prefix] {
        if (!m_inMemory)
            return readAllItems(prefix.toUtf8(), m_vault);
        QHash<QString, QString> out;
        for (auto it = m_memory.constBegin(); it != m_memory.constEnd(); ++it)
            if (it.key().startsWith(prefix))
                out.insert(it.key(), it.value());
        return out;
    });
    co_return co_await pending;
}

std::unique_ptr<SecureStore> openPlatformSecureStore()
{
    return SecretServiceStore::openDeferred();
}

} // namespace tavelin
