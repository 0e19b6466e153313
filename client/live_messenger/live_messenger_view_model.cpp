/*
 * Holds the shell's navigation state and lets outside events change it through the same setters
 * the UI uses. AppState's signals, the application's lifecycle and calls from QML end up in
 * select(), setSection() or the notification card. The chosen chat is kept as an id and looked up
 * in the main list on each read, so its title and open state follow the list. Setters return early
 * on an equal value, which keeps bindings from being told of changes that did not happen. Both
 * waits, for the card and for a closing chat, come from _startTimer() and are held in their own
 * handles.
 */
#include "live_messenger_view_model.h"

#include "state/background_task.h"
#include "ui/app/media_image_provider.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

namespace tavelin {

namespace {

// The timer has no parent: the returned handle owns it, and destroying the handle ends the wait.
// Passing the timer as the connection's context ties the callback's life to it.
TimerHandle startSingleShot(std::chrono::milliseconds delay, std::function<void()> onTimeout)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTimeout));
    timer->start(delay);
    return timer;
}

// A timer may be let go from inside its own timeout: it is deleted once that has returned.
void dropTimer(TimerHandle& timer)
{
    if (timer)
        timer.release()->deleteLater();
}

// Section 0, the chats, falls to the default and shows the application's name.
QString sectionTitleOf(int section)
{
    switch (section) {
    case 1: return QStringLiteral("Контакты");
    case 2: return QStringLiteral("Звонки");
    case 3: return QStringLiteral("Настройки");
    default: return QStringLiteral("Tavelin");
    }
}

} // namespace

LiveMessengerViewModel::LiveMessengerViewModel(QObject* parent) : QObject(parent)
{
    // A plain QCoreApplication, or none at all, has no such state. m_applicationState then keeps
    // its initial ApplicationActive until applicationStateChanged() is called directly.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_applicationState = QGuiApplication::applicationState();
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &LiveMessengerViewModel::applicationStateChanged);
    }
}

LiveMessengerViewModel::~LiveMessengerViewModel() = default;

void LiveMessengerViewModel::setState(AppState* state)
{
    if (m_state == state)
        return;
    // Without this the previous state would go on delivering messages and pushes here.
    // Disconnecting a connection that was never made does nothing, so the first call needs no
    // check.
    for (auto* connection : {&m_incomingConnection, &m_chatsConnection, &m_pushConnection})
        disconnect(*connection);
    m_state = state;
    if (state) {
        m_incomingConnection = connect(state, &AppState::incomingMessages, this,
                                       &LiveMessengerViewModel::handleIncomingMessage);
        // Whether the chosen id is open depends on the main list.
        m_chatsConnection = connect(state, &AppState::chatsChanged, this, [this] { Q_EMIT selectionChanged(); });
        // The task takes its data by value, because the signal's reference may be gone after the
        // first wait.
        m_pushConnection = connect(&state->push(), &PushNotifications::opened, this,
                                   [this](const PushData& data) { startInBackground(handlePushOpenTask(data)); });
    }
    Q_EMIT stateChanged();
    // The chosen id survives a change of state, but whether it is open and under which title now
    // depends on the new state's list.
    Q_EMIT selectionChanged();
}

void LiveMessengerViewModel::setSection(int section)
{
    // Clamping comes before the comparison: 7 becomes 3, and if 3 is already shown nothing is
    // emitted.
    section = std::clamp(section, 0, 3);
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

QString LiveMessengerViewModel::sectionTitle() const { return sectionTitleOf(m_section); }

// Null means no state, an empty id or no such chat. The bare pointer keeps nothing alive, so use
// it at once and look the chat up again after a co_await.
const ChatModel* LiveMessengerViewModel::_chatInMainList(const QString& chatId) const
{
    if (!m_state || chatId.isEmpty())
        return nullptr;
    for (const ChatPtr& chat : m_state->chats()) {
        if (chat->id == chatId)
            return chat.get();
    }
    return nullptr;
}

bool LiveMessengerViewModel::hasSelectedChat() const { return _chatInMainList(m_selectedChatId) != nullptr; }

QString LiveMessengerViewModel::selectedChatTitle() const
{
    const ChatModel* chat = _chatInMainList(m_selectedChatId);
    return chat ? chat->title : QString();
}

void LiveMessengerViewModel::setChatSearchText(const QString& text)
{
    if (m_chatSearchText == text)
        return;
    m_chatSearchText = text;
    Q_EMIT chatSearchTextChanged();
}

void LiveMessengerViewModel::setMotionAllowed(bool allowed)
{
    if (m_motionAllowed == allowed)
        return;
    m_motionAllowed = allowed;
    Q_EMIT motionAllowedChanged();
}

void LiveMessengerViewModel::setTimerFactory(TimerFactory factory) { m_timerFactory = std::move(factory); }

TimerHandle LiveMessengerViewModel::_startTimer(std::chrono::milliseconds delay, std::function<void()> onTimeout)
{
    return m_timerFactory ? m_timerFactory(delay, std::move(onTimeout)) : startSingleShot(delay, std::move(onTimeout));
}

void LiveMessengerViewModel::_setSelected(const QString& chatId)
{
    if (m_selectedChatId == chatId)
        return;
    m_selectedChatId = chatId;
    Q_EMIT selectionChanged();
}

void LiveMessengerViewModel::_setClosing(bool closing)
{
    if (m_closing == closing)
        return;
    m_closing = closing;
    Q_EMIT closingChanged();
}

// The id is not checked here: one missing from the main list is kept, and counts as open once
// chatsChanged brings that chat.
void LiveMessengerViewModel::select(const QString& chatId)
{
    // A chat chosen while another plays its exit stays open: the exit's end must not close it.
    dropTimer(m_closeTimer);
    _setClosing(false);
    _setSelected(chatId);
}

void LiveMessengerViewModel::closeSelectedChat()
{
    if (m_closing || !hasSelectedChat())
        return;
    if (!m_motionAllowed) {
        _setSelected(QString());
        return;
    }
    // The id stays set during the wait, so the chat and its title remain readable while the exit
    // plays.
    _setClosing(true);
    m_closeTimer = _startTimer(kCloseTime, [this] {
        dropTimer(m_closeTimer);
        // Both together, so that nothing sees the chat gone while still closing.
        const bool wasClosing = m_closing;
        m_closing = false;
        m_selectedChatId.clear();
        Q_EMIT selectionChanged();
        if (wasClosing)
            Q_EMIT closingChanged();
    });
}

void LiveMessengerViewModel::_clearNotification()
{
    dropTimer(m_notificationTimer);
    if (m_notification.isEmpty())
        return;
    m_notification.clear();
    Q_EMIT notificationChanged();
}

// Ends in a read mark for the chosen chat, in nothing when the inAppNotifications flag is off, or
// in a card that replaces the one showing.
void LiveMessengerViewModel::handleIncomingMessage(const ChatMessage& message)
{
    if (!m_state)
        return;
    if (message.chatId == m_selectedChatId) {
        startInBackground(m_state->markRead(message.chatId, message.id));
        return;
    }
    bool cards = true;
    try {
        cards = m_state->flag(QStringLiteral("inAppNotifications"));
    } catch (const PreferenceKindError&) { // NOLINT(bugprone-empty-catch): a wrong kind reads as the default
    }
    if (!cards)
        return;

    // Null for a chat outside the main list; the card is then titled with the sender's name.
    const ChatModel* chat = _chatInMainList(message.chatId);
    QString body = message.text;
    // A message without text shows its attachment's name, such as cat.jpg, and a fixed phrase when
    // there is no name either.
    if (body.isEmpty())
        body = message.attachment && !message.attachment->name.isEmpty() ? message.attachment->name
                                                                         : QStringLiteral("Новое сообщение");
    dropTimer(m_notificationTimer);
    m_notification = QVariantMap{
        {QStringLiteral("id"), message.id},
        {QStringLiteral("chatId"), message.chatId},
        {QStringLiteral("title"), chat ? chat->title : message.sender.displayName},
        {QStringLiteral("body"), body},
        {QStringLiteral("time"), QStringLiteral("сейчас")},
        {QStringLiteral("avatarSource"), MediaImageProvider::sourceFor(message.sender.avatarUrl.value_or(QString()))},
        {QStringLiteral("name"), message.sender.displayName},
    };
    Q_EMIT notificationChanged();
    // Copied for the callback, which runs long after the message reference has ended.
    const QString shownId = message.id;
    m_notificationTimer = _startTimer(kNotificationTime, [this, shownId] {
        // A newer card has a timer of its own, which this one must leave alone.
        if (m_notification.value(QStringLiteral("id")).toString() == shownId)
            _clearNotification();
    });
}

void LiveMessengerViewModel::tapNotification()
{
    if (m_notification.isEmpty())
        return;
    // Read before _clearNotification() empties the map that holds it.
    const QString chatId = m_notification.value(QStringLiteral("chatId")).toString();
    _clearNotification();
    setSection(0);
    select(chatId);
}

void LiveMessengerViewModel::dismissNotification() { _clearNotification(); }

void LiveMessengerViewModel::handlePushOpen(const QVariantMap& data)
{
    PushData push;
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        push.insert(it.key(), it.value().toString());
    startInBackground(handlePushOpenTask(std::move(push)));
}

// Opens the chat only if the main list has it, loading the list once when it does not. A failed
// load is not reported: the second lookup then decides.
QCoro::Task<> LiveMessengerViewModel::handlePushOpenTask(PushData data)
{
    const QString chatId = data.value(QStringLiteral("chatId"));
    if (!m_state || chatId.isEmpty())
        co_return;
    QPointer<LiveMessengerViewModel> self(this);
    if (!_chatInMainList(chatId)) {
        QPointer<AppState> state = m_state;
        try {
            co_await state->loadChats();
        } catch (const std::exception&) { // NOLINT(bugprone-empty-catch): the chat then stays unknown
        }
        // During the wait this object or the state may have gone, or another state been set. self
        // is tested first because the last test reads a member through it.
        if (!self || !state || self->m_state != state)
            co_return;
    }
    if (!_chatInMainList(chatId))
        co_return;
    setSection(0);
    select(chatId);
    _clearNotification();
}

void LiveMessengerViewModel::checkPendingPush()
{
    if (!m_state)
        return;
    if (std::optional<PushData> pending = m_state->push().takePendingOpen())
        startInBackground(handlePushOpenTask(std::move(*pending)));
}

void LiveMessengerViewModel::applicationStateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState before = m_applicationState;
    m_applicationState = state;
    // Only the step into the active state counts: Inactive to Active resumes, Active to Active
    // does not. The new state is stored even when nothing follows, so the next call compares with
    // it.
    if (state != Qt::ApplicationActive || before == Qt::ApplicationActive || !m_state)
        return;
    startInBackground(m_state->resumeMessenger());
    Q_EMIT resumed();
}

} // namespace tavelin
