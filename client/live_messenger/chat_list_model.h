#pragma once

#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QHash>
#include <QPointer>
#include <QSet>

namespace tavelin {

// Which chats of a list are shown: a title search and one of the filter chips.
struct ChatListFilter {
    QString query;              // as typed; compared trimmed and in lower case
    QString key = QStringLiteral("all"); // "all", "unread", "groups", "favorites"; anything else keeps all

    bool operator==(const ChatListFilter&) const = default;
};

// The line under a chat's title in the list.
QString chatPreview(const ChatModel& chat);
// The unread badge: "" for none, the count, or "99+" from 100 on.
QString unreadBadgeText(std::int64_t count);

// The main or the archived chat list, in the order the service listed it, optionally narrowed
// by a filter. Besides the records it shows what the store keeps beside them (typing, drafts,
// favourites, the delivery of one's own last message), and reports a change of those as a
// change of the one row it concerns.
class ChatListModel final : public StoreListModel<ChatModel> {
    Q_OBJECT
public:
    enum class Which { Main, Archived };

    enum Roles {
        IdRole = Qt::UserRole + 1, // QString
        TypeRole,                  // QString: "direct" or "group"
        TitleRole,                 // QString
        AvatarUrlRole,             // QString, empty when none
        DescriptionRole,           // QString
        MemberRoleRole,            // QString: the user's role in the chat
        MemberCountRole,           // qint64
        UnreadCountRole,           // qint64
        LastMessageTextRole,       // QString, empty when no message
        LastMessageSenderIdRole,   // QString
        LastMessageAtRole,         // QDateTime (local), invalid when no message
        LastMessageDeletedRole,    // bool
        UpdatedAtRole,             // QDateTime (local)
        PinnedRole,                // bool
        ArchivedRole,              // bool
        PeerIdRole,                // QString, empty for groups
        PeerOnlineRole,            // bool
        PeerLastSeenAtRole,        // QDateTime (local), invalid when unknown
        PeerIsBotRole,             // bool
        PreviewRole,               // QString: the last message as the list shows it
        HasLastMessageRole,        // bool
        LastMessageMineRole,       // bool: the last message is the signed-in user's
        LastMessageSenderRole,     // QString: "Вы", a group member's name, or "" when unknown
        LastMessageDeliveryRole,   // QString for one's own last message: "sending", "sent", "read",
                                   // "failed"; "" otherwise
        EncryptedRole,             // bool: the last message is known to be end-to-end encrypted
        FavoriteRole,              // bool
        TypingRole,                // bool: someone is typing in the chat
        DraftRole,                 // QString: the unsent draft, "" when none
        UnreadBadgeRole,           // QString: "", the count or "99+"
        ShortTimeRole,             // QString: the last message's time, "09:05" today, "07.03" before
    };
    Q_ENUM(Roles)

    ChatListModel(AppState& state, Which which, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const ChatListFilter& filter() const { return m_filter; }
    // Re-filters at once, by rows.
    void setFilter(ChatListFilter filter);
    // Whether the chat passes the filter (searched and chip-kept).
    bool accepts(const ChatModel& chat) const;

private:
    std::vector<Item> currentItems() const override;
    void markSideStateStale(const QString& chatId);
    void takeSideState();
    void reportSideChanges();
    const ChatMessage* loadedLastMessage(const ChatModel& chat) const;

    QPointer<AppState> m_state;
    Which m_which;
    ChatListFilter m_filter;
    QString m_query; // m_filter.query trimmed and lower-cased
    // What the rows show beside their records, as last reported.
    QSet<QString> m_favorites;
    QHash<QString, QString> m_drafts;
    QSet<QString> m_dirtyChats; // typing or loaded messages changed
    QTimer m_sideState;
};

} // namespace tavelin
