#pragma once

// MessageActions: what a message bubble does with its message (Tavelin.LiveMessenger). The
// bubble's menu, dialogs and buttons call these by message id; the work goes through AppState's
// operations, and what the user must hear about comes back as noticeRequested(text).
//
//     MessageActions { id: actions; state: bubble.state; chatId: bubble.chatId
//                      onNoticeRequested: (text) => Quen.notice(text) }
//     actions.menuActions(model.messageId)     // [{key, label, icon, destructive}]
//     actions.toggleReaction(model.messageId, "👍")
//
// Operations on a message that is no longer loaded do nothing. Work still running when the
// object goes away ends without touching it.

#include "state/app_state.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QSortFilterProxyModel;

namespace tavelin {

class ChatListModel;

class MessageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(QStringList quickReactions READ quickReactions CONSTANT)
    // The chats a message of this chat can be forwarded to: the main chat list without this
    // chat, in list order (roles of the chat list: chatId, title, avatarUrl, …).
    Q_PROPERTY(QAbstractItemModel* forwardTargets READ forwardTargets NOTIFY forwardTargetsChanged)
    // Actions still waiting on the service.
    Q_PROPERTY(int pending READ pending NOTIFY pendingChanged)

public:
    // Hands a URL to the desktop (a link to the browser, a file to its application); false
    // when refused. Tests put their own in.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit MessageActions(QObject* parent = nullptr);
    ~MessageActions() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QString chatId() const { return m_chatId; }
    void setChatId(const QString& chatId);
    QStringList quickReactions() const;
    QAbstractItemModel* forwardTargets();
    int pending() const { return m_pending; }

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    // Where opened plain attachments are kept; the application's cache location by default.
    void setAttachmentFolder(const QString& folder) { m_attachmentFolder = folder; }
    QString attachmentFolder() const;

    // The menu's rows for the message: [{key, label, icon, destructive}]; empty when unknown.
    Q_INVOKABLE QVariantList menuActions(const QString& messageId) const;
    // False for a failed message: its long press retries it instead.
    Q_INVOKABLE bool opensMenu(const QString& messageId) const;
    Q_INVOKABLE QString copyText(const QString& messageId) const;
    // Puts copyText on the clipboard (or `text` when given: a selection).
    Q_INVOKABLE void copy(const QString& messageId, const QString& selection = QString());
    // Gives every paragraph of a text item's document this proportional line height (a
    // TextEdit has no lineHeight of its own, and a message's text is selectable).
    Q_INVOKABLE void setLineHeight(QQuickTextDocument* document, qreal factor) const;
    // The forward targets as a plain list of chat ids, in list order.
    Q_INVOKABLE QStringList forwardTargetIds() const;

    // Each starts the operation and returns at once; a failure comes back as a notice.
    Q_INVOKABLE void retry(const QString& messageId);
    Q_INVOKABLE void toggleReaction(const QString& messageId, const QString& emoji);
    Q_INVOKABLE void togglePinned(const QString& messageId);
    Q_INVOKABLE void edit(const QString& messageId, const QString& text);
    // `answer` is the delete dialog's: "me" or "everyone".
    Q_INVOKABLE void remove(const QString& messageId, const QString& answer);
    // chatIds in the order they were chosen.
    Q_INVOKABLE void forward(const QString& messageId, const QStringList& chatIds);
    Q_INVOKABLE void pressBotButton(const QString& messageId, int row, int column);
    // A plain attachment opens with the desktop's application for it; an encrypted one asks
    // where to keep a decrypted copy (saveRequested), and the answer goes to saveAttachment.
    Q_INVOKABLE void openAttachment(const QString& messageId);
    Q_INVOKABLE void saveAttachment(const QString& messageId, const QUrl& target);

    // The same operations as awaitable work, for tests; failures end as notices here too.
    QCoro::Task<> _retry(QString messageId);
    QCoro::Task<> _toggleReaction(QString messageId, QString emoji);
    QCoro::Task<> _togglePinned(QString messageId);
    QCoro::Task<> _edit(QString messageId, QString text);
    QCoro::Task<> _remove(QString messageId, QString answer);
    QCoro::Task<> _forward(QString messageId, QStringList chatIds);
    QCoro::Task<> _pressBotButton(QString messageId, int row, int column);
    QCoro::Task<> _openAttachment(QString messageId);
    QCoro::Task<> _saveAttachment(QString messageId, QUrl target);

Q_SIGNALS:
    void stateChanged();
    void chatIdChanged();
    void forwardTargetsChanged();
    void pendingChanged();
    void noticeRequested(const QString& text);
    // An encrypted attachment is about to be saved: the screen asks where (a file dialog) and
    // answers with saveAttachment(messageId, target).
    void saveRequested(const QString& messageId, const QUrl& suggestedFile, const QString& mimeType);

private:
    std::optional<ChatMessage> _message(const QString& messageId) const;
    bool _isMine(const ChatMessage& message) const;
    void _start(QCoro::Task<> task);
    void _rebuildTargets();

    QPointer<AppState> m_state;
    QString m_chatId;
    int m_pending = 0;
    UrlOpener m_openUrl;
    QString m_attachmentFolder;
    std::unique_ptr<ChatListModel> m_chatList;
    std::unique_ptr<QSortFilterProxyModel> m_targets;
};

} // namespace tavelin
