#pragma once

// LiveMessengerViewModel: the messenger shell's own state and rules, for LiveMessenger.qml.
//
//     LiveMessengerViewModel { id: shell; state: appState; motionAllowed: MessengerMotion.allowed }
//
// It keeps which section is shown, which chat is open (and whether it is playing its exit),
// the chat list's search text across section switches, and the in-app notification card of
// a new message in another chat. It reacts to AppState's incoming messages (a read mark in
// the open chat, otherwise the card for 4 seconds), to tapped push notifications (waiting for
// the chat list when the chat is not known yet) and to the application returning to the
// foreground (resumeMessenger).

#include "state/app_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace tavelin {

class LiveMessengerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    // 0 chats, 1 contacts, 2 calls, 3 settings.
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
    // The id asked for; it counts as open only while the main chat list holds that chat.
    Q_PROPERTY(QString selectedChatId READ selectedChatId NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelectedChat READ hasSelectedChat NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedChatTitle READ selectedChatTitle NOTIFY selectionChanged)
    // The open chat plays its exit; it goes away 210 ms later.
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)
    Q_PROPERTY(QString chatSearchText READ chatSearchText WRITE setChatSearchText NOTIFY chatSearchTextChanged)
    // The messenger's motion check (MessengerMotion.allowed): without it a closing chat goes at once.
    Q_PROPERTY(bool motionAllowed READ motionAllowed WRITE setMotionAllowed NOTIFY motionAllowedChanged)
    // The card's contents: id, chatId, title, body, time, avatarSource, name; empty when none.
    Q_PROPERTY(QVariantMap notification READ notification NOTIFY notificationChanged)
    Q_PROPERTY(bool hasNotification READ hasNotification NOTIFY notificationChanged)

public:
    static constexpr std::chrono::milliseconds kNotificationTime{4000};
    static constexpr std::chrono::milliseconds kCloseTime{210};

    explicit LiveMessengerViewModel(QObject* parent = nullptr);
    ~LiveMessengerViewModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    int section() const { return m_section; }
    void setSection(int section);
    QString sectionTitle() const;
    QString selectedChatId() const { return m_selectedChatId; }
    bool hasSelectedChat() const;
    QString selectedChatTitle() const;
    bool closing() const { return m_closing; }
    QString chatSearchText() const { return m_chatSearchText; }
    void setChatSearchText(const QString& text);
    bool motionAllowed() const { return m_motionAllowed; }
    void setMotionAllowed(bool allowed);
    QVariantMap notification() const { return m_notification; }
    bool hasNotification() const { return !m_notification.isEmpty(); }

    // The notification timer and the closing wait; tests put a clock of their own in.
    void setTimerFactory(TimerFactory factory);

    // Opens a chat (also a search or group sheet's result).
    Q_INVOKABLE void select(const QString& chatId);
    // Narrow layout only: the open chat plays its exit, then goes. A second call meanwhile,
    // or one with nothing open, does nothing.
    Q_INVOKABLE void closeSelectedChat();
    // The card was tapped: it goes and its chat opens in the chats section.
    Q_INVOKABLE void tapNotification();
    // The card was swiped away (or Escape pressed).
    Q_INVOKABLE void dismissNotification();
    // A tapped push notification's data; only "chatId" is read.
    Q_INVOKABLE void handlePushOpen(const QVariantMap& data);
    // Once after the first frame: the notification that launched the application, if any.
    Q_INVOKABLE void checkPendingPush();
    // The application's lifecycle; returning to the foreground after being inactive or
    // hidden resumes the messenger. Connected to the application by itself where there is one.
    Q_INVOKABLE void applicationStateChanged(Qt::ApplicationState state);

    // _handleIncomingMessage: what AppState's incomingMessages brings.
    void handleIncomingMessage(const ChatMessage& message);
    QCoro::Task<> handlePushOpenTask(PushData data);

Q_SIGNALS:
    void stateChanged();
    void sectionChanged();
    void selectionChanged();
    void closingChanged();
    void chatSearchTextChanged();
    void motionAllowedChanged();
    void notificationChanged();
    // resumeMessenger was started (the application came back).
    void resumed();

private:
    void _setSelected(const QString& chatId);
    void _setClosing(bool closing);
    void _clearNotification();
    TimerHandle _startTimer(std::chrono::milliseconds delay, std::function<void()> onTimeout);
    const ChatModel* _chatInMainList(const QString& chatId) const;

    QPointer<AppState> m_state;
    QMetaObject::Connection m_incomingConnection;
    QMetaObject::Connection m_chatsConnection;
    QMetaObject::Connection m_pushConnection;
    int m_section = 0;
    QString m_selectedChatId;
    bool m_closing = false;
    QString m_chatSearchText;
    bool m_motionAllowed = true;
    QVariantMap m_notification;
    TimerHandle m_notificationTimer;
    TimerHandle m_closeTimer;
    TimerFactory m_timerFactory;
    Qt::ApplicationState m_applicationState = Qt::ApplicationActive;
};

} // namespace tavelin
