#pragma once

#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QPointer>

namespace tavelin {

// The main or the archived chat list, in the order the service listed it.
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
    };
    Q_ENUM(Roles)

    ChatListModel(AppState& state, Which which, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Item> currentItems() const override;

    QPointer<AppState> m_state;
    Which m_which;
};

} // namespace tavelin
