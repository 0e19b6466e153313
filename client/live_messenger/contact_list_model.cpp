/*
 * Turns the store's contacts into rows for QML, narrowed by a normalised query. The base class
 * asks currentItems for the wanted rows, and data reads single fields from them. A new query
 * refreshes at once, while a change in the store goes through markStale.
 */
#include "live_messenger/contact_list_model.h"

namespace tavelin {

ContactListModel::ContactListModel(AppState& state, QObject* parent)
    : StoreListModel<PublicUser>([](const PublicUser& user) { return user.id; }, parent)
    , m_state(&state)
{
    connect(&state, &AppState::contactsChanged, this, [this] { markStale(); });
    // The first fill happens here because currentItems is virtual and reads m_state: the base
    // constructor could not reach it yet.
    refresh();
}

void ContactListModel::setQuery(const QString& query)
{
    // Normalised before the comparison, so going from "anna" to " Anna " causes no refresh.
    const QString normalised = query.trimmed().toLower();
    if (normalised == m_query)
        return;
    m_query = normalised;
    refresh();
}

std::vector<ContactListModel::Item> ContactListModel::currentItems() const
{
    if (!m_state)
        return {};
    if (m_query.isEmpty())
        return m_state->contacts();
    std::vector<Item> kept;
    for (const Item& user : m_state->contacts()) {
        // One matching name is enough, anywhere within it: "nn" keeps "Anna". Skipping null
        // entries also protects the dereference.
        if (user && (user->displayName.toLower().contains(m_query) || user->username.toLower().contains(m_query)))
            kept.push_back(user);
    }
    return kept;
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const
{
    // Rejects indexes out of range or from another model, so itemAt below gets an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PublicUser& user = *itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DisplayNameRole:
        return user.displayName;
    case IdRole:
        return user.id;
    case UsernameRole:
        return user.username;
    case AvatarUrlRole:
        return user.avatarUrl.value_or(QString());
    case BioRole:
        return user.bio;
    case OnlineRole:
        return user.online;
    case LastSeenAtRole:
        return user.lastSeenAt ? QVariant(toLocalDateTime(*user.lastSeenAt)) : QVariant(QDateTime());
    case IsBotRole:
        return user.isBot;
    case BlockedRole:
        return user.blocked;
    default:
        return {};
    }
}

QHash<int, QByteArray> ContactListModel::roleNames() const
{
    // QML delegates bind to these strings, so renaming one breaks them without a compile error.
    return {
        {IdRole, "userId"},       {UsernameRole, "username"},     {DisplayNameRole, "displayName"},
        {AvatarUrlRole, "avatarUrl"}, {BioRole, "bio"},           {OnlineRole, "online"},
        {LastSeenAtRole, "lastSeenAt"}, {IsBotRole, "isBot"},     {BlockedRole, "blocked"},
    };
}

} // namespace tavelin
