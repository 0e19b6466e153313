/*
 * Presents one chat of the store to the conversation screen. _attach runs whenever the state or
 * the chat id changes and rebuilds the message model, the store connections and the snapshots that
 * later changes are compared with. open then restores the draft and starts the first load, after
 * which a timer arms paging by scroll. The loading, sending and banning coroutines hold weak
 * pointers and check them again after an await, because the screen can close meanwhile. Errors
 * reach the user as notice, except the end of the session, which stays silent.
 */
#include "live_messenger/conversation_view_model.h"

#include "live_messenger/message_list_model.h"
#include "live_messenger/messenger_format.h"
#include "state/background_task.h"
#include "ui/app/media_image_provider.h"
#include "ui/common/error_text.h"

#include <QUrl>

#include <algorithm>

namespace tavelin {

namespace {

// Null stands for a missing key, a JSON null and an appearance that is no object alike. The
// pointer leads into the store's own value, so use it at once and do not keep it.
const Json* appearanceValue(const AppState& state, const char* key)
{
    const Json& appearance = state.appearance();
    if (!appearance.is_object())
        return nullptr;
    const auto it = appearance.find(key);
    if (it == appearance.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A value of another kind counts as absent, since get<double> would throw on a string; callers
// then fall back to their defaults.
std::optional<double> appearanceNumber(const AppState& state, const char* key)
{
    const Json* value = appearanceValue(state, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

// The wallpaper keys as one value, to tell whether any of them changed.
Json wallpaperKeys(const AppState& state)
{
    Json keys = Json::array();
    for (const char* key : {"wallpaper", "wallpaperImage", "wallpaperOpacity", "wallpaperShade"}) {
        const Json* value = appearanceValue(state, key);
        // A missing key takes its place as null, so the array keeps one slot per key and positions
        // stay comparable: with just an opacity of 0.5 set it is [null, null, 0.5, null].
        keys.push_back(value ? *value : Json());
    }
    return keys;
}

// Anything but a JSON true, including the string "true" or a missing key, means no admin.
bool profileIsAdmin(const AppState& state)
{
    const Json& profile = state.profile();
    if (!profile.is_object())
        return false;
    const auto it = profile.find("isAdmin");
    return it != profile.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

ConversationViewModel::ConversationViewModel(QObject* parent)
    : QObject(parent)
{
    // Single shot, and start() on a running timer begins the interval anew, so a burst of edits
    // ends in one "stopped typing" report.
    m_typingTimer.setSingleShot(true);
    m_typingTimer.setTimerType(Qt::PreciseTimer);
    m_typingTimer.setInterval(kTypingEndMs);
    connect(&m_typingTimer, &QTimer::timeout, this, [this] {
        if (m_state)
            m_state->sendTyping(m_chatId, false);
    });
    m_pagingArmTimer.setSingleShot(true);
    m_pagingArmTimer.setInterval(kPagingArmDelayMs);
    // Armed without a rebuild of the list: only the scroll rule reads it.
    connect(&m_pagingArmTimer, &QTimer::timeout, this, [this] {
        m_pagingArmed = true;
        Q_EMIT pagingArmedChanged();
    });
    // The "last seen" wording ages without any store change, so the header is announced again
    // every 30 s. While the peer types or is online the text does not depend on the clock and the
    // tick is skipped.
    m_minuteTimer.setInterval(30000);
    connect(&m_minuteTimer, &QTimer::timeout, this, [this] {
        if (!typing() && !peerOnline())
            Q_EMIT headerChanged();
    });
}

ConversationViewModel::~ConversationViewModel()
{
    // Done before the farewell below, so that a store signal set off by sendTyping cannot call
    // back into an object being destroyed.
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    // Leaving the chat ends whatever typing this screen reported.
    if (m_state && m_opened)
        m_state->sendTyping(m_chatId, false);
}

void ConversationViewModel::setState(AppState* state)
{
    if (m_state == state)
        return;
    m_state = state;
    _attach();
    Q_EMIT stateChanged();
}

void ConversationViewModel::setChatId(const QString& chatId)
{
    if (m_chatId == chatId)
        return;
    m_chatId = chatId;
    _attach();
    Q_EMIT chatIdChanged();
}

// Works with state and chat id set in either order: until both are there it just clears
// everything. The signals at the end go out in both cases, so the view also drops what belonged to
// the former chat.
void ConversationViewModel::_attach()
{
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_model.reset();
    m_chatRecord.reset();
    if (m_state && !m_chatId.isEmpty()) {
        AppState* state = m_state;
        m_model = std::make_unique<MessageListModel>(*state, m_chatId);
        auto countChanged = [this] { Q_EMIT messageCountChanged(); };
        // Connections from the model vanish with it; those from the store further down would pile
        // up on each attach, which is why their handles are collected.
        connect(m_model.get(), &QAbstractItemModel::rowsInserted, this, countChanged);
        connect(m_model.get(), &QAbstractItemModel::rowsRemoved, this, countChanged);
        connect(m_model.get(), &QAbstractItemModel::modelReset, this, countChanged);
        m_connections.push_back(connect(state, &AppState::changed, this, [this] { _onStoreChanged(); }));
        m_connections.push_back(connect(state, &AppState::typingChanged, this, [this](const QString& chatId) {
            if (chatId == m_chatId)
                _onStoreChanged();
        }));
        m_connections.push_back(
            connect(state, &AppState::botAnswers, this, [this](const Json& event) { _onBotAnswer(event); }));
        m_chatRecord = nullptr;
        // The main list is searched first, then the archive. A chat in neither leaves the record
        // null, and the header getters return empty values until _onStoreChanged finds it.
        for (const AppState::ChatList* list : {&state->chats(), &state->archivedChats()}) {
            const auto it = std::find_if(list->begin(), list->end(),
                                         [this](const ChatPtr& chat) { return chat && chat->id == m_chatId; });
            if (it != list->end()) {
                m_chatRecord = *it;
                break;
            }
        }
        // Snapshots of what the signals below announce; without them the next store change would
        // report the same values again.
        m_hadOlder = hasOlder();
        m_typingShown = typing();
        m_wallpaperShown = wallpaperKeys(*state);
        m_minuteTimer.start();
    } else {
        m_minuteTimer.stop();
    }
    Q_EMIT messagesModelChanged();
    Q_EMIT messageCountChanged();
    Q_EMIT headerChanged();
    Q_EMIT hasOlderChanged();
    Q_EMIT wallpaperChanged();
}

// The store's changed signal does not say what changed, so each part is compared with its snapshot
// and announced when it differs. This keeps the header and wallpaper from being re-evaluated on
// unrelated changes.
void ConversationViewModel::_onStoreChanged()
{
    if (!m_state)
        return;
    // Records are compared by pointer further down: a different pointer for the same id counts as
    // a changed chat.
    ChatPtr record;
    for (const AppState::ChatList* list : {&m_state->chats(), &m_state->archivedChats()}) {
        const auto it = std::find_if(list->begin(), list->end(),
                                     [this](const ChatPtr& chat) { return chat && chat->id == m_chatId; });
        if (it != list->end()) {
            record = *it;
            break;
        }
    }
    // A chat that left both lists keeps its last header.
    const bool chatChanged = record && record != m_chatRecord;
    if (chatChanged)
        m_chatRecord = record;
    const bool typingNow = typing();
    if (chatChanged || typingNow != m_typingShown) {
        m_typingShown = typingNow;
        Q_EMIT headerChanged();
    }
    const bool older = hasOlder();
    if (older != m_hadOlder) {
        m_hadOlder = older;
        Q_EMIT hasOlderChanged();
    }
    Json wallpaper = wallpaperKeys(*m_state);
    if (wallpaper != m_wallpaperShown) {
        m_wallpaperShown = std::move(wallpaper);
        Q_EMIT wallpaperChanged();
    }
}

// The event is loose JSON, so the kind of each field is checked before get, which throws on a
// mismatch. Events for other chats and those without text are dropped.
void ConversationViewModel::_onBotAnswer(const Json& event)
{
    if (!event.is_object())
        return;
    const auto chat = event.find("chatId");
    if (chat == event.end() || !chat->is_string() || QString::fromStdString(chat->get<std::string>()) != m_chatId)
        return;
    const auto text = event.find("text");
    if (text == event.end() || !text->is_string() || text->get<std::string>().empty())
        return;
    const QString answer = QString::fromStdString(text->get<std::string>());
    const auto alert = event.find("showAlert");
    // An absent or non-boolean showAlert gives the lighter notice.
    if (alert != event.end() && alert->is_boolean() && alert->get<bool>())
        Q_EMIT botAlert(answer);
    else
        Q_EMIT notice(answer);
}

QAbstractListModel* ConversationViewModel::messages() const
{
    return m_model.get();
}

int ConversationViewModel::messageCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

// Borrowed from m_chatRecord, so valid until _attach or _onStoreChanged replaces the record; do
// not hold it across an await.
const ChatModel* ConversationViewModel::_chat() const
{
    return m_chatRecord.get();
}

const PublicUser* ConversationViewModel::_peer() const
{
    const ChatModel* chat = _chat();
    return chat && chat->peer ? &*chat->peer : nullptr;
}

QString ConversationViewModel::title() const
{
    const ChatModel* chat = _chat();
    return chat ? chat->title : QString();
}

QString ConversationViewModel::avatarSource() const
{
    const ChatModel* chat = _chat();
    if (!chat || !chat->avatarUrl || chat->avatarUrl->isEmpty())
        return {};
    return MediaImageProvider::sourceFor(*chat->avatarUrl).toString();
}

bool ConversationViewModel::isGroup() const
{
    const ChatModel* chat = _chat();
    return chat && chat->type == QLatin1String("group");
}

bool ConversationViewModel::hasPeer() const
{
    return _peer() != nullptr;
}

bool ConversationViewModel::peerIsBot() const
{
    const PublicUser* peer = _peer();
    return peer && peer->isBot;
}

bool ConversationViewModel::peerOnline() const
{
    const PublicUser* peer = _peer();
    return peer && peer->online;
}

QString ConversationViewModel::peerName() const
{
    const PublicUser* peer = _peer();
    return peer ? peer->displayName : QString();
}

bool ConversationViewModel::typing() const
{
    if (!m_state)
        return false;
    const auto it = m_state->typingUsers().constFind(m_chatId);
    // An entry with an empty set of users counts as nobody typing.
    return it != m_state->typingUsers().constEnd() && !it->isEmpty();
}

// The order decides: typing outranks everything, and a bot is named as such even when it is
// online.
QString ConversationViewModel::statusText() const
{
    if (typing())
        return QStringLiteral("печатает…");
    // isGroup is true just when a record exists, so _chat() is not null here.
    if (isGroup())
        return memberCountText(_chat()->memberCount);
    const PublicUser* peer = _peer();
    if (peer && peer->isBot)
        return QStringLiteral("официальный бот");
    if (peer && peer->online)
        return QStringLiteral("в сети");
    return _lastSeen(peer);
}

bool ConversationViewModel::statusAccented() const
{
    return typing() || peerOnline();
}

bool ConversationViewModel::canBan() const
{
    const PublicUser* peer = _peer();
    return m_state && profileIsAdmin(*m_state) && peer && !peer->isBot;
}

// A chat without a peer, such as a group, passes; a bot is the one case refused.
bool ConversationViewModel::canCall() const
{
    const PublicUser* peer = _peer();
    return !peer || !peer->isBot;
}

bool ConversationViewModel::hasOlder() const
{
    return m_state && m_state->hasOlder().value(m_chatId, false);
}

QString ConversationViewModel::replyToId() const
{
    return m_replyTo ? m_replyTo->id : QString();
}

QString ConversationViewModel::replyToSender() const
{
    return m_replyTo ? m_replyTo->sender.displayName : QString();
}

QString ConversationViewModel::replyToText() const
{
    if (!m_replyTo)
        return {};
    // A message without text is quoted by a placeholder, so the reply bar is not blank.
    return m_replyTo->text.isEmpty() ? QStringLiteral("Вложение") : m_replyTo->text;
}

QColor ConversationViewModel::wallpaperColor() const
{
    // Transparent for none: QML reads an invalid colour as opaque black.
    if (!m_state)
        return Qt::transparent;
    const std::optional<double> argb = appearanceNumber(*m_state, "wallpaper");
    if (!argb)
        return Qt::transparent;
    // Goes through a 64-bit integer because the colour may be stored signed or unsigned, and
    // converting a negative double straight to an unsigned type is undefined. Both -16777216 and
    // 4278190080 become 0xFF000000, opaque black.
    return QColor::fromRgba(static_cast<quint32>(static_cast<std::int64_t>(*argb)));
}

QString ConversationViewModel::wallpaperImage() const
{
    if (!m_state)
        return {};
    const Json* value = appearanceValue(*m_state, "wallpaperImage");
    if (!value || !value->is_string() || value->get<std::string>().empty())
        return {};
    const QString uri = QString::fromStdString(value->get<std::string>());
    const QUrl url(uri);
    // Local files are used directly; any other address goes through the image provider.
    if (url.scheme() == QLatin1String("file"))
        return url.toString();
    // Pictures from the network come through the service's image loader (its CA, its token
    // for its own origin only).
    return MediaImageProvider::sourceFor(uri).toString();
}

double ConversationViewModel::wallpaperOpacity() const
{
    const std::optional<double> value = m_state ? appearanceNumber(*m_state, "wallpaperOpacity") : std::nullopt;
    // Unset means fully opaque, and the lower bound keeps the picture visible: a stored 0.05
    // becomes 0.15.
    return std::clamp(value.value_or(1.0), 0.15, 1.0);
}

double ConversationViewModel::wallpaperShadeDark() const
{
    const std::optional<double> value = m_state ? appearanceNumber(*m_state, "wallpaperShade") : std::nullopt;
    return std::clamp(value.value_or(0.18), 0.0, 0.7);
}

double ConversationViewModel::wallpaperShadeLight() const
{
    const std::optional<double> value = m_state ? appearanceNumber(*m_state, "wallpaperShade") : std::nullopt;
    return std::clamp(value.value_or(0.04), 0.0, 0.7);
}

// --- Opening and loading ---

void ConversationViewModel::open()
{
    // Returning before m_opened is set lets the view call again once the state and the chat id are
    // there; after that, further calls do nothing.
    if (m_opened || !m_state || m_chatId.isEmpty())
        return;
    m_opened = true;
    // Written to the member directly: setComposerText would save the draft straight back and
    // report the user as typing.
    m_composer = m_state->draft(m_chatId);
    Q_EMIT composerTextChanged();
    load();
}

void ConversationViewModel::load()
{
    startInBackground(loadAsync());
}

QCoro::Task<> ConversationViewModel::loadAsync()
{
    // Kept as locals because the members may change or vanish while the coroutine is suspended;
    // self turns null when the screen closes.
    QPointer<ConversationViewModel> self(this);
    QPointer<AppState> state = m_state;
    const QString chatId = m_chatId;
    if (!state || chatId.isEmpty())
        co_return;
    try {
        auto loading = state->loadMessages(chatId);
        co_await std::move(loading);
        if (!self || !state)
            co_return;
        // The read mark names the newest message the service knows: a local copy still on
        // its way (or failed) has no id there yet.
        std::optional<QString> newest;
        if (const MessageList* list = state->messagesOf(chatId)) {
            // Walks back from the newest message. For ids a, b, local:1 the mark is b; if all are
            // local, newest stays unset and markRead is still called.
            for (auto it = list->rbegin(); it != list->rend(); ++it) {
                if (!(*it)->id.startsWith(QLatin1String("local:"))) {
                    newest = (*it)->id;
                    break;
                }
            }
        }
        auto marking = state->markRead(chatId, newest);
        co_await std::move(marking);
    } catch (const SessionEnded&) {
        co_return; // signed out meanwhile: nothing to show
    } catch (...) {
        if (self)
            Q_EMIT self->notice(currentErrorText());
    }
    // A load that failed with a notice also arrives here, so the loading state ends and paging is
    // armed either way.
    if (!self)
        co_return;
    // The rows must be in the model before the view is asked to scroll to the bottom, or it would
    // stop at the old end.
    if (m_model)
        m_model->refresh();
    m_loading = false;
    Q_EMIT loadingChanged();
    Q_EMIT scrollBottomRequested();
    // Until this fires _onScroll ignores positions, so the list being near its top while it is
    // first laid out does not fetch an older page.
    m_pagingArmTimer.start();
}

void ConversationViewModel::_onScroll(double offsetFromTop)
{
    if (!m_pagingArmed || m_loadingOlder)
        return;
    if (offsetFromTop <= kPagingThreshold && hasOlder())
        _loadOlder();
}

// Signals real changes alone, which lets _loadOlder and loadOlderAsync both set the flag without a
// double report.
void ConversationViewModel::_setLoadingOlder(bool value)
{
    if (m_loadingOlder == value)
        return;
    m_loadingOlder = value;
    Q_EMIT loadingOlderChanged();
}

void ConversationViewModel::_loadOlder()
{
    if (m_loadingOlder || !m_state)
        return;
    // Set before the coroutine starts, so a second call in the same turn is ignored.
    _setLoadingOlder(true);
    startInBackground(loadOlderAsync());
}

QCoro::Task<> ConversationViewModel::loadOlderAsync()
{
    QPointer<ConversationViewModel> self(this);
    QPointer<AppState> state = m_state;
    const QString chatId = m_chatId;
    if (!state)
        co_return;
    _setLoadingOlder(true);
    try {
        auto loading = state->loadMessages(chatId, true);
        co_await std::move(loading);
        if (!self)
            co_return;
        if (m_model)
            m_model->refresh();
        // Sent with the new rows in place and m_loadingOlder still set, so scrolling done in
        // answer to it cannot start the next page at once.
        Q_EMIT olderLoaded();
    } catch (const SessionEnded&) {
        co_return; // signed out meanwhile: nothing to show
    } catch (...) {
        if (!self)
            co_return;
        Q_EMIT notice(currentErrorText());
    }
    if (self)
        _setLoadingOlder(false);
}

// --- Composer, typing and sending ---

void ConversationViewModel::setComposerText(const QString& text)
{
    // Also stops the echo when the field writes back the text it just received, which would
    // otherwise save the draft and report typing again.
    if (text == m_composer)
        return;
    m_composer = text;
    Q_EMIT composerTextChanged();
    if (!m_state || m_chatId.isEmpty())
        return;
    // onChanged: the draft on every change, typing reported, its end 2 s after the last edit.
    startInBackground(m_state->saveDraft(m_chatId, text), [](std::exception_ptr) {});
    m_state->sendTyping(m_chatId, true);
    m_typingTimer.start();
}

void ConversationViewModel::send()
{
    startInBackground(sendAsync());
}

QCoro::Task<> ConversationViewModel::sendAsync()
{
    // Taken before the composer is cleared below. Text of nothing but blanks is not sent, and
    // neither is a second call while one is under way.
    const QString text = m_composer.trimmed();
    if (text.isEmpty() || m_sending || !m_state)
        co_return;
    QPointer<ConversationViewModel> self(this);
    QPointer<AppState> state = m_state;
    const QString chatId = m_chatId;
    m_sending = true;
    Q_EMIT sendingChanged();
    // Cleared directly, since setComposerText would save an empty draft and report typing.
    m_composer.clear();
    Q_EMIT composerTextChanged();
    // Stopped first, or it would fire later and report the end of typing a second time.
    m_typingTimer.stop();
    // A keyring that refuses the deletion leaves a stale draft, nothing worse; the send goes on.
    startInBackground(state->clearDraft(chatId), [](std::exception_ptr) {});
    state->sendTyping(chatId, false);
    // The id is copied before the await because the user can change or cancel the reply while the
    // message is on its way.
    std::optional<QString> replyTo;
    if (m_replyTo)
        replyTo = m_replyTo->id;
    try {
        auto sending = state->sendText(chatId, text, replyTo);
        co_await std::move(sending);
        if (!self)
            co_return;
        if (m_replyTo) {
            m_replyTo.reset();
            Q_EMIT replyChanged();
        }
        Q_EMIT scrollBottomRequested();
    } catch (const SessionEnded&) {
        co_return;
    } catch (...) {
        // The reply target stays; the text is not put back. The failed copy is the user's
        // own message, there to be retried: bring it into view as a sent one would be.
        if (!self)
            co_return;
        Q_EMIT notice(currentErrorText());
        Q_EMIT scrollBottomRequested();
    }
    if (!self)
        co_return;
    m_sending = false;
    Q_EMIT sendingChanged();
}

// The result tells the field whether the key was consumed. Enter sends with any modifier but
// Shift, and Escape is consumed only when there was a reply to cancel.
bool ConversationViewModel::_onComposerKey(int key, int modifiers)
{
    if (key == Qt::Key_Escape)
        return cancelTop();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (modifiers & Qt::ShiftModifier)
            return false; // the field breaks the line
        send();
        return true;
    }
    return false;
}

bool ConversationViewModel::cancelTop()
{
    if (m_replyTo) {
        cancelReply();
        return true;
    }
    // A running voice recording is cancelled next, once recording exists.
    return false;
}

void ConversationViewModel::setReplyTo(const QString& messageId)
{
    const int row = rowOf(messageId);
    if (row < 0)
        return;
    // rowOf returns -1 without a model, so m_model exists here. The message itself is kept, not
    // its row, because rows shift when an older page is inserted.
    m_replyTo = m_model->itemAt(row);
    Q_EMIT replyChanged();
}

void ConversationViewModel::cancelReply()
{
    if (!m_replyTo)
        return;
    m_replyTo.reset();
    Q_EMIT replyChanged();
}

void ConversationViewModel::retryMessage(const QString& messageId)
{
    const int row = rowOf(messageId);
    if (row < 0 || !m_state)
        return;
    QPointer<ConversationViewModel> self(this);
    startInBackground(m_state->retryMessage(*m_model->itemAt(row)), [self](std::exception_ptr error) {
        if (!self)
            return;
        try {
            // Rethrown to make it the current exception again: that lets the handlers tell an
            // ended session apart and gives currentErrorText something to read.
            std::rethrow_exception(error);
        } catch (const SessionEnded&) {
        } catch (...) {
            Q_EMIT self->notice(currentErrorText());
        }
    });
}

void ConversationViewModel::chooseCall(const QString& value)
{
    if (value != QLatin1String("audio") && value != QLatin1String("video"))
        return;
    // With nobody connected to callRequested the tap would have no effect at all, so the user gets
    // a notice instead.
    if (isSignalConnected(QMetaMethod::fromSignal(&ConversationViewModel::callRequested)))
        Q_EMIT callRequested(value == QLatin1String("video"));
    else
        Q_EMIT notice(QStringLiteral("Звонки пока недоступны."));
}

// Uses the same trimmed test as permanentBanAsync, so a reason accepted here is not dropped there.
bool ConversationViewModel::banReasonAccepted(const QString& reason) const
{
    return !reason.trimmed().isEmpty();
}

void ConversationViewModel::permanentBan(const QString& reason)
{
    startInBackground(permanentBanAsync(reason));
}

// The reason comes by value because the caller's string may be gone when the coroutine resumes.
// The peer pointer is used for the path before the await and not after it, as the chat record can
// be replaced meanwhile.
QCoro::Task<> ConversationViewModel::permanentBanAsync(QString reason)
{
    const QString trimmed = reason.trimmed();
    const PublicUser* peer = _peer();
    if (trimmed.isEmpty() || !peer || !m_state)
        co_return;
    QPointer<ConversationViewModel> self(this);
    Json body = Json::object();
    body["permanent"] = true;
    body["reason"] = trimmed.toStdString();
    const QString path = QStringLiteral("/admin/users/") + peer->id + QStringLiteral("/suspension");
    try {
        auto banning = m_state->request(QStringLiteral("POST"), path, body);
        co_await std::move(banning);
        if (!self)
            co_return;
        Q_EMIT notice(QStringLiteral("Пользователь заблокирован навсегда."));
    } catch (const SessionEnded&) {
        co_return; // signed out meanwhile: nothing to show
    } catch (...) {
        if (!self)
            co_return;
        Q_EMIT notice(currentErrorText());
    }
}

bool ConversationViewModel::startsDay(int row) const
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return false;
    // The top row opens a day whatever its date. Once an older page lands above it, the same
    // message is compared with its predecessor and may answer differently.
    if (row == 0)
        return true;
    return !_sameDay(m_model->itemAt(row - 1)->createdAt, m_model->itemAt(row)->createdAt);
}

int ConversationViewModel::rowOf(const QString& messageId) const
{
    if (!m_model || messageId.isEmpty())
        return -1;
    const auto& items = m_model->items();
    // Searches from the newest end. The index is signed so that the loop ends below zero; an
    // unsigned one would wrap around.
    for (int row = static_cast<int>(items.size()) - 1; row >= 0; --row) {
        if (items[static_cast<size_t>(row)]->id == messageId)
            return row;
    }
    return -1;
}

} // namespace tavelin
