#include "state/app_state.h"

#include "e2ee/e2ee_service.h"
#include "e2ee/message_decryption.h"

#include "state/background_task.h"
#include "state/store_support.h"

#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace tavelin {

namespace {

const QString kDraftPrefix = QStringLiteral("messenger.draft.");
const QString kFavoriteChatsKey = QStringLiteral("favoriteChats");
const QString kPost = QStringLiteral("POST");
const QString kDelete = QStringLiteral("DELETE");
const QString kPushDevicesPath = QStringLiteral("/push/devices");

bool hasUsername(const Json& profile)
{
    if (!profile.is_object())
        return false;
    const auto it = profile.find("username");
    return it != profile.end() && !it->is_null();
}

QString chatListPath(bool archived)
{
    return QStringLiteral("/chats?archived=%1&limit=100").arg(archived ? QStringLiteral("true") : QStringLiteral("false"));
}

Json flagBody(const char* key, bool value)
{
    Json body = Json::object();
    body[key] = value;
    return body;
}

Json pushRegistrationBody(const QString& token, const QString& platform)
{
    Json body = Json::object();
    body["token"] = token.toStdString();
    body["platform"] = platform.toStdString();
    body["locale"] = "ru";
    return body;
}

QString pushDevicePath(const QString& token)
{
    // Encoded as one path segment, so no token can reach another path or add a query.
    return QStringLiteral("/push/devices/") + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

Json readBody(const std::optional<QString>& messageId)
{
    Json body = Json::object();
    if (messageId)
        body["messageId"] = messageId->toStdString();
    return body;
}

// Keeps the previous object for a record that came back unchanged, so that list models see
// only the rows that really changed.
template <typename Record>
std::shared_ptr<const Record> reuseUnchanged(const QHash<QString, std::shared_ptr<const Record>>& previous,
                                             Record decoded)
{
    const auto it = previous.constFind(decoded.id);
    if (it != previous.constEnd() && **it == decoded)
        return *it;
    return std::make_shared<const Record>(std::move(decoded));
}

template <typename Record>
QHash<QString, std::shared_ptr<const Record>> byId(const std::vector<std::shared_ptr<const Record>>& list)
{
    QHash<QString, std::shared_ptr<const Record>> index;
    index.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& record : list)
        index.insert(record->id, record);
    return index;
}

} // namespace

// --- Reading the store ---

const MessageList* AppState::messagesOf(const QString& chatId) const
{
    const auto it = m_messages.constFind(chatId);
    return it == m_messages.constEnd() ? nullptr : &*it;
}

void AppState::_setMessages(const QString& chatId, MessageList list)
{
    m_messages.insert(chatId, std::move(list));
    _forgetMessageKeys(chatId);
    Q_EMIT messagesChanged(chatId);
}

QCoro::Task<ChatMessage> AppState::_decryptMessage(ChatMessage message)
{
    // Tests may put their own decryption in; otherwise the encryption service decrypts.
    if (m_crypto.decryptMessage)
        co_return co_await m_crypto.decryptMessage(std::move(message));
    co_return co_await decryptChatMessage(e2ee(), std::move(message), requestFunction());
}

// --- Messenger start and resume ---

QCoro::Task<> AppState::_showCachedMessenger()
{
    const SessionTicket session = _sessionTicket();
    co_await m_quen->initialize(displayName());
    if (m_preferences) {
        const QVariant relay = m_preferences->value(QString::fromLatin1(QuenService::enabledKey));
        // Only a stored boolean true counts (the native store hands booleans back as text).
        const bool enabled = relay.typeId() == QMetaType::Bool ? relay.toBool()
                                                                : relay.toString() == QLatin1String("true");
        if (enabled)
            co_await m_quen->setEnabled();
    }
    co_await _loadSecureDrafts();
    if (!_sessionLive(session))
        co_return;

    m_syncing = true;
    m_lastError.reset();
    co_await _loadMessengerCache();
    if (!_sessionLive(session))
        co_return;
    m_cachedMessengerShown = true;
    notifyListeners();
}

QCoro::Task<> AppState::initializeMessenger()
{
    if (currentUserId().isEmpty() || !hasUsername(m_profile))
        co_return;
    const SessionTicket session = _sessionTicket();

    if (std::exchange(m_cachedMessengerShown, false)) {
        // The start showed this user's snapshot already; the service's lists follow.
        m_syncing = true;
        m_lastError.reset();
    } else {
        auto showing = _showCachedMessenger();
        co_await std::move(showing);
        m_cachedMessengerShown = false;
        if (!_sessionLive(session))
            co_return;
    }

    try {
        // Without the identity key pair no chat key can be unwrapped or made, so every
        // encrypted record would show as undecryptable and every text would go in the clear.
        QCoro::Task<> identity = m_crypto.initialize ? m_crypto.initialize(currentUserId(), requestFunction())
                                                     : e2ee().initialize(currentUserId(), requestFunction());
        co_await std::move(identity);
        co_await _loadAllLists();
        co_await _saveMessengerCache();
    } catch (const std::exception& error) {
        if (_sessionLive(session))
            m_lastError = store::errorText(error);
    }
    if (!_sessionLive(session))
        co_return;

    m_syncing = false;
    notifyListeners();
    startInBackground(_connectRealtime());

    auto activating = m_push->activate(
        [this](QString token, QString platform) { return _registerPushDevice(std::move(token), std::move(platform)); });
    co_await std::move(activating);
}

QCoro::Task<> AppState::_registerPushDevice(QString token, QString platform)
{
    auto registering = request(kPost, kPushDevicesPath, pushRegistrationBody(token, platform));
    co_await std::move(registering);
}

QCoro::Task<> AppState::_unregisterPushDevice(QString token)
{
    auto unregistering = request(kDelete, pushDevicePath(token));
    co_await std::move(unregistering);
}

QCoro::Task<> AppState::_loadAllLists()
{
    // All four start at once; the first failure in this order is the one reported.
    std::vector<QCoro::Task<>> loads;
    loads.push_back(loadChats(false));
    loads.push_back(loadChats(true));
    loads.push_back(loadContacts());
    loads.push_back(loadCalls());
    co_await awaitAll(std::move(loads));
}

QCoro::Task<> AppState::resumeMessenger()
{
    if (!m_accessToken || currentUserId().isEmpty())
        co_return;
    const SessionTicket session = _sessionTicket();
    co_await _disconnectRealtime();
    if (!_sessionLive(session))
        co_return;
    try {
        co_await _loadAllLists();
        m_lastError.reset();
    } catch (const std::exception& error) {
        m_lastError = store::errorText(error);
    }
    if (!_sessionLive(session))
        co_return;
    co_await _connectRealtime();
    notifyListeners();
}

void AppState::_clearMessengerStore()
{
    m_cachedMessengerShown = false;
    m_chats.clear();
    m_archivedChats.clear();
    m_contacts.clear();
    m_calls.clear();
    m_incomingCall.reset();
    m_activeCall.reset();
    m_syncing = false;
    const QStringList chatIds = m_messages.keys();
    m_messages.clear();
    m_messageKeys.clear();
    m_hasOlder.clear();
    m_drafts.clear();
    m_pendingDecryptions.clear();
    m_decryptionRetryTimer.reset();
    m_decryptionRetryAttempts = 0;
    Q_EMIT chatsChanged();
    Q_EMIT archivedChatsChanged();
    Q_EMIT contactsChanged();
    Q_EMIT callsChanged();
    for (const QString& chatId : chatIds)
        Q_EMIT messagesChanged(chatId);
}

// --- List loads ---

QCoro::Task<> AppState::loadChats(bool archived)
{
    const SessionTicket session = _sessionTicket();
    const std::optional<Json> answer = co_await request(QStringLiteral("GET"), chatListPath(archived));
    if (!_sessionLive(session))
        co_return; // the old account's chats must not fill the emptied lists
    if (!answer || !answer->is_array())
        throw ApiFailure(store::unexpectedAnswerText());

    std::vector<ChatPtr>& list = archived ? m_archivedChats : m_chats;
    const auto previous = byId(list);
    list.clear();
    auto announce = [this, archived] {
        if (archived)
            Q_EMIT archivedChatsChanged();
        else
            Q_EMIT chatsChanged();
    };
    try {
        for (const Json& element : *answer)
            list.push_back(reuseUnchanged(previous, ChatModel::fromJson(element)));
    } catch (...) {
        announce();
        throw;
    }
    announce();
    notifyListeners();
}

QCoro::Task<> AppState::loadContacts()
{
    const SessionTicket session = _sessionTicket();
    std::optional<Json> answer;
    // A contact added, removed or blocked here while the list was on its way may be missing from
    // (or still in) that answer: ask again, a few times at most, rather than undo the change.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t edits = m_contactEdits;
        answer = co_await request(QStringLiteral("GET"), QStringLiteral("/contacts"));
        if (!_sessionLive(session))
            co_return;
        if (edits == m_contactEdits)
            break;
    }
    if (!answer || !answer->is_array())
        throw ApiFailure(store::unexpectedAnswerText());

    const auto previous = byId(m_contacts);
    m_contacts.clear();
    try {
        for (const Json& element : *answer)
            m_contacts.push_back(reuseUnchanged(previous, PublicUser::fromJson(element)));
    } catch (...) {
        Q_EMIT contactsChanged();
        throw;
    }
    Q_EMIT contactsChanged();
    notifyListeners();
}

void AppState::_requestChatsReload()
{
    if (m_chatsReloadRunning) {
        m_chatsReloadAgain = true;
        return;
    }
    m_chatsReloadRunning = true;
    startInBackground(_chatsReloadLoop());
}

QCoro::Task<> AppState::_chatsReloadLoop()
{
    do {
        m_chatsReloadAgain = false;
        try {
            co_await loadChats(false);
        } catch (...) {
            // Background reloads report nothing; the next trigger tries again.
        }
    } while (m_chatsReloadAgain);
    m_chatsReloadRunning = false;
}

// --- Message pages ---

QCoro::Task<> AppState::loadMessages(QString chatId, bool older)
{
    const MessageList* before = messagesOf(chatId);
    const MessageList snapshot = before ? *before : MessageList();
    const QString userId = currentUserId();
    const SessionTicket session = _sessionTicket();

    QString path = QStringLiteral("/chats/") + chatId + QStringLiteral("/messages?limit=50");
    if (older && !snapshot.empty()) {
        const QByteArray when = QByteArray::fromStdString(formatInstant(snapshot.front()->createdAt));
        path += QStringLiteral("&before=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(when)));
    }

    const std::optional<Json> answer = co_await request(QStringLiteral("GET"), path);
    if (currentUserId() != userId || !_sessionLive(session))
        co_return; // signed out or another user meanwhile: the page belongs to nobody here

    if (!answer || !answer->is_object())
        throw ApiFailure(store::unexpectedAnswerText());
    const auto items = answer->find("items");
    if (items == answer->end() || !items->is_array())
        throw ApiFailure(store::unexpectedAnswerText());

    // Decode everything first (a bad element fails the load before any decryption starts),
    // then decrypt all at once: the tasks run concurrently and are collected in page order.
    std::vector<ChatMessage> decoded;
    decoded.reserve(items->size());
    for (const Json& element : *items)
        decoded.push_back(decodeReceivedMessage(element));
    std::vector<QCoro::Task<ChatMessage>> decrypting;
    decrypting.reserve(decoded.size());
    for (ChatMessage& message : decoded)
        decrypting.push_back(_decryptMessage(std::move(message)));
    MessageList fresh;
    fresh.reserve(decrypting.size());
    for (QCoro::Task<ChatMessage>& task : decrypting)
        fresh.push_back(std::make_shared<const ChatMessage>(co_await std::move(task)));
    if (!_sessionLive(session))
        co_return; // decrypted for a session that is over

    const MessageList* now = messagesOf(chatId);
    const MessageList current = now ? *now : MessageList();
    _setMessages(chatId, store::mergePage(snapshot, current, std::move(fresh), older));

    const auto cursor = answer->find("nextCursor");
    m_hasOlder.insert(chatId, cursor != answer->end() && !cursor->is_null());

    co_await _saveMessengerCache();
    if (!_sessionLive(session))
        co_return;
    notifyListeners();
}

void AppState::_upsertMessage(ChatMessage message)
{
    const QString chatId = message.chatId;
    MessageList& list = m_messages[chatId];
    auto message_ptr = std::make_shared<const ChatMessage>(std::move(message));
    auto keys = m_messageKeys.find(chatId);
    if (keys == m_messageKeys.end()) {
        keys = m_messageKeys.insert(chatId, QSet<QString>());
        keys->reserve(static_cast<qsizetype>(list.size() * 2 + 2));
        for (const MessagePtr& existing : list) {
            keys->insert(existing->id);
            keys->insert(store::mergeKey(*existing));
        }
    }
    // The same message is the same id, or the same client id from the same sender: a client id
    // alone is chosen by whoever sends, and another member reusing mine must not replace my
    // message. A message seen before is nearly always among the newest (the echo of one's own
    // send, a page that raced the event), so the search runs from the end.
    const QString mergeKey = store::mergeKey(*message_ptr);
    auto found = list.end();
    if (keys->contains(message_ptr->id) || keys->contains(mergeKey)) {
        const auto match = std::find_if(list.rbegin(), list.rend(), [&](const MessagePtr& existing) {
            return existing->id == message_ptr->id
                   || (existing->clientId == message_ptr->clientId && existing->senderId == message_ptr->senderId);
        });
        if (match != list.rend())
            found = std::prev(match.base());
    }
    keys->insert(message_ptr->id);
    keys->insert(mergeKey);
    if (found != list.end()) {
        *found = std::move(message_ptr);
        store::restoreOrder(list, static_cast<size_t>(found - list.begin()));
    } else {
        list.push_back(std::move(message_ptr));
        store::restoreOrder(list, list.size() - 1);
    }
    Q_EMIT messagesChanged(chatId);
    notifyListeners();
}

void AppState::_noteMessageKeys(const QString& chatId, const ChatMessage& message)
{
    const auto keys = m_messageKeys.find(chatId);
    if (keys == m_messageKeys.end())
        return;
    keys->insert(message.id);
    keys->insert(store::mergeKey(message));
}

void AppState::_replaceMessage(const QString& chatId, const QString& messageId,
                               const std::function<ChatMessage(const ChatMessage&)>& transform)
{
    const auto it = m_messages.find(chatId);
    if (it == m_messages.end())
        return;
    MessageList& list = *it;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const MessagePtr& message) { return message->id == messageId; });
    if (found != list.end()) {
        *found = std::make_shared<const ChatMessage>(transform(**found));
        _noteMessageKeys(chatId, **found);
        store::restoreOrder(list, static_cast<size_t>(found - list.begin()));
        Q_EMIT messagesChanged(chatId);
    }
    _saveMessengerCacheInBackground();
    notifyListeners();
}

// --- Drafts ---

QString AppState::_draftKey(const QString& chatId) const
{
    return kDraftPrefix + currentUserId() + QLatin1Char('.') + chatId;
}

QString AppState::draft(const QString& chatId) const
{
    return m_drafts.value(chatId);
}

QCoro::Task<> AppState::_loadSecureDrafts()
{
    m_drafts.clear();
    const SessionTicket session = _sessionTicket();
    const QString prefix = kDraftPrefix + currentUserId() + QLatin1Char('.');
    auto reading = m_secureStorage->readWithPrefix(prefix);
    const QHash<QString, QString> secured = co_await std::move(reading);
    if (!_sessionLive(session))
        co_return;
    for (auto it = secured.cbegin(); it != secured.cend(); ++it) {
        if (it.key().startsWith(prefix))
            m_drafts.insert(it.key().mid(prefix.size()), it.value());
    }

    if (!m_preferences)
        co_return;
    // Earlier versions kept drafts in the plain preference store: move them, then forget them.
    const QStringList keys = m_preferences->allKeys();
    for (const QString& key : keys) {
        if (!key.startsWith(prefix))
            continue;
        const QVariant value = m_preferences->value(key);
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            co_await _writeSecureValue(key, value.toString());
            if (!_sessionLive(session))
                co_return;
            m_drafts.insert(key.mid(prefix.size()), value.toString());
        }
        m_preferences->remove(key);
    }
    m_preferences->sync();
}

QCoro::Task<> AppState::saveDraft(QString chatId, QString text)
{
    // A sign-out under way deletes the drafts: nothing may be written behind it.
    if (!_sessionLive(_sessionTicket()))
        co_return;
    const QString key = _draftKey(chatId);
    std::shared_ptr<QCoro::Task<>> writing;
    if (!text.isEmpty()) {
        m_drafts.insert(chatId, text);
        writing = std::make_shared<QCoro::Task<>>(_writeSecureValue(key, text));
    } else {
        m_drafts.remove(chatId);
        writing = std::make_shared<QCoro::Task<>>(m_secureStorage->remove(key));
    }
    m_draftWrites.push_back(writing);
    std::exception_ptr failure;
    try {
        co_await *writing;
    } catch (...) {
        failure = std::current_exception();
    }
    std::erase(m_draftWrites, writing);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppState::clearDraft(QString chatId)
{
    co_await saveDraft(std::move(chatId), QString());
}

// --- Chat preferences and read marks ---

QCoro::Task<> AppState::setChatArchived(QString chatId, bool archived)
{
    co_await request(QStringLiteral("PATCH"), QStringLiteral("/chats/") + chatId + QStringLiteral("/preferences"),
                     flagBody("archived", archived));
    std::vector<QCoro::Task<>> loads;
    loads.push_back(loadChats(false));
    loads.push_back(loadChats(true));
    co_await awaitAll(std::move(loads));
}

QCoro::Task<> AppState::setChatPinned(QString chatId, bool pinned)
{
    co_await request(QStringLiteral("PATCH"), QStringLiteral("/chats/") + chatId + QStringLiteral("/preferences"),
                     flagBody("pinned", pinned));
    co_await loadChats(false);
}

QSet<QString> AppState::favoriteChatIds() const
{
    QSet<QString> ids;
    const Json* stored = _appearanceValue(kFavoriteChatsKey);
    if (!stored || !stored->is_array())
        return ids;
    for (const Json& element : *stored) {
        if (element.is_string())
            ids.insert(QString::fromStdString(element.get<std::string>()));
    }
    return ids;
}

bool AppState::isFavoriteChat(const QString& chatId) const
{
    return favoriteChatIds().contains(chatId);
}

QCoro::Task<> AppState::setChatFavorite(QString chatId, bool favorite)
{
    QSet<QString> ids = favoriteChatIds();
    if (favorite)
        ids.insert(chatId);
    else
        ids.remove(chatId);
    QStringList sorted(ids.cbegin(), ids.cend());
    sorted.sort();
    Json list = Json::array();
    for (const QString& id : sorted)
        list.push_back(id.toStdString());
    co_await set(kFavoriteChatsKey, std::move(list));
}

QCoro::Task<> AppState::markRead(QString chatId, std::optional<QString> messageId)
{
    const SessionTicket session = _sessionTicket();
    co_await request(QStringLiteral("POST"), QStringLiteral("/chats/") + chatId + QStringLiteral("/read"),
                     readBody(messageId));
    if (!_sessionLive(session))
        co_return;
    bool touched = false;
    for (ChatPtr& chat : m_chats) {
        if (chat->id == chatId) {
            ChatModelChanges changes;
            changes.unreadCount = 0;
            chat = std::make_shared<const ChatModel>(chat->copyWith(changes));
            touched = true;
        }
    }
    if (touched)
        Q_EMIT chatsChanged();
    notifyListeners();
}

} // namespace tavelin
