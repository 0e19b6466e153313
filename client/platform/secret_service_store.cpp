#include "platform/secret_service_store.h"

#include "platform/memory_secure_store.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <libsecret/secret.h>

#include <cstdio>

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

std::optional<QString> lookup(const QByteArray& key)
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.constData(), nullptr);
    if (error)
        raise(error, "read");
    if (!secret)
        return std::nullopt;
    QString value = QString::fromUtf8(secret);
    secret_password_free(secret); // wipes the copy before freeing it
    return value;
}

// Runs a blocking libsecret call on the store's worker and hands its result, or its error as
// the very exception it threw, back to the awaiting coroutine. (QtConcurrent alone would turn
// the error into QUnhandledException.)
template <typename Call>
QCoro::Task<std::invoke_result_t<Call>> onWorker(QThreadPool* worker, Call call)
{
    using Result = std::invoke_result_t<Call>;
    using Outcome = std::pair<std::optional<Result>, std::exception_ptr>;
    // Every call in this file is named before it is awaited: g++ 12 destroys a lambda that is
    // a temporary of a co_await operand twice.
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

SecretServiceStore::SecretServiceStore()
{
    m_worker.setMaxThreadCount(1);
}

SecretServiceStore::~SecretServiceStore()
{
    m_worker.waitForDone();
}

std::unique_ptr<SecretServiceStore> SecretServiceStore::connect()
{
    // A lookup goes all the way to the service (bus, session, collections): if it answers,
    // the store works.
    try {
        lookup(QByteArrayLiteral("ru.tavelin.probe"));
    } catch (const SecureStoreError&) {
        return nullptr;
    }
    return std::unique_ptr<SecretServiceStore>(new SecretServiceStore());
}

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key)
{
    auto pending = onWorker(&m_worker, [key = key.toUtf8()] { return lookup(key); });
    co_return co_await pending;
}

QCoro::Task<> SecretServiceStore::write(QString key, QString value)
{
    auto pending = onWorker(&m_worker, [key = key.toUtf8(), value = value.toUtf8()] {
        const QByteArray label = "Tavelin: " + key;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                           value.constData(), nullptr, &error, "key",
                                                           key.constData(), nullptr);
        if (error || !stored)
            raise(error, "write");
        return true;
    });
    co_await pending;
}

QCoro::Task<> SecretServiceStore::remove(QString key)
{
    auto pending = onWorker(&m_worker, [key = key.toUtf8()] {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "key", key.constData(), nullptr);
        if (error)
            raise(error, "delete");
        return true;
    });
    co_await pending;
}

QCoro::Task<QHash<QString, QString>> SecretServiceStore::readAll()
{
    auto pending = onWorker(&m_worker, [] {
        GError* error = nullptr;
        GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK
                                                          | SECRET_SEARCH_LOAD_SECRETS);
        // An item deleted by another client between the search and the loading of its secret
        // fails the whole call; the search is simply made again then.
        GList* items = nullptr;
        for (int attempt = 1;; ++attempt) {
            items = secret_service_search_sync(nullptr, schema(), none, flags, nullptr, &error);
            if (!error || attempt == 3)
                break;
            g_clear_error(&error);
        }
        g_hash_table_unref(none);
        if (error)
            raise(error, "read-all");

        QHash<QString, QString> values;
        for (GList* it = items; it; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            GHashTable* attributes = secret_item_get_attributes(item);
            const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
            SecretValue* secret = secret_item_get_secret(item);
            if (key && secret) {
                if (const gchar* text = secret_value_get_text(secret))
                    values.insert(QString::fromUtf8(key), QString::fromUtf8(text));
            }
            if (secret)
                secret_value_unref(secret);
            g_hash_table_unref(attributes);
        }
        g_list_free_full(items, g_object_unref);
        return values;
    });
    co_return co_await pending;
}

std::unique_ptr<SecureStore> openPlatformSecureStore()
{
    if (auto store = SecretServiceStore::connect())
        return store;
    std::fputs("Tavelin: no Secret Service answered; the session and keys are kept in memory until the app "
               "closes and are not saved.\n",
               stderr);
    return std::make_unique<MemorySecureStore>();
}

} // namespace tavelin
