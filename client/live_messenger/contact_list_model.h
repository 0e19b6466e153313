#pragma once

#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QPointer>

namespace tavelin {

// The user's contacts, in the order the service listed them.
class ContactListModel final : public StoreListModel<PublicUser> {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // QString
        UsernameRole,              // QString
        DisplayNameRole,           // QString
        AvatarUrlRole,             // QString, empty when none
        BioRole,                   // QString
        OnlineRole,                // bool
        LastSeenAtRole,            // QDateTime (local), invalid when unknown
        IsBotRole,                 // bool
        BlockedRole,               // bool
    };
    Q_ENUM(Roles)

    explicit ContactListModel(AppState& state, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Item> currentItems() const override;

    QPointer<AppState> m_state;
};

} // namespace tavelin
