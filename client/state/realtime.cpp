#include "state/app_state.h"

#include "e2ee/e2ee_error.h"
#include "e2ee/e2ee_payload.h"
#include "e2ee/e2ee_service.h"
#include "e2ee/formats.h"
#include "e2ee/message_decryption.h"
#include "models/json_decode_error.h"
#include "state/background_task.h"
#include "state/store_support.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFutureInterface>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace tavelin {

namespace {

// The kernel's receive buffer of the channel's connection. A burst of events then reaches
// the process a slice at a time, one slice per wake-up of the socket, instead of several
// megabytes that the socket would decrypt and split into frames in one go while the screens
// wait. Frames larger than this still arrive whole: the socket gathers them over wake-ups.
constexpr int kReceiveWindowBytes = 64 * 1024;

void boundReceiveWindow(QWebSocket& channel)
{
    // QWebSocket keeps its transport as a child and offers no accessor for it.
    if (auto* transport = channel.findChild<QAbstractSocket*>())
        transport->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveWindowBytes);
}

constexpr std::chrono::milliseconds kOpenBound{12000};
constexpr std::chrono::milliseconds kTypingExpiry{5000};
constexpr int kLongestBackoffExponent = 5; // 32 seconds
constexpr qint64 kRealtimeSliceMs = 5;

std::optional<QString> stringAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool exactlyTrue(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Instant> timeAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return parseInstant(it->get_ref<const std::string&>());
}

// An event without a key it cannot do without is ignored as a whole.
struct MissingKey {};

QString requireString(const Json& object, const char* key)
{
    auto value = stringAt(object, key);
    if (!value)
        throw MissingKey();
    return *value;
}

Instant requireTime(const Json& object, const char* key)
{
    auto value = timeAt(object, key);
    if (!value)
        throw MissingKey();
    return *value;
}

Json authenticateFrame(const QString& token)
{
    Json frame = Json::object();
    frame["type"] = "authenticate";
    frame["token"] = token.toStdString();
    return frame;
}

Json typingFrame(const QString& chatId, bool active)
{
    Json frame = Json::object();
    frame["type"] = "typing";
    frame["chatId"] = chatId.toStdString();
    frame["active"] = active;
    return frame;
}

TimerHandle startQtTimer(std::chrono::milliseconds delay, std::function<void()> onTimeout)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTimeout));
    timer->start(delay);
    return timer;
}

// Opens the socket and waits until it is established, fails, is aborted, or `bound` fires.
// Firing `bound` early (start(0)) ends the wait, which is how a disconnect cuts an attempt short.
QCoro::Task<bool> openWithin(QWebSocket* socket, QUrl url, QTimer* bound)
{
    auto outcome = std::make_shared<QFutureInterface<bool>>();
    outcome->reportStarted();
    const auto end = [outcome](bool established) {
        if (outcome->isFinished())
            return;
        outcome->reportResult(established);
        outcome->reportFinished();
    };
    bound->setSingleShot(true);
    QObject::connect(socket, &QWebSocket::connected, bound, [end] { end(true); });
    QObject::connect(socket, &QWebSocket::stateChanged, bound, [end](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            end(false);
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), bound,
                     [end](QAbstractSocket::SocketError) { end(false); });
    QObject::connect(bound, &QTimer::timeout, bound, [end] { end(false); });
    bound->start(kOpenBound);
    socket->open(url);
    QFuture<bool> finished = outcome->future();
    const bool established = co_await finished;
    QObject::disconnect(socket, nullptr, bound, nullptr);
    QObject::disconnect(bound, nullptr, nullptr, nullptr);
    bound->stop();
    co_return established && socket->state() == QAbstractSocket::ConnectedState;
}

// The edit's text through the encryption service, bound to the stored message's author and
// client id exactly as the original text was. Material that does not read gives nothing, as a
// wrong key does: an editor cannot make the message fail for the others. The service is named by
// pointer and the material taken by value: both are used after the first wait.
QCoro::Task<std::optional<QString>> decryptEditedText(E2eeService* e2ee, QString chatId, QString senderId,
                                                      QString clientId, MessageEncryption encryption,
                                                      RequestFunction request)
{
    const E2eePayload payload{encryption.keyVersion, encryption.nonce, encryption.ciphertext, encryption.mac};
    if (!e2ee::wellFormedSealed(payload.nonce, payload.ciphertext, payload.mac))
        co_return std::nullopt;
    try {
        auto decrypting = e2ee->decryptText(std::move(chatId), std::move(senderId), std::move(clientId), payload,
                                            std::move(request));
        co_return co_await std::move(decrypting);
    } catch (const E2eeError&) {
        co_return std::nullopt;
    }
}

constexpr int kLongestDecryptionRetryExponent = 5; // 32 seconds

// The placeholder a message shows while its text cannot be decrypted; the attachment stays as
// received.
ChatMessage undecryptable(const ChatMessage& received)
{
    ChatMessageChanges changes;
    if (received.encryption)
        changes.text = kUndecryptableMessageText;
    return received.copyWith(changes);
}

// Whether the store still shows `received` as it was put there undecrypted: the same id, the
// same encryption, the placeholder. A page, an edit or a deletion meanwhile ends the wait.
bool stillUndecrypted(const MessageList* list, const ChatMessage& received)
{
    if (!list)
        return false;
    return std::any_of(list->begin(), list->end(), [&](const MessagePtr& message) {
        return message->id == received.id && message->encryption == received.encryption
               && message->attachment == received.attachment
               && (!received.encryption || message->text == kUndecryptableMessageText);
    });
}

void disposeSocket(QWebSocket* socket)
{
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace

void AppState::setTimerFactory(TimerFactory factory)
{
    m_timerFactory = std::move(factory);
}

TimerHandle AppState::_startTimer(std::chrono::milliseconds delay, std::function<void()> onTimeout)
{
    return m_timerFactory ? m_timerFactory(delay, std::move(onTimeout)) : startQtTimer(delay, std::move(onTimeout));
}

QUrl AppState::_realtimeUrl() const
{
    QUrl url = m_apiBaseUrl;
    _requireSecureTransport(url);
    url.setScheme(QStringLiteral("wss"));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/realtime"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// --- Connection ---

QCoro::Task<> AppState::_connectRealtime()
{
    if (!m_accessToken || m_realtimeChannel || m_realtimeOpening)
        co_return;
    m_reconnectTimer.reset();
    const quint64 generation = ++m_realtimeGeneration;

    QUrl url;
    try {
        url = _realtimeUrl();
    } catch (...) {
        _onRealtimeDisconnected();
        co_return;
    }

    // The attempt owns its socket until it is established: a disconnect meanwhile only aborts
    // it, and this coroutine disposes of it when the open returns.
    // Not a child of this: if AppState goes away while the open waits, the socket must outlive
    // it until the wait ends.
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    socket->setSslConfiguration(_sslConfiguration());
    m_realtimeOpening = socket;
    QTimer bound;
    m_realtimeOpenBound = &bound;
    const QPointer<AppState> alive(this);
    const bool opened = co_await openWithin(socket, url, &bound);
    if (!alive) {
        disposeSocket(socket);
        co_return;
    }
    if (m_realtimeOpening == socket)
        m_realtimeOpening.clear();

    if (generation != m_realtimeGeneration) {
        disposeSocket(socket); // closed or replaced while it was opening
        co_return;
    }
    if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
        disposeSocket(socket);
        _onRealtimeDisconnected();
        co_return;
    }

    m_realtimeChannel = std::unique_ptr<QWebSocket, void (*)(QWebSocket*)>(socket, disposeSocket);
    boundReceiveWindow(*socket);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& frame) { _onRealtimeData(frame); });
    // The first error or the close ends the listener; _onRealtimeDisconnected drops every
    // connection to the socket, so the two never both count.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) { _onRealtimeDisconnected(); });
    connect(socket, &QWebSocket::disconnected, this, [this] { _onRealtimeDisconnected(); });
    socket->sendTextMessage(QString::fromStdString(dumpJson(authenticateFrame(*m_accessToken))));
}

void AppState::_onRealtimeDisconnected()
{
    // What the channel delivered before it went still counts, in order, before the loss does.
    _drainRealtimeInbox(true);
    // Dropping the channel from inside one of its own signals: disposal is deferred.
    m_realtimeChannel.reset();
    m_realtimeReady = false;
    Q_EMIT connectionChanged();
    notifyListeners();

    if (!m_accessToken)
        return;
    const int exponent = std::min(m_reconnectAttempts, kLongestBackoffExponent);
    ++m_reconnectAttempts;
    m_reconnectTimer.reset();
    m_reconnectTimer = _startTimer(std::chrono::seconds(1 << exponent), [this] {
        startInBackground(_connectRealtime());
    });
}

QCoro::Task<> AppState::_disconnectRealtime()
{
    _drainRealtimeInbox(true);
    m_reconnectTimer.reset();
    ++m_realtimeGeneration;
    // An attempt still opening ends at once and disposes of its socket itself.
    if (m_realtimeOpening && m_realtimeOpenBound)
        m_realtimeOpenBound->start(0);
    m_realtimeOpening.clear();
    if (m_realtimeChannel) {
        QWebSocket* socket = m_realtimeChannel.release();
        // The listener goes first, so the close below does not count as a loss.
        QObject::disconnect(socket, nullptr, this, nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->close();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(socket, &QWebSocket::disconnected, std::chrono::milliseconds(2000));
        }
        disposeSocket(socket);
    }
    m_realtimeReady = false;
    Q_EMIT connectionChanged();
}

void AppState::sendTyping(const QString& chatId, bool active)
{
    if (!m_realtimeReady || !m_realtimeChannel)
        return;
    m_realtimeChannel->sendTextMessage(QString::fromStdString(dumpJson(typingFrame(chatId, active))));
}

// --- Dispatch ---

void AppState::_onRealtimeData(const QString& frame)
{
    m_realtimeInbox.push_back(frame);
    if (m_realtimeDrainScheduled)
        return;
    m_realtimeDrainScheduled = true;
    QTimer::singleShot(0, this, [this] { _drainRealtimeInbox(false); });
}

void AppState::_drainRealtimeInbox(bool whole)
{
    // Frames are handled in arrival order; a slice ends after a few milliseconds and the rest
    // waits for the next turn of the event loop, so that input and painting go on during a
    // burst of thousands of events. `whole` handles everything at once (the channel is going).
    if (!whole)
        m_realtimeDrainScheduled = false;
    QElapsedTimer slice;
    slice.start();
    while (!m_realtimeInbox.empty()) {
        if (!whole && slice.elapsed() >= kRealtimeSliceMs) {
            if (!m_realtimeDrainScheduled) {
                m_realtimeDrainScheduled = true;
                QTimer::singleShot(0, this, [this] { _drainRealtimeInbox(false); });
            }
            return;
        }
        const QString frame = std::move(m_realtimeInbox.front());
        m_realtimeInbox.pop_front();
        _handleRealtimeFrame(frame);
    }
}

void AppState::_handleRealtimeFrame(const QString& frame)
{
    const Json event = Json::parse(frame.toStdString(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return;
    try {
        _dispatchRealtimeEvent(event);
    } catch (...) {
        // A malformed event changes nothing and the channel stays open.
    }
}

void AppState::_dispatchRealtimeEvent(const Json& event)
{
    const std::optional<QString> type = stringAt(event, "type");
    if (!type)
        return;

    if (*type == QLatin1String("ready")) {
        m_realtimeReady = true;
        m_reconnectAttempts = 0;
        Q_EMIT connectionChanged();
        notifyListeners();
        _startResync();
    } else if (*type == QLatin1String("message.created")) {
        const auto message = event.find("message");
        if (message != event.end() && message->is_object())
            startInBackground(_receiveRealtimeMessage(*message));
    } else if (*type == QLatin1String("bot.callback_answer")) {
        Q_EMIT botAnswers(event);
    } else if (*type == QLatin1String("message.edited")) {
        startInBackground(_receiveRealtimeEdit(event));
    } else if (*type == QLatin1String("message.deleted")) {
        _applyDeleted(event);
    } else if (*type == QLatin1String("message.reactions")) {
        _applyReactions(event);
    } else if (*type == QLatin1String("message.pinned")) {
        _applyPinned(event);
    } else if (*type == QLatin1String("chat.changed")) {
        _requestChatsReload();
    } else if (*type == QLatin1String("chat.read")) {
        _applyChatRead(event);
    } else if (*type == QLatin1String("chat.removed")) {
        _applyChatRemoved(event);
    } else if (*type == QLatin1String("presence")) {
        _applyPresence(requireString(event, "userId"), exactlyTrue(event, "online"), timeAt(event, "lastSeenAt"));
    } else if (*type == QLatin1String("typing")) {
        _applyTyping(requireString(event, "chatId"), requireString(event, "userId"), exactlyTrue(event, "active"));
    } else if (*type == QLatin1String("relationship.changed")) {
        startInBackground(loadContacts());
    } else if (*type == QLatin1String("profile.changed")) {
        _requestChatsReload();
        startInBackground(loadContacts());
    } else if (*type == QLatin1String("call.started") || *type == QLatin1String("call.updated")) {
        const auto call = event.find("call");
        if (call != event.end() && call->is_object())
            _applyCallEvent(CallModel::fromJson(*call));
    } else if (*type == QLatin1String("call.changed")) {
        startInBackground(loadCalls());
    } else if (*type == QLatin1String("call.signal")) {
        const auto signal = event.find("signal");
        if (stringAt(event, "callId") && stringAt(event, "fromUserId") && signal != event.end() && signal->is_object())
            _queueCallSignal(event);
    }
}

// --- Handlers ---

QCoro::Task<> AppState::_receiveRealtimeMessage(Json message)
{
    // Counted until stored, so that isIdle() waits for the decryption (a keyring read and
    // write may be all it waits for).
    ++m_realtimeHandlersRunning;
    const std::unique_ptr<int, void (*)(int*)> running(&m_realtimeHandlersRunning, [](int* count) { --*count; });
    const SessionTicket session = _sessionTicket();
    ChatMessage received = decodeReceivedMessage(message);
    ChatMessage decoded;
    bool keyMissing = false;
    try {
        auto decrypting = _decryptMessage(received);
        decoded = co_await std::move(decrypting);
    } catch (...) {
        // The chat key could not be had just now. The message is not dropped for that: it is
        // stored and announced with the placeholder, and decrypted again later.
        keyMissing = true;
    }
    if (!_sessionLive(session))
        co_return; // the old account's message must not reach the emptied store
    if (keyMissing)
        decoded = undecryptable(received);
    const bool fromOthers = decoded.senderId != currentUserId();
    const ChatMessage published = fromOthers ? decoded : ChatMessage();
    _upsertMessage(std::move(decoded));
    if (keyMissing) {
        _awaitChatKey(std::move(received));
    } else if (received.encryption) {
        // A message of the chat just opened: its key can be had again, so whatever waits for
        // one need not wait for the timer.
        const bool waiting = std::any_of(m_pendingDecryptions.begin(), m_pendingDecryptions.end(),
                                         [&](const ChatMessage& m) { return m.chatId == received.chatId; });
        if (waiting)
            _retryDecryptionsNow();
    }
    if (fromOthers)
        Q_EMIT incomingMessages(published);
    _requestChatsReload();
    _saveMessengerCacheInBackground();
}

QCoro::Task<> AppState::_receiveRealtimeEdit(Json event)
{
    ++m_realtimeHandlersRunning;
    const std::unique_ptr<int, void (*)(int*)> running(&m_realtimeHandlersRunning, [](int* count) { --*count; });
    const auto chatId = stringAt(event, "chatId");
    const auto messageId = stringAt(event, "messageId");
    if (!chatId || !messageId)
        co_return;
    const MessageList* list = messagesOf(*chatId);
    if (!list)
        co_return;
    const auto found = std::find_if(list->begin(), list->end(),
                                    [&](const MessagePtr& message) { return message->id == *messageId; });
    if (found == list->end())
        co_return;
    const MessagePtr stored = *found;

    QString text = stringAt(event, "text").value_or(QString());
    std::optional<MessageEncryption> encryption;
    bool keyMissing = false;
    const auto payload = event.find("encryption");
    if (payload != event.end() && payload->is_object()) {
        try {
            encryption = MessageEncryption::fromJson(*payload);
        } catch (const JsonDecodeError&) {
            // An edit whose encryption does not read: the text is undecryptable and the message
            // keeps its own record, so that an edit from here is encrypted again.
            ChatMessageChanges changes;
            changes.text = kUndecryptableMessageText;
            changes.editedAt = requireTime(event, "editedAt");
            _replaceMessage(*chatId, *messageId, [&](const ChatMessage& m) { return m.copyWith(changes); });
            co_return;
        }
        QCoro::Task<std::optional<QString>> decrypting =
            m_crypto.decryptText ? m_crypto.decryptText(*chatId, stored->senderId, stored->clientId, *encryption)
                                 : decryptEditedText(&e2ee(), *chatId, stored->senderId, stored->clientId, *encryption,
                                                    requestFunction());
        const SessionTicket session = _sessionTicket();
        std::optional<QString> plain;
        try {
            plain = co_await std::move(decrypting);
        } catch (...) {
            // The key could not be had just now: the edit shows as undecryptable and waits for
            // it like a new message does.
            keyMissing = true;
        }
        if (!_sessionLive(session))
            co_return;
        text = plain ? *plain : kUndecryptableMessageText;
    }
    ChatMessageChanges changes;
    changes.text = text;
    changes.encryption = encryption;
    changes.editedAt = requireTime(event, "editedAt");
    _replaceMessage(*chatId, *messageId, [&](const ChatMessage& message) { return message.copyWith(changes); });
    if (keyMissing) {
        if (const MessageList* edited = messagesOf(*chatId)) {
            for (const MessagePtr& message : *edited) {
                if (message->id == *messageId) {
                    _awaitChatKey(*message);
                    break;
                }
            }
        }
    }
}

void AppState::_awaitChatKey(ChatMessage received)
{
    m_pendingDecryptions.push_back(std::move(received));
    _scheduleDecryptionRetry();
}

void AppState::_scheduleDecryptionRetry()
{
    if (m_decryptionRetryTimer || m_decryptionRetryRunning || m_pendingDecryptions.empty())
        return;
    const int exponent = std::min(m_decryptionRetryAttempts, kLongestDecryptionRetryExponent);
    ++m_decryptionRetryAttempts;
    m_decryptionRetryTimer = _startTimer(std::chrono::seconds(1 << exponent), [this] { _retryDecryptionsNow(); });
}

void AppState::_retryDecryptionsNow()
{
    if (m_decryptionRetryRunning || m_pendingDecryptions.empty())
        return;
    m_decryptionRetryTimer.reset();
    m_decryptionRetryRunning = true;
    startInBackground(_retryPendingDecryptions());
}

QCoro::Task<> AppState::_retryPendingDecryptions()
{
    const SessionTicket session = _sessionTicket();
    std::vector<ChatMessage> waiting = std::exchange(m_pendingDecryptions, {});
    std::vector<ChatMessage> failing;
    bool opened = false;
    for (ChatMessage& received : waiting) {
        if (!_sessionLive(session))
            break;
        if (!stillUndecrypted(messagesOf(received.chatId), received))
            continue;
        try {
            auto decrypting = _decryptMessage(received);
            ChatMessage decrypted = co_await std::move(decrypting);
            if (!_sessionLive(session))
                break;
            // Only the decrypted parts change: reactions, read marks and pins that came
            // meanwhile stay.
            if (!stillUndecrypted(messagesOf(received.chatId), received))
                continue;
            ChatMessageChanges changes;
            changes.text = decrypted.text;
            changes.attachment = decrypted.attachment;
            for (MessagePtr& message : *m_messages.find(received.chatId)) {
                if (message->id == received.id)
                    message = std::make_shared<const ChatMessage>(message->copyWith(changes));
            }
            Q_EMIT messagesChanged(received.chatId);
            opened = true;
        } catch (...) {
            failing.push_back(std::move(received));
        }
    }
    m_decryptionRetryRunning = false;
    // After a sign-out the sign-out emptied the waiting list with the store; what waits now
    // belongs to the next session and still gets its turn.
    if (_sessionLive(session)) {
        if (opened) {
            notifyListeners();
            _saveMessengerCacheInBackground();
        }
        if (failing.empty() && m_pendingDecryptions.empty())
            m_decryptionRetryAttempts = 0;
        for (ChatMessage& received : failing)
            m_pendingDecryptions.push_back(std::move(received));
    }
    _scheduleDecryptionRetry();
}

void AppState::_applyDeleted(const Json& event)
{
    const QString chatId = requireString(event, "chatId");
    const std::optional<QString> messageId = stringAt(event, "messageId");
    const auto it = m_messages.find(chatId);
    if (it != m_messages.end()) {
        const size_t removed = std::erase_if(*it, [&](const MessagePtr& message) { return messageId && message->id == *messageId; });
        if (removed > 0)
            Q_EMIT messagesChanged(chatId);
    }
    // The chat list shows the chat's last message: when that is the one removed, the service
    // says which one comes before it.
    if (messageId && store::isLastMessageOf(m_chats, chatId, *messageId))
        _requestChatsReload();
    notifyListeners();
    _saveMessengerCacheInBackground();
}

void AppState::_applyReactions(const Json& event)
{
    const QString chatId = requireString(event, "chatId");
    const QString messageId = requireString(event, "messageId");
    MessagePtr target;
    if (const MessageList* list = messagesOf(chatId)) {
        const auto found = std::find_if(list->begin(), list->end(),
                                        [&](const MessagePtr& message) { return message->id == messageId; });
        if (found != list->end())
            target = *found;
    }
    const bool own = stringAt(event, "changedBy") == currentUserId();
    const std::optional<QString> emoji = stringAt(event, "emoji");
    const bool active = exactlyTrue(event, "active");

    std::vector<MessageReaction> reactions;
    const auto listed = event.find("reactions");
    if (listed != event.end() && !listed->is_null()) {
        if (!listed->is_array())
            throw MissingKey();
        for (const Json& element : *listed)
            reactions.push_back(MessageReaction::fromJson(element));
    }
    for (MessageReaction& reaction : reactions) {
        // The server's `mine` speaks for whoever asked it, not for this user.
        bool mine = false;
        if (target) {
            for (const MessageReaction& before : target->reactions) {
                if (before.emoji == reaction.emoji && before.mine)
                    mine = true;
            }
        }
        if (own && emoji && reaction.emoji == *emoji)
            mine = active;
        reaction.mine = mine;
    }
    ChatMessageChanges changes;
    changes.reactions = std::move(reactions);
    _replaceMessage(chatId, messageId, [&](const ChatMessage& message) { return message.copyWith(changes); });
}

void AppState::_applyPinned(const Json& event)
{
    const QString chatId = requireString(event, "chatId");
    const QString messageId = requireString(event, "messageId");
    ChatMessageChanges changes;
    if (exactlyTrue(event, "pinned"))
        changes.pinnedAt = currentInstant();
    else
        changes.clearPinned = true;
    _replaceMessage(chatId, messageId, [&](const ChatMessage& message) { return message.copyWith(changes); });
}

void AppState::_applyChatRead(const Json& event)
{
    const QString chatId = requireString(event, "chatId");
    const QString userId = requireString(event, "userId");
    const Instant readAt = requireTime(event, "readAt");
    const auto it = m_messages.find(chatId);
    if (it == m_messages.end())
        return;
    const QString me = currentUserId();
    bool touched = false;
    for (MessagePtr& message : *it) {
        if (message->senderId != me || message->createdAt > readAt
            || std::find(message->readBy.begin(), message->readBy.end(), userId) != message->readBy.end())
            continue;
        ChatMessageChanges changes;
        changes.readBy = message->readBy;
        changes.readBy->push_back(userId);
        message = std::make_shared<const ChatMessage>(message->copyWith(changes));
        touched = true;
    }
    if (touched)
        Q_EMIT messagesChanged(chatId);
    _saveMessengerCacheInBackground();
    notifyListeners();
}

void AppState::_applyChatRemoved(const Json& event)
{
    const std::optional<QString> chatId = stringAt(event, "chatId");
    const size_t removed = std::erase_if(m_chats, [&](const ChatPtr& chat) { return chatId && chat->id == *chatId; });
    if (removed > 0)
        Q_EMIT chatsChanged();
    notifyListeners();
}

void AppState::_applyTyping(const QString& chatId, const QString& userId, bool active)
{
    QSet<QString>& users = m_typingUsers[chatId];
    const QString timerKey = chatId + QLatin1Char(':') + userId;
    m_typingTimers.erase(timerKey); // destroying the handle cancels the timer
    if (active) {
        users.insert(userId);
        m_typingTimers.insert_or_assign(timerKey, _startTimer(kTypingExpiry, [this, chatId, userId, timerKey] {
            const auto it = m_typingUsers.find(chatId);
            if (it != m_typingUsers.end())
                it->remove(userId);
            // The timer object fired this call; it is released after the call returns.
            if (auto node = m_typingTimers.extract(timerKey); !node.empty() && node.mapped())
                node.mapped().release()->deleteLater();
            Q_EMIT typingChanged(chatId);
            notifyListeners();
        }));
    } else {
        users.remove(userId);
    }
    Q_EMIT typingChanged(chatId);
    notifyListeners();
}

void AppState::_applyPresence(const QString& userId, bool online, std::optional<Instant> lastSeenAt)
{
    PublicUserChanges changes;
    changes.online = online;
    changes.lastSeenAt = lastSeenAt;
    bool chatsTouched = false;
    for (ChatPtr& chat : m_chats) {
        if (!chat->peer || chat->peer->id != userId)
            continue;
        ChatModelChanges chatChanges;
        chatChanges.peer = chat->peer->copyWith(changes);
        chat = std::make_shared<const ChatModel>(chat->copyWith(chatChanges));
        chatsTouched = true;
    }
    bool contactsTouched = false;
    for (UserPtr& user : m_contacts) {
        if (user->id != userId)
            continue;
        user = std::make_shared<const PublicUser>(user->copyWith(changes));
        contactsTouched = true;
    }
    if (chatsTouched)
        Q_EMIT chatsChanged();
    if (contactsTouched)
        Q_EMIT contactsChanged();
    notifyListeners();
}

// --- Resynchronisation ---

void AppState::_startResync()
{
    if (m_resyncRunning)
        return;
    m_resyncRunning = true;
    auto task = std::make_shared<QCoro::Task<>>([](AppState* self) -> QCoro::Task<> {
        try {
            co_await self->_resyncAfterRealtimeReady();
        } catch (...) {
            // It keeps its own errors in lastError; nothing else can escape.
        }
        self->m_resyncRunning = false;
        self->m_resyncing.reset();
    }(this));
    if (m_resyncRunning)
        m_resyncing = std::move(task);
}

QCoro::Task<> AppState::_resyncAfterRealtimeReady()
{
    const SessionTicket session = _sessionTicket();
    try {
        std::vector<QCoro::Task<>> loads;
        loads.push_back(loadChats(false));
        loads.push_back(loadContacts());
        loads.push_back(loadCalls());
        co_await awaitAll(std::move(loads));
    } catch (const std::exception& error) {
        if (!_sessionLive(session))
            co_return;
        m_lastError = store::errorText(error);
        notifyListeners();
        co_return;
    }

    const QStringList loaded = m_messages.keys();
    std::optional<QString> failure;
    for (const QString& chatId : loaded) {
        if (!_sessionLive(session))
            co_return;
        try {
            co_await loadMessages(chatId);
        } catch (const std::exception& error) {
            failure = store::errorText(error);
        }
    }
    if (!_sessionLive(session))
        co_return;
    m_lastError = failure;
    notifyListeners();
}

// --- Call signals ---

void AppState::_queueCallSignal(Json event)
{
    m_incomingSignals.push_back(std::move(event));
    if (!m_incomingSignalsRunning) {
        m_incomingSignalsRunning = true;
        startInBackground(_drainIncomingSignals());
    }
}

QCoro::Task<> AppState::_drainIncomingSignals()
{
    while (!m_incomingSignals.empty()) {
        Json next = std::move(m_incomingSignals.front());
        m_incomingSignals.pop_front();
        try {
            co_await _receiveProtectedCallSignal(std::move(next));
        } catch (...) {
            // One bad signal must not stall the ones behind it.
        }
    }
    m_incomingSignalsRunning = false;
}

} // namespace tavelin
