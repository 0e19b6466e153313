#include "state/app_state.h"
#include "state/background_task.h"
#include "state/store_support.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace tavelin {

namespace {

const QString kCachePrefix = QStringLiteral("messenger.cache.");

// The worker-thread steps are started from plain functions: g++ 12 destroys a capturing
// lambda written inside a co_await operand twice (tests/app/coroutine_rules_test.cpp).
QFuture<QString> serialiseOffThread(std::shared_ptr<const store::CacheSnapshot> snapshot) {
    return QtConcurrent::run([snapshot] { return QString::fromStdString(store::serialiseCache(*snapshot)); });
}

QFuture<store::DecodedCache> decodeChatsOffThread(std::shared_ptr<store::CacheDecoding> decoding,
                                                  QString text) {
    return QtConcurrent::run([decoding, text = std::move(text)] { return decoding->chats(text.toUtf8()); });
}

QFuture<store::DecodedCache> decodeMessagesOffThread(std::shared_ptr<store::CacheDecoding> decoding) {
    return QtConcurrent::run([decoding] { return decoding->messages(); });
}

// What a save writes of the state: the chat lists and the cached part of each chat's messages,
// in chat order, so that the same state always gives the same text. Records are immutable and
// shared, so the worker thread may read them while the store moves on; only the lists
// themselves are copied here.
std::shared_ptr<store::CacheSnapshot> snapshotOf(const AppState::ChatList& chats, const AppState::ChatList& archivedChats,
                                                 const QHash<QString, MessageList>& messages) {
    auto snapshot = std::make_shared<store::CacheSnapshot>();
    snapshot->chats = chats;
    snapshot->archivedChats = archivedChats;
    snapshot->messages.reserve(static_cast<size_t>(messages.size()));
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        snapshot->messages.emplace_back(it.key(), store::cachedPart(it.value()));
    std::sort(snapshot->messages.begin(), snapshot->messages.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return snapshot;
}

template <typename Ptr>
bool sameRecords(const std::vector<Ptr>& a, const std::vector<Ptr>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Ptr& x, const Ptr& y) { return x == y || (x && y && *x == *y); });
}

// Equal snapshots serialise to the same text.
bool sameSnapshot(const store::CacheSnapshot& a, const store::CacheSnapshot& b) {
    return sameRecords(a.chats, b.chats) && sameRecords(a.archivedChats, b.archivedChats)
        && std::equal(a.messages.begin(), a.messages.end(), b.messages.begin(), b.messages.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first && sameRecords(x.second, y.second); });
}

// Every snapshot in the store (normally one: that of the last user), read ahead; the only one
// is already being decoded.
struct PrefetchedCache {
    QHash<QString, QString> entries;
    QString decodedKey;
    std::shared_ptr<store::CacheDecoding> decoding;
    QFuture<store::DecodedCache> chats;
};

QCoro::Task<PrefetchedCache> prefetchCaches(SecureStore* store) {
    auto reading = store->readWithPrefix(kCachePrefix);
    PrefetchedCache result;
    result.entries = co_await std::move(reading);
    if (result.entries.size() == 1) {
        result.decodedKey = result.entries.cbegin().key();
        result.decoding = std::make_shared<store::CacheDecoding>();
        result.chats = decodeChatsOffThread(result.decoding, result.entries.cbegin().value());
    }
    co_return result;
}

// None when the read failed: the start then reads the entry itself.
QCoro::Task<std::optional<PrefetchedCache>> finishPrefetch(std::shared_ptr<QCoro::Task<PrefetchedCache>> task) {
    std::optional<PrefetchedCache> result;
    try {
        result = co_await *task;
    } catch (...) {
        result.reset();
    }
    co_return result;
}

} // namespace

struct AppState::CachePrefetch {
    quint64 savesAt = 0;
    quint64 removalsAt = 0;
    std::shared_ptr<QCoro::Task<PrefetchedCache>> task;
    // The task's value can be taken only once: whoever awaits it first keeps it here.
    bool settled = false;
    std::optional<PrefetchedCache> fetched;
};

void AppState::_prefetchMessengerCache() {
    // A write under way could land after the read: then there is nothing to read ahead.
    if (m_cachePrefetch || m_cacheWrite)
        return;
    auto prefetch = std::make_shared<CachePrefetch>();
    prefetch->savesAt = m_cacheRequested;
    prefetch->removalsAt = m_cacheRemovals;
    prefetch->task = std::make_shared<QCoro::Task<PrefetchedCache>>(prefetchCaches(m_secureStorage.get()));
    m_cachePrefetch = std::move(prefetch);
}

QCoro::Task<> AppState::_dropCachePrefetch() {
    // Awaited, not abandoned: the read runs on the store's worker for this state.
    if (std::shared_ptr<CachePrefetch> prefetch = std::exchange(m_cachePrefetch, nullptr)) {
        if (!prefetch->settled) {
            auto finishing = finishPrefetch(prefetch->task);
            co_await std::move(finishing);
        }
    }
}

QCoro::Task<bool> AppState::_hasStoredSnapshot(QString key) {
    if (std::shared_ptr<CachePrefetch> prefetch = m_cachePrefetch) {
        // Awaited without taking it: the messenger start takes what was read.
        if (!prefetch->settled) {
            auto finishing = finishPrefetch(prefetch->task);
            prefetch->fetched = co_await std::move(finishing);
            prefetch->settled = true;
        }
        if (prefetch->fetched)
            co_return prefetch->fetched->entries.contains(key);
    }
    auto reading = m_secureStorage->read(std::move(key));
    const std::optional<QString> value = co_await std::move(reading);
    co_return value.has_value();
}

QString AppState::_cacheKey() const {
    return kCachePrefix + currentUserId();
}

QCoro::Task<> AppState::_saveMessengerCache() {
    // A sign-out under way deletes the entry: nothing may be written behind it.
    const SessionTicket session = _sessionTicket();
    if (currentUserId().isEmpty() || !_sessionLive(session))
        co_return;
    const quint64 wanted = ++m_cacheRequested;
    for (;;) {
        // A write takes its snapshot as it starts, so it covers every save asked for until
        // then; one asked for later waits for the write after it. Bursts of saves therefore
        // cost one write in flight plus one more, and the last state is always written.
        if (!m_cacheWrite) {
            CacheWrite next;
            next.covers = m_cacheRequested;
            next.task = std::make_shared<QCoro::Task<>>(_writeCacheSnapshot());
            m_cacheWrite = std::move(next);
        }
        const CacheWrite running = *m_cacheWrite;
        std::exception_ptr failure;
        try {
            co_await *running.task;
        } catch (...) {
            failure = std::current_exception();
        }
        if (m_cacheWrite && m_cacheWrite->task == running.task)
            m_cacheWrite.reset();
        if (!_sessionLive(session))
            co_return; // what this save was asked for belongs to nobody now
        if (running.covers >= wanted) {
            if (failure)
                std::rethrow_exception(failure);
            co_return;
        }
    }
}

QCoro::Task<> AppState::_writeCacheSnapshot() {
    // Let the current turn of the event loop finish first: a write that could complete before
    // its caller returns (the worker already done, a store that answers at once) would let
    // every save of a burst write on its own instead of joining the one in flight.
    const SessionTicket session = _sessionTicket();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (currentUserId().isEmpty() || !_sessionLive(session))
        co_return; // signed out meanwhile: nothing of the store belongs to anyone now
    const QString key = _cacheKey();

    std::shared_ptr<store::CacheSnapshot> snapshot = snapshotOf(m_chats, m_archivedChats, m_messages);
    if (m_storedCache && m_storedCache->first == key && m_storedSnapshot && sameSnapshot(*m_storedSnapshot, *snapshot))
        co_return; // the store holds this state already (a start-up whose snapshot was current)

    QFuture<QString> serialising = serialiseOffThread(snapshot);
    const QString text = co_await serialising;
    if (!_sessionLive(session))
        co_return; // the sign-out deletes this entry: the old account's snapshot must not come back
    if (m_storedCache && m_storedCache->first == key && m_storedCache->second == text) {
        m_storedSnapshot = std::move(snapshot);
        co_return; // the store holds exactly this text already
    }
    // One value under one key: the store replaces it whole or not at all, so an interrupted
    // save leaves the previous cache readable.
    m_storedCache.reset();
    m_storedSnapshot.reset();
    co_await _writeSecureValue(key, text);
    if (!_sessionLive(session))
        co_return; // the sign-out forgot what the entry held, and deletes it after this write
    m_storedCache.emplace(key, text);
    m_storedSnapshot = std::move(snapshot);
}

void AppState::_saveMessengerCacheInBackground() {
    startInBackground(_saveMessengerCache());
}

QCoro::Task<> AppState::_loadMessengerCache() {
    const SessionTicket session = _sessionTicket();
    const QString key = _cacheKey();
    const quint64 savesBefore = m_cacheRequested;
    std::optional<QString> value;
    std::shared_ptr<store::CacheDecoding> decoding;
    QFuture<store::DecodedCache> decodingChats;
    bool read = false;
    if (std::shared_ptr<CachePrefetch> prefetch = std::exchange(m_cachePrefetch, nullptr)) {
        std::optional<PrefetchedCache> fetched;
        if (prefetch->settled) {
            fetched = std::move(prefetch->fetched);
        } else {
            auto finishing = finishPrefetch(prefetch->task);
            fetched = co_await std::move(finishing);
        }
        // What was read ahead stands only while nothing has saved or deleted the entry since.
        if (fetched && prefetch->savesAt == m_cacheRequested && prefetch->removalsAt == m_cacheRemovals) {
            read = true;
            const auto found = fetched->entries.constFind(key);
            if (found != fetched->entries.constEnd()) {
                value = *found;
                if (fetched->decodedKey == key) {
                    decoding = fetched->decoding;
                    decodingChats = fetched->chats;
                }
            }
        }
    }
    if (!read) {
        auto reading = m_secureStorage->read(key);
        value = co_await std::move(reading);
    }
    if (!_sessionLive(session))
        co_return;
    if (!value && m_preferences && m_preferences->contains(key)) {
        const QVariant stored = m_preferences->value(key);
        if (stored.typeId() == QMetaType::QString) {
            // An earlier version kept the cache in the plain preference store.
            co_await _writeSecureValue(key, stored.toString());
            m_preferences->remove(key);
            m_preferences->sync();
            value = stored.toString();
        }
    }
    m_storedCache.reset();
    m_storedSnapshot.reset();
    if (!value)
        co_return;

    const QString stored = *value;
    // Two steps on a worker: first the chat lists, which show at once, then the messages.
    if (!decoding) {
        decoding = std::make_shared<store::CacheDecoding>();
        decodingChats = decodeChatsOffThread(decoding, std::move(*value));
    }
    store::DecodedCache decoded = co_await decodingChats;
    if (!_sessionLive(session))
        co_return;
    // What the text holds, kept aside (the lists may change while the messages decode).
    ChatList readChats;
    ChatList readArchivedChats;
    if (decoded.chats) {
        readChats = *decoded.chats;
        m_chats = std::move(*decoded.chats);
        Q_EMIT chatsChanged();
    }
    if (decoded.archivedChats) {
        readArchivedChats = *decoded.archivedChats;
        m_archivedChats = std::move(*decoded.archivedChats);
        Q_EMIT archivedChatsChanged();
    }
    if (!decoded.failed) {
        notifyListeners();
        QFuture<store::DecodedCache> decodingMessages = decodeMessagesOffThread(decoding);
        store::DecodedCache rest = co_await decodingMessages;
        if (!_sessionLive(session))
            co_return;
        decoded.messages = std::move(rest.messages);
        decoded.failed = rest.failed;
    }
    decoding.reset();

    // A save asked for meanwhile may have replaced what was read. The records decoded stand
    // for the text (a send that was under way reads back as failed, whichever of the two the
    // text says).
    if (!decoded.failed && savesBefore == m_cacheRequested && !m_cacheWrite) {
        m_storedCache.emplace(key, stored);
        m_storedSnapshot = snapshotOf(readChats, readArchivedChats,
                                      decoded.messages ? *decoded.messages : QHash<QString, MessageList>());
    }

    if (decoded.messages) {
        const QStringList previous = m_messages.keys();
        m_messages = std::move(*decoded.messages);
        m_messageKeys.clear();
        for (const QString& chatId : previous) {
            if (!m_messages.contains(chatId))
                Q_EMIT messagesChanged(chatId);
        }
        for (auto it = m_messages.cbegin(); it != m_messages.cend(); ++it)
            Q_EMIT messagesChanged(it.key());
    }
    if (decoded.failed)
        co_await m_secureStorage->remove(key);
}

QCoro::Task<> AppState::clearOfflineCache() {
    m_storedCache.reset();
    m_storedSnapshot.reset();
    ++m_cacheRemovals;
    co_await m_secureStorage->remove(_cacheKey());
}

} // namespace tavelin
