#pragma once

#include "models/call_model.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/public_user.h"
#include "platform/secure_store.h"
#include "push_notifications/push_notifications.h"
#include "quen_service/quen_service.h"
#include "state/api_failure.h"
#include "state/attachment_memory.h"
#include "state/request_function.h"
#include "state/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <stdexcept>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSettings;
class QTimer;
class QWebSocket;

namespace tavelin::store {
struct CacheSnapshot;
}

namespace tavelin {

struct BuildConfig;
class E2eeService;

// Raised by a preference getter that finds a value of the wrong kind under its key.
class PreferenceKindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised to work of a session that ended while it waited (a token refresh that outlived a
// sign-out): that work stops without touching anything. Not a std::exception on purpose, so
// that no handler of ordinary failures mistakes it for one and reports it.
struct SessionEnded {};

// Everything AppState needs from the outside, so tests can hand in their own store, settings
// file, service address and time bounds.
struct AppStateOptions {
    QUrl apiBaseUrl;
    // One extra trusted CA certificate (PEM) on top of the system's; empty for none.
    QString extraCaFile;
    // Null means secrets stay in memory for this process.
    std::unique_ptr<SecureStore> secureStore;
    // Opens the plain preference store; null means the application's native QSettings.
    std::function<std::unique_ptr<QSettings>()> openPreferences;
    // Reading an answer, counted from the arrival of its head.
    std::chrono::milliseconds answerReadBound{15000};
    // The platform's nearby-device relay; null where there is none (desktop systems), and
    // relayed texts then wait in the outbox.
    std::unique_ptr<QuenChannel> quenChannel;
    // The platform's push messaging service; null where there is none (desktop systems), and
    // the push bridge then does nothing.
    std::unique_ptr<PushMessaging> pushMessaging;
    // The most memory that decrypted attachments opened again may keep; the least recently
    // used go first. Files up to 50 MiB each, so this holds one large file or many pictures.
    std::int64_t attachmentMemoryBytes = std::int64_t(64) * 1024 * 1024;

    static AppStateOptions fromBuildConfig(const BuildConfig& config);
};

// What an attachment upload may add to the file's description (voice length, picture size).
struct AttachmentDetails {
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
};

using ChatPtr = std::shared_ptr<const ChatModel>;
using MessagePtr = std::shared_ptr<const ChatMessage>;
using UserPtr = std::shared_ptr<const PublicUser>;
using CallPtr = std::shared_ptr<const CallModel>;
using MessageList = std::vector<MessagePtr>;

// A started one-shot timer of the realtime channel (reconnect back-off, typing expiry);
// destroying the handle cancels it. Injectable so tests need not wait real seconds.
using TimerHandle = std::unique_ptr<QObject>;
using TimerFactory = std::function<TimerHandle(std::chrono::milliseconds delay, std::function<void()> onTimeout)>;

// How received messages are decrypted. The initialisation, message and edit hooks left empty
// go to the encryption service (e2ee()); tests put their own in.
struct MessageCrypto {
    std::function<QCoro::Task<>(QString userId, RequestFunction request)> initialize;
    std::function<QCoro::Task<ChatMessage>(ChatMessage message)> decryptMessage;
    // Text of an edit: nothing when it cannot be decrypted.
    std::function<QCoro::Task<std::optional<QString>>(QString chatId, QString senderId, QString clientId,
                                                      MessageEncryption encryption)>
        decryptText;
    // A text to protect (call signals): nothing when the chat has no key.
    std::function<QCoro::Task<std::optional<MessageEncryption>>(QString chatId, QString senderId, QString clientId,
                                                                QString text)>
        encryptText;
};

// The one change-notifying state object. Screens listen to changed() (synchronous, in the
// order listeners connected) and call its operations; only AppState talks to the service.
// One class, implemented by concern: session.cpp (session and the REST client),
// preferences.cpp (the appearance map), and the messenger files that follow.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(SessionState sessionState READ sessionState NOTIFY changed)
    Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY changed)
    // True while a saved session waits for the service, which could not be reached at the
    // start: the messenger shows the offline snapshot and the start is retried with back-off.
    Q_PROPERTY(bool serviceUnreachable READ serviceUnreachable NOTIFY serviceUnreachableChanged)

public:
    enum class SessionState { SignedOut, NotRegistered, SignedIn };
    Q_ENUM(SessionState)

    enum class ThemeMode { Light, Dark, System };
    Q_ENUM(ThemeMode)

    using Listener = std::function<void()>;
    // Records are immutable and shared: the same pointer is the same record.
    using ChatList = std::vector<std::shared_ptr<const ChatModel>>;
    using UserList = std::vector<std::shared_ptr<const PublicUser>>;
    using CallList = std::vector<std::shared_ptr<const CallModel>>;
    using MessageList = std::vector<std::shared_ptr<const ChatMessage>>;

    explicit AppState(AppStateOptions options, QObject* parent = nullptr);
    ~AppState() override;

    // Listeners run synchronously, in registration order, on every notification.
    QMetaObject::Connection addListener(Listener listener);
    void removeListener(const QMetaObject::Connection& listener);
    void notifyListeners();

    // --- Session and REST client (session.cpp) ---

    // Never raises; ends signed out on any failure. Emits initializedChanged when done.
    QCoro::Task<> initialize();
    QCoro::Task<std::optional<Json>> request(QString method, QString path, std::optional<Json> body = std::nullopt,
                                             bool retry = true);
    // request() as a value, for the encryption service and other units.
    RequestFunction requestFunction();
    QCoro::Task<> rotate();
    QCoro::Task<> tokens(Json answer);
    QCoro::Task<bool> verify(QString email, QString code);
    QCoro::Task<> completeQrLogin(Json answer);
    QCoro::Task<> logout();
    // Starts the messenger for a registered user: chats, cache, realtime channel.
    QCoro::Task<> initializeMessenger();

    // --- Messenger store, offline cache and drafts (store.cpp, cache.cpp) ---

    QCoro::Task<> resumeMessenger();
    QCoro::Task<> loadChats(bool archived = false);
    QCoro::Task<> loadContacts();
    QCoro::Task<> loadMessages(QString chatId, bool older = false);
    QString draft(const QString& chatId) const;
    QCoro::Task<> saveDraft(QString chatId, QString text);
    QCoro::Task<> clearDraft(QString chatId);
    QCoro::Task<> setChatArchived(QString chatId, bool archived);
    QCoro::Task<> setChatPinned(QString chatId, bool pinned);
    QCoro::Task<> setChatFavorite(QString chatId, bool favorite);
    QSet<QString> favoriteChatIds() const;
    bool isFavoriteChat(const QString& chatId) const;
    QCoro::Task<> markRead(QString chatId, std::optional<QString> messageId = std::nullopt);
    QCoro::Task<> clearOfflineCache();

    // The loaded messages of one chat, oldest first; null when the chat was never loaded.
    const MessageList* messagesOf(const QString& chatId) const;

    void setMessageCrypto(MessageCrypto crypto) { m_crypto = std::move(crypto); }

    // --- Sending and message operations (messaging.cpp) ---

    // A text that is empty after trimming sends nothing.
    QCoro::Task<> sendText(QString chatId, QString text, std::optional<QString> replyToId = std::nullopt);
    QCoro::Task<> sendAttachment(QString chatId, MessageAttachment attachment, QString type);
    // Sends a failed message again under its own client id, replacing it in place.
    QCoro::Task<> retryMessage(ChatMessage message);
    // Encrypts when the chat has a key, uploads, and returns the record to send.
    QCoro::Task<MessageAttachment> uploadChatAttachment(QString chatId, QByteArray bytes, QString mimeType,
                                                        QString name, AttachmentDetails details = {});
    // A plain upload (also avatars and group pictures); refreshes the tokens itself on 401.
    QCoro::Task<MessageAttachment> uploadAttachment(QByteArray bytes, QString mimeType, QString name,
                                                    bool retry = true);
    // The plain content of an attachment; decrypted ones are kept in attachmentBytes().
    QCoro::Task<QByteArray> downloadAttachmentBytes(QString url, std::optional<MessageAttachment> attachment,
                                                    QString chatId, bool retry = true);
    QCoro::Task<> editMessage(ChatMessage message, QString text);
    QCoro::Task<> deleteMessage(ChatMessage message, bool forEveryone);
    QCoro::Task<> setMessagePinned(ChatMessage message, bool pinned);
    QCoro::Task<> forwardMessage(ChatMessage message, QStringList chatIds);
    QCoro::Task<> toggleReaction(ChatMessage message, QString emoji);
    QCoro::Task<> sendBotCallback(ChatMessage message, QString data);

    // --- Realtime channel (realtime.cpp) ---

    void sendTyping(const QString& chatId, bool active);
    void setTimerFactory(TimerFactory factory);
    bool realtimeOpen() const { return m_realtimeChannel != nullptr; }

    // --- Calls (calls.cpp) ---

    QCoro::Task<> loadCalls();

    // --- Directory, contacts and groups (directory.cpp) ---
    // Each is one request; the local effect follows only once the service has accepted it.

    // Fewer than two characters after trimming: an empty list, nothing asked.
    QCoro::Task<std::vector<PublicUser>> searchUsers(QString query);
    // Local hits in decrypted encrypted messages first, then the service's; each id once.
    QCoro::Task<std::vector<ChatMessage>> searchMessages(QString chatId, QString query);
    QCoro::Task<std::vector<PublicUser>> loadMembers(QString chatId);
    QCoro::Task<std::vector<PublicUser>> loadBlockedUsers();
    QCoro::Task<> addContact(QString userId);
    QCoro::Task<> removeContact(QString userId);
    // An existing direct chat comes back as the chat list's copy.
    QCoro::Task<ChatModel> createDirectChat(QString userId);
    QCoro::Task<ChatModel> createGroup(QString title, QStringList memberIds, std::optional<QString> avatarUrl,
                                       QString description);
    QCoro::Task<> addGroupMember(QString chatId, QString userId);
    QCoro::Task<> removeGroupMember(QString chatId, QString userId);
    QCoro::Task<> setGroupMemberRole(QString chatId, QString userId, QString role);
    QCoro::Task<> updateGroup(QString chatId, std::optional<QString> avatarUrl, QString description, QString title);
    QCoro::Task<> deleteGroup(QString chatId);
    QCoro::Task<> leaveChat(QString chatId);
    QCoro::Task<> deleteChatForMe(QString chatId);
    QCoro::Task<> blockUser(QString userId);
    QCoro::Task<> unblockUser(QString userId);
    QCoro::Task<> reportUser(QString userId, QString reason);
    // avatarUrl is sent only with includeAvatar; none then removes the picture.
    QCoro::Task<> saveProfile(QString displayName, QString username, QString bio, std::optional<QString> avatarUrl,
                              bool includeAvatar);

    // --- Call operations and signalling (calls.cpp) ---

    QCoro::Task<CallModel> startCall(QString chatId, QString kind);
    QCoro::Task<CallModel> answerCall(QString callId);
    QCoro::Task<> declineCall(QString callId);
    QCoro::Task<> endCall(QString callId);
    QCoro::Task<std::vector<Json>> loadIceServers();
    // Queues one signal for one participant; the send itself runs later, after every earlier
    // one. Raises ApiFailure at once, queueing nothing, while the realtime channel is not ready.
    void sendCallSignal(const QString& callId, const QString& targetUserId, const Json& signal);
    // Removes and returns, in arrival order, the signals of this call that arrived while no
    // call screen listened to callSignals.
    std::vector<Json> takePendingCallSignals(const QString& callId);
    // True while queued signal sends or receptions are still running.
    bool callSignalQueuesBusy() const
    {
        return !m_outgoingSignalQueue.idle() || m_incomingSignalsRunning || !m_incomingSignals.empty();
    }

    // True when nothing of this state waits on the network, the cache writer, the realtime
    // opening or the signal queues: the moment it can be destroyed without abandoning work
    // half-way (tests and an orderly shutdown wait for it).
    bool isIdle() const
    {
        return m_requestsInFlight == 0 && !m_resyncRunning && !m_chatsReloadRunning && !m_cacheWrite
            && m_realtimeOpening.isNull() && !callSignalQueuesBusy() && m_realtimeInbox.empty()
            && m_realtimeHandlersRunning == 0 && !m_sessionRetryRunning;
    }

    QHash<QString, QString> mediaHeaders() const;
    // The headers to load `url` with: mediaHeaders() for the API's own origin, nothing elsewhere.
    // Every loader of pictures, videos and video notes goes through this.
    QHash<QString, QString> mediaHeadersFor(const QUrl& url) const;
    QString currentUserId() const;
    QString displayName() const;

    SessionState sessionState() const;
    bool serviceUnreachable() const { return m_serviceUnreachable; }
    bool initialized() const { return m_initialized; }
    const Json& profile() const { return m_profile; }
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const QUrl& apiBaseUrl() const { return m_apiBaseUrl; }
    QNetworkAccessManager& apiClient() const { return *m_apiClient; }
    SecureStore& secureStorage() const { return *m_secureStorage; }
    // Null until initialize() has opened it.
    QSettings* preferences() const { return m_preferences.get(); }

    QuenService& quen() const { return *m_quen; }
    PushNotifications& push() const { return *m_push; }

    // State owned by the messenger, realtime and sending units; they fill these in.
    const ChatList& chats() const { return m_chats; }
    const ChatList& archivedChats() const { return m_archivedChats; }
    const UserList& contacts() const { return m_contacts; }
    const CallList& calls() const { return m_calls; }
    const QHash<QString, MessageList>& messages() const { return m_messages; }
    const std::shared_ptr<const CallModel>& incomingCall() const { return m_incomingCall; }
    const std::shared_ptr<const CallModel>& activeCall() const { return m_activeCall; }
    const QHash<QString, QString>& drafts() const { return m_drafts; }
    const AttachmentMemory& attachmentBytes() const { return m_attachmentBytes; }
    const QHash<QString, bool>& hasOlder() const { return m_hasOlder; }
    const QHash<QString, QSet<QString>>& typingUsers() const { return m_typingUsers; }
    const std::vector<Json>& pendingCallSignals() const { return m_pendingCallSignals; }
    bool syncing() const { return m_syncing; }
    bool realtimeReady() const { return m_realtimeReady; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    const std::optional<QString>& lastError() const { return m_lastError; }

    // --- End-to-end encryption (e2ee/app_state_e2ee.cpp) ---

    // The one encryption service, created at the first call and kept for the process.
    E2eeService& e2ee();

    // --- Preferences (preferences.cpp) ---

    const Json& appearance() const { return m_appearance; }
    ThemeMode themeMode() const;
    QColor accent() const;
    double fontSize() const;
    bool flag(const QString& key) const;
    QString choice(const QString& key, const QString& fallback) const;
    // Puts the value in the map, notifies, then persists the whole map.
    QCoro::Task<> set(QString key, Json value);
    // The appearance page's reset: drops the look-and-feel keys and turns animations back on.
    QCoro::Task<> resetAppearance();

Q_SIGNALS:
    void changed();
    void initializedChanged();
    void serviceUnreachableChanged();
    // Narrow notices beside changed(), emitted as the list changes, so that each list model
    // re-reads only its own list.
    void chatsChanged();
    void archivedChatsChanged();
    void contactsChanged();
    void callsChanged();
    void messagesChanged(const QString& chatId);
    void typingChanged(const QString& chatId);
    void connectionChanged();
    // Broadcast streams: delivered to the listeners connected at the time, never buffered.
    void incomingMessages(const tavelin::ChatMessage& message);
    void botAnswers(const tavelin::Json& event);
    // Received call signals (the realtime frame with `signal` made plain). Delivered only to
    // receivers connected at the time; without one, the event waits in pendingCallSignals.
    void callSignals(const tavelin::Json& event);

private:
    friend struct AppStateTestAccess;
    friend struct CallsTestAccess;
    friend struct DirectoryTestAccess;
    friend struct StoreTestAccess;
    friend struct MessagingTestAccess;
    friend struct LiveCallsTestAccess;

    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };

    // The signed-in user as the sender of locally created messages.
    PublicUser _me() const;

    // The session an operation started in. Sign-out ends it, and nothing started while the
    // sign-out runs belongs to any session: an operation checks its ticket after every wait
    // and, once its session is over, leaves the store, the caches and the secure store alone,
    // so that nothing of the old account lands in the emptied store or the next account's cache.
    struct SessionTicket {
        quint64 generation = 0;
    };
    SessionTicket _sessionTicket() const { return SessionTicket{m_sessionGeneration}; }
    bool _sessionLive(SessionTicket ticket) const
    {
        return ticket.generation == m_sessionGeneration && !m_signingOut;
    }
    // Waits for the cache write and the draft writes under way, so that none lands after the
    // sign-out deleted what it writes.
    QCoro::Task<> _awaitSecureWriters();

    static void _requireSecureTransport(const QUrl& url);
    static bool _isLoopback(const QUrl& url);
    static std::optional<Json> _decodeBody(const QByteArray& body, const QByteArray& contentType);
    QCoro::Task<> _writeSecureValue(QString key, QString value);
    QCoro::Task<Answer> _send(QNetworkRequest request, QByteArray method, QByteArray payload);
    QCoro::Task<> _loadProfile();
    // The last profile, kept in the secure store so that a start without the service knows
    // whose messenger to open.
    QCoro::Task<> _rememberProfile();
    // The saved session's start: refresh, profile, messenger. Raises ServiceUnreachable when
    // no answer came, any other error when the service refused.
    QCoro::Task<> _restoreSession();
    // rotate(), joined with any refresh already in flight.
    QCoro::Task<> _refreshShared();
    // Opens the messenger of the remembered profile from the snapshot and starts the retries;
    // false when no usable profile is remembered.
    QCoro::Task<bool> _openOfflineSession();
    void _scheduleSessionRetry();
    QCoro::Task<> _retrySession();
    void _setServiceUnreachable(bool unreachable);
    void _openPreferences();
    void _loadAppearance();
    QCoro::Task<> _persistAppearance();
    const Json* _appearanceValue(const QString& key) const;
    // Every message record from the service passes through here (store.cpp).
    QCoro::Task<ChatMessage> _decryptMessage(ChatMessage message);

    // store.cpp
    void _upsertMessage(ChatMessage message);
    void _replaceMessage(const QString& chatId, const QString& messageId,
                         const std::function<ChatMessage(const ChatMessage&)>& transform);
    QCoro::Task<> _loadSecureDrafts();
    QString _draftKey(const QString& chatId) const;
    QCoro::Task<> _loadAllLists();
    void _setMessages(const QString& chatId, MessageList list);
    // Every change to a chat's messages other than an upsert or a local copy forgets the
    // chat's key set, so that the next upsert rebuilds it from the list.
    void _forgetMessageKeys(const QString& chatId) { m_messageKeys.remove(chatId); }
    void _noteMessageKeys(const QString& chatId, const ChatMessage& message);
    void _clearMessengerStore();
    // Reloads of the chat list that event bursts ask for: one runs, one more follows if asked
    // meanwhile, so the last state is always fetched.
    void _requestChatsReload();
    QCoro::Task<> _chatsReloadLoop();

    // messaging.cpp
    struct SendOptions {
        std::optional<MessageAttachment> attachment;
        std::optional<QString> replyToId;
        std::optional<QString> retryClientId;
    };
    // Raises the error of a failed send that the nearby relay did not take.
    QCoro::Task<> _sendMessage(QString chatId, QString text, QString type, SendOptions options);
    void _placeLocalCopy(ChatMessage copy);
    QCoro::Task<bool> _handToRelay(QString chatId, QString clientId, QString text, QString type, bool hasAttachment,
                                   std::optional<Json> encryption, bool encryptionFailed);
    // The whole answer of an upload or a download, with its status; a failure to send or read
    // raises `failureText`.
    QCoro::Task<Answer> _transfer(QNetworkReply* reply, QString failureText, bool boundWholeExchange);

    // cache.cpp
    QString _cacheKey() const;
    QCoro::Task<> _saveMessengerCache();
    QCoro::Task<> _writeCacheSnapshot();
    QCoro::Task<> _loadMessengerCache();
    void _saveMessengerCacheInBackground();

    // realtime.cpp
    QCoro::Task<> _connectRealtime();
    QCoro::Task<> _disconnectRealtime();
    void _onRealtimeDisconnected();
    void _onRealtimeData(const QString& frame);
    void _drainRealtimeInbox(bool whole);
    void _handleRealtimeFrame(const QString& frame);
    void _dispatchRealtimeEvent(const Json& event);
    void _applyTyping(const QString& chatId, const QString& userId, bool active);
    void _applyPresence(const QString& userId, bool online, std::optional<Instant> lastSeenAt);
    QCoro::Task<> _receiveRealtimeMessage(Json message);
    // A message whose chat key could not be had when it arrived (the service or the secure
    // store failed) is stored with the placeholder and decrypted again on a backed-off timer,
    // until it opens or the store no longer shows that placeholder.
    void _awaitChatKey(ChatMessage received);
    void _scheduleDecryptionRetry();
    void _retryDecryptionsNow();
    QCoro::Task<> _retryPendingDecryptions();
    QCoro::Task<> _receiveRealtimeEdit(Json event);
    QCoro::Task<> _resyncAfterRealtimeReady();
    void _startResync();
    void _applyDeleted(const Json& event);
    void _applyReactions(const Json& event);
    void _applyPinned(const Json& event);
    void _applyChatRead(const Json& event);
    void _applyChatRemoved(const Json& event);
    void _queueCallSignal(Json event);
    TimerHandle _startTimer(std::chrono::milliseconds delay, std::function<void()> onTimeout);
    QUrl _realtimeUrl() const;

    // calls.cpp
    void _applyCallEvent(CallModel call);
    QCoro::Task<> _receiveProtectedCallSignal(Json event);
    QCoro::Task<> _drainIncomingSignals();
    void _upsertCall(CallModel call);
    void _putCall(CallPtr call); // _upsertCall without the notification
    QCoro::Task<> _sendProtectedCallSignal(QString callId, QString targetUserId, Json signal);
    // Hands a received plain signal to the callSignals listeners, or keeps it pending.
    void _deliverCallSignal(Json event);
    CallPtr _findCall(const QString& callId, bool includeIncoming) const;
    CallModel _readCallAnswer(const std::optional<Json>& answer) const;
    void _notifyCalls();
    // Whether the call's chat takes part in end-to-end encryption, where no signal may travel
    // in the clear: known from this session, from a sealed message of the chat, or from the
    // service's device list. Raises when the service cannot say.
    QCoro::Task<bool> _callChatProtected(CallPtr call);
    void _noteProtectedCallChat(const QString& chatId);

    // The push bridge's calls to the chat service (store.cpp).
    QCoro::Task<> _registerPushDevice(QString token, QString platform);
    QCoro::Task<> _unregisterPushDevice(QString token);

    // directory.cpp
    QCoro::Task<ChatModel> _adoptCreatedChat(ChatModel created);
    QCoro::Task<> _dropChatLocally(QString chatId);

    QUrl m_apiBaseUrl;
    std::chrono::milliseconds m_answerReadBound;
    // Built at the first connection: loading the TLS backend (which even an empty
    // QSslConfiguration does) costs a start about 13 ms, and a start without a session makes
    // no request at all.
    const QSslConfiguration& _sslConfiguration();
    std::optional<QSslConfiguration> m_sslConfiguration;
    QString m_extraCaFile;
    std::function<std::unique_ptr<QSettings>()> m_openPreferences;

    QNetworkAccessManager* m_apiClient = nullptr; // child of this
    QuenService* m_quen = nullptr;                 // child of this
    PushNotifications* m_push = nullptr;           // child of this
    std::unique_ptr<SecureStore> m_secureStorage;
    std::unique_ptr<QSettings> m_preferences;
    // shared_ptr: its deleter is fixed where the service is made, so this header needs no
    // definition of E2eeService.
    std::shared_ptr<E2eeService> m_e2ee;

    Json m_profile = Json::object();
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    // The refresh in flight; every request that meets 401 meanwhile waits for this same one.
    std::shared_ptr<QCoro::Task<>> m_refreshing;
    std::shared_ptr<QCoro::Task<>> m_resyncing;
    Json m_appearance = Json::object();

    QHash<QString, QString> m_drafts;
    ChatList m_chats;
    ChatList m_archivedChats;
    UserList m_contacts;
    // Counts the contact changes made here, so a contacts load that was answered before one of
    // them is asked again instead of bringing the old list back.
    std::uint64_t m_contactEdits = 0;
    CallList m_calls;
    QHash<QString, MessageList> m_messages;
    // Per chat, every id and merge key (sender and client id) that may be in m_messages (a
    // superset: a key missing here is certainly missing there), so that a new message needs no
    // scan of a long chat.
    QHash<QString, QSet<QString>> m_messageKeys;
    std::shared_ptr<const CallModel> m_incomingCall;
    std::shared_ptr<const CallModel> m_activeCall;
    AttachmentMemory m_attachmentBytes;
    QHash<QString, bool> m_hasOlder;
    QHash<QString, QSet<QString>> m_typingUsers;
    std::vector<Json> m_pendingCallSignals;
    int m_reconnectAttempts = 0;
    bool m_syncing = false;
    bool m_realtimeReady = false;
    // Frames received and not yet handled, oldest first: they are handled in slices between
    // turns of the event loop, so a burst does not freeze the screens.
    std::deque<QString> m_realtimeInbox;
    bool m_realtimeDrainScheduled = false;
    std::optional<QString> m_lastError;

    bool m_initialized = false;
    // The start without the service (session.cpp): set while the saved session waits for it.
    bool m_serviceUnreachable = false;
    TimerHandle m_sessionRetryTimer;
    int m_sessionRetryAttempts = 0;
    bool m_sessionRetryRunning = false;
    // Moves on at the start and at the end of every sign-out (SessionTicket).
    quint64 m_sessionGeneration = 1;
    bool m_signingOut = false;
    // Draft writes under way; a sign-out waits for them before it deletes the drafts.
    std::vector<std::shared_ptr<QCoro::Task<>>> m_draftWrites;

    // Messenger store (the lists themselves are declared above).
    MessageCrypto m_crypto;
    // Cache writes: one runs at a time and covers every save asked for before it took its
    // snapshot; a save asked for later waits for the next one.
    struct CacheWrite {
        quint64 covers = 0;
        std::shared_ptr<QCoro::Task<>> task;
    };
    std::optional<CacheWrite> m_cacheWrite;
    quint64 m_cacheRequested = 0;
    quint64 m_cacheRemovals = 0; // times this state deleted its cache entry
    // The snapshots read, and the only one decoded, while a start refreshes its session: the
    // user's id, which names the entry, is known only after that (cache.cpp).
    struct CachePrefetch;
    std::shared_ptr<CachePrefetch> m_cachePrefetch;
    void _prefetchMessengerCache();
    QCoro::Task<> _dropCachePrefetch();
    // The cache entry (key, text) as this state last read or wrote it, so that a save that
    // would write the very same text again is skipped; forgotten whenever the entry may have
    // changed otherwise.
    std::optional<std::pair<QString, QString>> m_storedCache;
    // The records that text stands for, when known: a save of an equal state is then skipped
    // without serialising it (the start-up save after the lists load, most often).
    std::shared_ptr<const store::CacheSnapshot> m_storedSnapshot;
    bool m_chatsReloadRunning = false;
    bool m_chatsReloadAgain = false;

    // Realtime channel.
    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> m_realtimeChannel{nullptr, nullptr};
    quint64 m_realtimeGeneration = 0; // tells a connection attempt whether it is still wanted
    TimerFactory m_timerFactory;
    TimerHandle m_reconnectTimer;
    std::unordered_map<QString, TimerHandle> m_typingTimers; // chat id + ":" + user id
    QPointer<QWebSocket> m_realtimeOpening; // the socket of an attempt still waiting to open
    QPointer<QTimer> m_realtimeOpenBound;   // that attempt's time bound; firing it ends the attempt
    bool m_resyncRunning = false;
    std::vector<ChatMessage> m_pendingDecryptions; // as received, before decryption
    TimerHandle m_decryptionRetryTimer;
    int m_decryptionRetryAttempts = 0;
    bool m_decryptionRetryRunning = false;
    int m_requestsInFlight = 0; // REST exchanges waiting for their answer
    int m_realtimeHandlersRunning = 0; // received messages and edits still being decrypted
    // Call-signal receptions, handled strictly one after another in arrival order.
    std::deque<Json> m_incomingSignals;
    bool m_incomingSignalsRunning = false;
    // Call-signal sends, written strictly in the order they were asked for.
    SerialQueue m_outgoingSignalQueue;
    // What this session learnt about the protection of call chats (calls.cpp).
    struct CallProtection {
        quint64 generation = 0;
        QSet<QString> protectedChats;
        QSet<QString> plainCalls; // calls whose chat the service reported outside encryption
    };
    CallProtection m_callProtection;
};

} // namespace tavelin
