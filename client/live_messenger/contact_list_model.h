#pragma once

#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QPointer>

namespace tavelin {

// The user's contacts, in the order the service listed them, optionally narrowed by a search
// of display names and user names.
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

    // Re-filters at once, by rows. The query is compared trimmed and in lower case.
    void setQuery(const QString& query);
    QString query() const { return m_query; }

private:
    std::vector<Item> currentItems() const override;

    QPointer<AppState> m_state;
    QString m_query; // trimmed, lower case
};

} // namespace tavelin
