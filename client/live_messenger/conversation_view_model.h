#pragma once

#include "state/app_state.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavelin {

class MessageListModel;

// The state and rules of one open chat: the first load and the paging it arms, the composer
// with its draft and typing reports, sending with its guard, the reply target, bot answers,
// the header's status line and actions, and the wallpaper. LiveConversation.qml binds to it;
// a new one is made for every chat the shell opens.
//
//     ConversationViewModel { id: vm; state: root.state; chatId: root.chatId }
//     Component.onCompleted: vm.open()
class ConversationViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    // The chat's messages, oldest first (MessageListModel's roles); null until state and chat are set.
    Q_PROPERTY(QAbstractListModel* messages READ messages NOTIFY messagesModelChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messageCountChanged)

    // Header.
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    // The picture as an image source ("image://media/…"), empty for none.
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY headerChanged)
    Q_PROPERTY(bool isGroup READ isGroup NOTIFY headerChanged)
    Q_PROPERTY(bool hasPeer READ hasPeer NOTIFY headerChanged)
    Q_PROPERTY(bool peerIsBot READ peerIsBot NOTIFY headerChanged)
    Q_PROPERTY(bool peerOnline READ peerOnline NOTIFY headerChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY headerChanged)
    Q_PROPERTY(bool typing READ typing NOTIFY headerChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY headerChanged)
    // The status line is in the accent colour (someone types, or the peer is online).
    Q_PROPERTY(bool statusAccented READ statusAccented NOTIFY headerChanged)
    Q_PROPERTY(bool canBan READ canBan NOTIFY headerChanged)
    Q_PROPERTY(bool canCall READ canCall NOTIFY headerChanged)

    // Loading and paging.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)
    Q_PROPERTY(bool pagingArmed READ pagingArmed NOTIFY pagingArmedChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY hasOlderChanged)

    // Composer and reply.
    Q_PROPERTY(QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY composerTextChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(bool replying READ replying NOTIFY replyChanged)
    Q_PROPERTY(QString replyToId READ replyToId NOTIFY replyChanged)
    Q_PROPERTY(QString replyToSender READ replyToSender NOTIFY replyChanged)
    Q_PROPERTY(QString replyToText READ replyToText NOTIFY replyChanged)

    // Wallpaper, from the appearance preferences; a transparent colour means the theme's own.
    Q_PROPERTY(QColor wallpaperColor READ wallpaperColor NOTIFY wallpaperChanged)
    Q_PROPERTY(QString wallpaperImage READ wallpaperImage NOTIFY wallpaperChanged)
    Q_PROPERTY(double wallpaperOpacity READ wallpaperOpacity NOTIFY wallpaperChanged)
    Q_PROPERTY(double wallpaperShadeDark READ wallpaperShadeDark NOTIFY wallpaperChanged)
    Q_PROPERTY(double wallpaperShadeLight READ wallpaperShadeLight NOTIFY wallpaperChanged)

public:
    // Paging starts this long after the first load, so the first scroll to the newest
    // message never pages.
    static constexpr int kPagingArmDelayMs = 350;
    // The end of typing is reported this long after the last edit.
    static constexpr int kTypingEndMs = 2000;
    // A scroll this close to the top (pixels) loads the previous page.
    static constexpr double kPagingThreshold = 120;

    explicit ConversationViewModel(QObject* parent = nullptr);
    ~ConversationViewModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QString chatId() const { return m_chatId; }
    void setChatId(const QString& chatId);
    QAbstractListModel* messages() const;
    MessageListModel* messageModel() const { return m_model.get(); }
    int messageCount() const;

    QString title() const;
    QString avatarSource() const;
    bool isGroup() const;
    bool hasPeer() const;
    bool peerIsBot() const;
    bool peerOnline() const;
    QString peerName() const;
    bool typing() const;
    QString statusText() const;
    bool statusAccented() const;
    bool canBan() const;
    bool canCall() const;

    bool loading() const { return m_loading; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool pagingArmed() const { return m_pagingArmed; }
    bool hasOlder() const;

    QString composerText() const { return m_composer; }
    // Every change saves the draft and reports typing (onChanged).
    void setComposerText(const QString& text);
    bool canSend() const { return !m_composer.trimmed().isEmpty(); }
    bool sending() const { return m_sending; }
    bool replying() const { return m_replyTo != nullptr; }
    QString replyToId() const;
    QString replyToSender() const;
    QString replyToText() const;

    QColor wallpaperColor() const;
    QString wallpaperImage() const;
    double wallpaperOpacity() const;
    double wallpaperShadeDark() const;
    double wallpaperShadeLight() const;

    // Opening: the draft into the composer, then the first load. Once.
    Q_INVOKABLE void open();
    Q_INVOKABLE void load();
    QCoro::Task<> loadAsync();
    // The list scrolled: pages when armed, idle and within kPagingThreshold of the top.
    Q_INVOKABLE void _onScroll(double offsetFromTop);
    Q_INVOKABLE void _loadOlder();
    QCoro::Task<> loadOlderAsync();
    Q_INVOKABLE void send();
    QCoro::Task<> sendAsync();
    // The composer's keys before the field: true when handled. Escape cancels the reply;
    // Enter and the keypad's Enter send unless Shift is held.
    Q_INVOKABLE bool _onComposerKey(int key, int modifiers);
    // Escape in the conversation: the reply first. True when it did something.
    Q_INVOKABLE bool cancelTop();
    Q_INVOKABLE void setReplyTo(const QString& messageId);
    Q_INVOKABLE void cancelReply();
    Q_INVOKABLE void retryMessage(const QString& messageId);
    // The call chooser's answer, "audio" or "video".
    Q_INVOKABLE void chooseCall(const QString& value);
    // Whether the ban dialog may confirm this reason.
    Q_INVOKABLE bool banReasonAccepted(const QString& reason) const;
    Q_INVOKABLE void permanentBan(const QString& reason);
    QCoro::Task<> permanentBanAsync(QString reason);
    // Whether the message in `row` is the first of its local calendar day (a date chip above it).
    Q_INVOKABLE bool startsDay(int row) const;
    // The row of a message id, -1 when it is not loaded.
    Q_INVOKABLE int rowOf(const QString& messageId) const;

Q_SIGNALS:
    void stateChanged();
    void chatIdChanged();
    void messagesModelChanged();
    void messageCountChanged();
    void headerChanged();
    void loadingChanged();
    void loadingOlderChanged();
    void pagingArmedChanged();
    void hasOlderChanged();
    void composerTextChanged();
    void sendingChanged();
    void replyChanged();
    void wallpaperChanged();
    // A text for Quen.notice.
    void notice(const QString& text);
    // A bot answer that asks for the "Ответ бота" dialog.
    void botAlert(const QString& text);
    // Scroll to the newest message (after the first load and the user's own sends).
    void scrollBottomRequested();
    // A previous page is in the model.
    void olderLoaded();
    // The call chooser's choice; the calls wire this to startLiveCall.
    void callRequested(bool video);

private:
    void _attach();
    void _onStoreChanged();
    void _onBotAnswer(const Json& event);
    const ChatModel* _chat() const;
    const PublicUser* _peer() const;
    void _setLoadingOlder(bool value);

    QPointer<AppState> m_state;
    QString m_chatId;
    std::unique_ptr<MessageListModel> m_model;
    std::vector<QMetaObject::Connection> m_connections;
    // The chat record the header last showed (pointer identity: records are immutable).
    ChatPtr m_chatRecord;
    bool m_hadOlder = false;
    bool m_typingShown = false;
    Json m_wallpaperShown;
    bool m_opened = false;

    bool m_loading = true;
    bool m_loadingOlder = false;
    bool m_pagingArmed = false;
    bool m_sending = false;
    QString m_composer;
    MessagePtr m_replyTo;
    QTimer m_typingTimer;
    QTimer m_pagingArmTimer;
    // The status line's "был(а) 5 мин назад" moves on with the clock.
    QTimer m_minuteTimer;
};

} // namespace tavelin
