#pragma once

#include "live_messenger/chat_list_model.h"
#include "state/app_state.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavelin {

// The chats section: the visible chats (search and filter chip over the store's order), the
// hidden archive and its sheet, what the body shows instead of a list, and the tile menu's
// operations. Failures of the operations come out as `failed` with the text to show; none is
// reported once the view-model is gone.
class ChatsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    // As the user typed it; the list compares it trimmed and in lower case.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString filter READ filter NOTIFY storeChanged)
    Q_PROPERTY(QAbstractItemModel* chats READ chats NOTIFY stateChanged)
    Q_PROPERTY(QAbstractItemModel* archivedChats READ archivedChats NOTIFY stateChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY countsChanged)
    Q_PROPERTY(int archivedCount READ archivedCount NOTIFY countsChanged)
    Q_PROPERTY(bool archiveRevealed READ archiveRevealed NOTIFY archiveChanged)
    Q_PROPERTY(bool archiveRowVisible READ archiveRowVisible NOTIFY archiveChanged)
    Q_PROPERTY(bool archiveLoading READ archiveLoading NOTIFY archiveChanged)
    // The first load runs and nothing is there yet: the body is a progress indicator.
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY storeChanged)
    // The service could not be reached (a failed synchronisation, or a start still waiting for
    // the service) and there is nothing to show: the connection banner.
    Q_PROPERTY(bool connectionBannerVisible READ connectionBannerVisible NOTIFY storeChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY storeChanged)
    // What the body says when no chat is visible.
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY countsChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY countsChanged)
    Q_PROPERTY(bool emptyOffersNewChat READ emptyOffersNewChat NOTIFY countsChanged)

public:
    explicit ChatsViewModel(QObject* parent = nullptr);
    ~ChatsViewModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    QString filter() const;
    QAbstractItemModel* chats() const;
    QAbstractItemModel* archivedChats() const;
    ChatListModel* chatModel() const { return m_chats.get(); }
    ChatListModel* archivedModel() const { return m_archived.get(); }
    int visibleCount() const;
    int archivedCount() const;
    bool archiveRevealed() const { return m_archiveRevealed; }
    bool archiveRowVisible() const;
    bool archiveLoading() const { return m_archiveLoading; }
    bool showProgress() const;
    bool connectionBannerVisible() const;
    QString lastError() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    bool emptyOffersNewChat() const;

    // Stores the chip's key, also when it is the selected one.
    Q_INVOKABLE void setFilter(const QString& key);
    // Pull to refresh.
    Q_INVOKABLE void refresh();
    // A pull past the top of the list: reveals the hidden archive once. True when it did, so
    // the view gives its haptic click.
    Q_INVOKABLE bool revealArchive();
    // The archive sheet opened (one load of the archived chats) and closed.
    Q_INVOKABLE void archiveOpened();
    Q_INVOKABLE void archiveClosed();
    Q_INVOKABLE void setPinned(const QString& chatId, bool pinned);
    Q_INVOKABLE void setFavorite(const QString& chatId, bool favorite);
    Q_INVOKABLE void archive(const QString& chatId);
    // From the archive sheet; a failure shows nothing there.
    Q_INVOKABLE void unarchive(const QString& chatId);
    // Deletes the chat for this user (the view asks first).
    Q_INVOKABLE void deleteChat(const QString& chatId);
    // The connection banner's retry.
    Q_INVOKABLE void retry();
    // The row of a chat in the visible list, -1 when it is not shown.
    Q_INVOKABLE int rowOf(const QString& chatId) const;

Q_SIGNALS:
    void stateChanged();
    void searchTextChanged();
    void storeChanged();
    void countsChanged();
    void archiveChanged();
    void failed(const QString& message);

private:
    using Operation = std::function<QCoro::Task<>(AppState&)>;
    // Runs one operation on the store; its failure goes to `failed` when `report` is set.
    void run(Operation operation, bool report);
    void applyFilter();

    QPointer<AppState> m_state;
    std::unique_ptr<ChatListModel> m_chats;
    std::unique_ptr<ChatListModel> m_archived;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_unreachable;
    QString m_searchText;
    bool m_archiveRevealed = false;
    bool m_archiveLoading = false;
};

} // namespace tavelin
