/*
 * Turns the main or the archived chats of AppState into filtered list rows and computes what each
 * role of a row shows. Changes arrive on two paths: a change of the list itself marks the rows
 * stale, while typing, messages, favourites and drafts are gathered in m_dirtyChats and reported
 * by a zero-interval timer as dataChanged for the touched rows. m_favorites and m_drafts hold the
 * values last reported; data() reads them, and the next report compares the state against them to
 * find which chats differ. Details that the chat record lacks come from the loaded copy of its
 * last message, when there is one.
 */
#include "live_messenger/chat_list_model.h"

#include "live_messenger/messenger_format.h"

#include <algorithm>

namespace tavelin {

namespace {

// A missing instant gives an invalid QDateTime inside a valid variant, so the role keeps one type
// whether or not a time is known.
QVariant localTime(const std::optional<Instant>& instant)
{
    return instant ? QVariant(toLocalDateTime(*instant)) : QVariant(QDateTime());
}

// A query of blanks only becomes empty, which accepts() and currentItems() treat as no query.
QString normalisedQuery(const QString& query)
{
    return query.trimmed().toLower();
}

} // namespace

// The deleted check comes before the types, so a deleted image reads as deleted and not as an
// image. The result can be empty only through the last return, and PreviewRole relies on that to
// notice a text the record does not carry.
QString chatPreview(const ChatModel& chat)
{
    if (!chat.lastMessage)
        return QStringLiteral("Сообщений пока нет");
    const LastMessage& last = *chat.lastMessage;
    if (last.deleted)
        return QStringLiteral("Сообщение удалено");
    if (last.type == QLatin1String("image"))
        return QStringLiteral("📷 Изображение");
    if (last.type == QLatin1String("voice"))
        return QStringLiteral("🎤 Голосовое сообщение");
    if (last.type == QLatin1String("file"))
        return QStringLiteral("📎 Файл");
    return last.text;
}

// Zero and negative counts give an empty string, 99 gives "99", and 100 or more gives "99+", which
// keeps the badge at three characters at most.
QString unreadBadgeText(std::int64_t count)
{
    if (count <= 0)
        return {};
    if (count >= 100)
        return QStringLiteral("99+");
    return QString::number(count);
}

ChatListModel::ChatListModel(AppState& state, Which which, QObject* parent)
    : StoreListModel<ChatModel>([](const ChatModel& chat) { return chat.id; }, parent)
    , m_state(&state)
    , m_which(which)
{
    // A burst of messages can reorder the whole list in one reload.
    setPacedReorders(true);
    // Each model listens to its own list only, matching the choice made in currentItems().
    if (which == Which::Main)
        connect(&state, &AppState::chatsChanged, this, [this] { markStale(); });
    else
        connect(&state, &AppState::archivedChatsChanged, this, [this] { markStale(); });

    // Typing, drafts, favourites and loaded messages change what a row shows without
    // replacing its record: gather them and report each touched row once per turn.
    m_sideState.setSingleShot(true);
    // With interval 0 the timer fires once control is back in the event loop, after the signals of
    // the current turn have added their chats.
    m_sideState.setInterval(0);
    connect(&m_sideState, &QTimer::timeout, this, [this] { reportSideChanges(); });
    connect(&state, &AppState::typingChanged, this, [this](const QString& chatId) { markSideStateStale(chatId); });
    connect(&state, &AppState::messagesChanged, this, [this](const QString& chatId) { markSideStateStale(chatId); });
    // This signal names no chat, so nothing is marked here; reportSideChanges() finds the affected
    // chats by comparing favourites and drafts.
    connect(&state, &AppState::changed, this, [this] {
        if (!m_sideState.isActive())
            m_sideState.start();
    });
    // Sets the starting point for later comparisons; without it the first report would count every
    // existing favourite and every non-empty draft as a change.
    takeSideState();
    refresh();
}

// m_dirtyChats is a set, so several signals for one chat before the timer fires lead to a single
// report of its row.
void ChatListModel::markSideStateStale(const QString& chatId)
{
    m_dirtyChats.insert(chatId);
    if (!m_sideState.isActive())
        m_sideState.start();
}

void ChatListModel::takeSideState()
{
    if (!m_state)
        return;
    m_favorites = m_state->favoriteChatIds();
    m_drafts = m_state->drafts();
}

// Compares both snapshots with the state, adds the differences to the chats already marked by
// signals, then reports the rows. The comparison runs in both directions because an entry can
// appear or vanish: favourites going from {a, b} to {b, c} mark c in the first loop and a in the
// second, while b stays unmarked.
void ChatListModel::reportSideChanges()
{
    if (!m_state)
        return;
    const QSet<QString> favorites = m_state->favoriteChatIds();
    if (favorites != m_favorites) {
        for (const QString& id : favorites)
            if (!m_favorites.contains(id))
                m_dirtyChats.insert(id);
        for (const QString& id : std::as_const(m_favorites))
            if (!favorites.contains(id))
                m_dirtyChats.insert(id);
        // Replaced before markStale(), because accepts() decides by this copy. Under the
        // favourites filter the set of rows itself changes, which dataChanged alone cannot
        // express.
        m_favorites = favorites;
        if (m_filter.key == QLatin1String("favorites"))
            markStale();
    }
    const QHash<QString, QString>& drafts = m_state->drafts();
    if (drafts != m_drafts) {
        // Catches new and edited drafts. A missing key reads as an empty string, so a new draft
        // without text does not count as a change; the second loop catches removed ones.
        for (auto it = drafts.cbegin(); it != drafts.cend(); ++it)
            if (m_drafts.value(it.key()) != it.value())
                m_dirtyChats.insert(it.key());
        for (auto it = m_drafts.cbegin(); it != m_drafts.cend(); ++it)
            if (!drafts.contains(it.key()))
                m_dirtyChats.insert(it.key());
        m_drafts = drafts;
    }
    if (m_dirtyChats.isEmpty())
        return;
    // Emptied before anything is emitted, so a chat marked by a slot reacting to dataChanged is
    // kept for the next report and does not disturb the set in use here.
    const QSet<QString> dirty = std::exchange(m_dirtyChats, {});
    const QList<int> roles = {PreviewRole,  LastMessageMineRole, LastMessageSenderRole, LastMessageDeliveryRole,
                              EncryptedRole, FavoriteRole,       TypingRole,            DraftRole};
    const int rows = rowCount();
    // Scans the rows once, however many chats are marked. A marked chat that has no row here,
    // being filtered out or in the other list, is simply dropped.
    for (int row = 0; row < rows; ++row) {
        if (dirty.contains(itemAt(row)->id))
            Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

void ChatListModel::setFilter(ChatListFilter filter)
{
    if (filter == m_filter)
        return;
    // m_query is derived from the stored filter and must be up to date before refresh(), since
    // accepts() matches against m_query and not the raw text.
    m_filter = std::move(filter);
    m_query = normalisedQuery(m_filter.query);
    refresh();
}

// Query and key must both match. The query is looked for anywhere in the title, ignoring case: "
// Ann " is stored as "ann" and finds "Joanna". A key not listed here, such as "all", lets every
// chat through.
bool ChatListModel::accepts(const ChatModel& chat) const
{
    if (!m_query.isEmpty() && !chat.title.toLower().contains(m_query))
        return false;
    const QString& key = m_filter.key;
    if (key == QLatin1String("unread"))
        return chat.unreadCount >= 1;
    if (key == QLatin1String("groups"))
        return chat.type == QLatin1String("group");
    if (key == QLatin1String("favorites"))
        return m_favorites.contains(chat.id);
    return true;
}

std::vector<ChatListModel::Item> ChatListModel::currentItems() const
{
    if (!m_state)
        return {};
    const AppState::ChatList& all = m_which == Which::Main ? m_state->chats() : m_state->archivedChats();
    // Without a query and with the key "all" or none, the list of the state is returned as it is;
    // otherwise the kept chats stay in the order of that list.
    if (m_query.isEmpty() && (m_filter.key == QLatin1String("all") || m_filter.key.isEmpty()))
        return all;
    std::vector<Item> kept;
    kept.reserve(all.size());
    for (const Item& chat : all) {
        if (chat && accepts(*chat))
            kept.push_back(chat);
    }
    return kept;
}

// Searches from the back of the loaded messages and matches by id instead of taking the final
// element, so a loaded list that does not contain the recorded last message yields nullptr and not
// the data of another message. The pointer is borrowed from that list: use it at once and do not
// store it.
const ChatMessage* ChatListModel::loadedLastMessage(const ChatModel& chat) const
{
    if (!m_state || !chat.lastMessage)
        return nullptr;
    const AppState::MessageList* loaded = m_state->messagesOf(chat.id);
    if (!loaded)
        return nullptr;
    for (auto it = loaded->rbegin(); it != loaded->rend(); ++it) {
        if ((*it)->id == chat.lastMessage->id)
            return it->get();
    }
    return nullptr;
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid, out-of-range and foreign indexes, because the row is dereferenced right
    // after.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatModel& chat = *itemAt(index.row());
    // True only when both m_state and chat.lastMessage are set; LastMessageDeliveryRole depends on
    // this and uses both without testing them again.
    const bool mine = m_state && chat.lastMessage && chat.lastMessage->senderId == m_state->currentUserId();
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return chat.title;
    case IdRole:
        return chat.id;
    case TypeRole:
        return chat.type;
    case AvatarUrlRole:
        return chat.avatarUrl.value_or(QString());
    case DescriptionRole:
        return chat.description;
    case MemberRoleRole:
        return chat.role;
    case MemberCountRole:
        // The cast fixes the type inside the variant to qint64, whatever integer type the record
        // uses.
        return QVariant::fromValue(static_cast<qint64>(chat.memberCount));
    case UnreadCountRole:
        return QVariant::fromValue(static_cast<qint64>(chat.unreadCount));
    case LastMessageTextRole:
        return chat.lastMessage ? chat.lastMessage->text : QString();
    case LastMessageSenderIdRole:
        return chat.lastMessage ? chat.lastMessage->senderId : QString();
    case LastMessageAtRole:
        return chat.lastMessage ? QVariant(toLocalDateTime(chat.lastMessage->createdAt)) : QVariant(QDateTime());
    case LastMessageDeletedRole:
        return chat.lastMessage && chat.lastMessage->deleted;
    case UpdatedAtRole:
        return toLocalDateTime(chat.updatedAt);
    case PinnedRole:
        return chat.pinnedAt.has_value();
    case ArchivedRole:
        return chat.archivedAt.has_value();
    case PeerIdRole:
        return chat.peer ? chat.peer->id : QString();
    case PeerOnlineRole:
        return chat.peer && chat.peer->online;
    case PeerLastSeenAtRole:
        return chat.peer ? localTime(chat.peer->lastSeenAt) : QVariant(QDateTime());
    case PeerIsBotRole:
        return chat.peer && chat.peer->isBot;
    case PreviewRole: {
        // The service cannot read an end-to-end encrypted text, so its record of the last
        // message carries none; the loaded copy, decrypted here, does.
        const QString preview = chatPreview(chat);
        if (preview.isEmpty() && chat.lastMessage && !chat.lastMessage->deleted) {
            if (const ChatMessage* loaded = loadedLastMessage(chat))
                return loaded->text;
        }
        return preview;
    }
    case HasLastMessageRole:
        return chat.lastMessage.has_value();
    case LastMessageMineRole:
        return mine;
    // Own messages are labelled in every kind of chat, those of others only in groups. Their name
    // comes from the loaded copy, so it stays empty until that message is loaded.
    case LastMessageSenderRole: {
        if (!chat.lastMessage || chat.lastMessage->deleted)
            return QString();
        if (mine)
            return QStringLiteral("Вы");
        if (chat.type != QLatin1String("group"))
            return QString();
        const ChatMessage* loaded = loadedLastMessage(chat);
        return loaded ? loaded->sender.displayName : QString();
    }
    // Empty unless the last message is the user's own and not deleted. Without a loaded copy the
    // answer is "sent", as nothing more is known; a copy still sending or failed is reported as
    // such before its readers are looked at.
    case LastMessageDeliveryRole: {
        if (!mine || chat.lastMessage->deleted)
            return QString();
        const ChatMessage* loaded = loadedLastMessage(chat);
        if (!loaded)
            return QStringLiteral("sent");
        switch (loaded->delivery) {
        case DeliveryState::sending:
            return QStringLiteral("sending");
        case DeliveryState::failed:
            return QStringLiteral("failed");
        case DeliveryState::sent:
            break;
        }
        const QString me = m_state->currentUserId();
        // The user's own id does not count as a reader: readBy holding only me gives "sent", and
        // one further id gives "read", in a group as well.
        const bool readByOthers =
            std::any_of(loaded->readBy.begin(), loaded->readBy.end(), [&](const QString& id) { return id != me; });
        return readByOthers ? QStringLiteral("read") : QStringLiteral("sent");
    }
    // Known from the loaded copy only, so this is false while the last message is not loaded.
    case EncryptedRole: {
        const ChatMessage* loaded = loadedLastMessage(chat);
        return loaded && loaded->encryption.has_value();
    }
    // Favourites and drafts are answered from the snapshots, so a row shows the values of the last
    // report; typing below is read from the state directly.
    case FavoriteRole:
        return m_favorites.contains(chat.id);
    case TypingRole: {
        if (!m_state)
            return false;
        const auto typing = m_state->typingUsers().constFind(chat.id);
        // An entry with nobody left in it counts the same as no entry.
        return typing != m_state->typingUsers().cend() && !typing->isEmpty();
    }
    case DraftRole:
        return m_drafts.value(chat.id);
    case UnreadBadgeRole:
        return unreadBadgeText(chat.unreadCount);
    case ShortTimeRole:
        return chat.lastMessage ? _shortTime(chat.lastMessage->createdAt) : QString();
    default:
        return {};
    }
}

// These strings are the names by which QML delegates reach the roles, so renaming one breaks its
// bindings at run time, not at compile time. Qt::DisplayRole has no name here, though data()
// answers it like TitleRole.
QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {
        {IdRole, "chatId"},
        {TypeRole, "type"},
        {TitleRole, "title"},
        {AvatarUrlRole, "avatarUrl"},
        {DescriptionRole, "description"},
        {MemberRoleRole, "memberRole"},
        {MemberCountRole, "memberCount"},
        {UnreadCountRole, "unreadCount"},
        {LastMessageTextRole, "lastMessageText"},
        {LastMessageSenderIdRole, "lastMessageSenderId"},
        {LastMessageAtRole, "lastMessageAt"},
        {LastMessageDeletedRole, "lastMessageDeleted"},
        {UpdatedAtRole, "updatedAt"},
        {PinnedRole, "pinned"},
        {ArchivedRole, "archived"},
        {PeerIdRole, "peerId"},
        {PeerOnlineRole, "peerOnline"},
        {PeerLastSeenAtRole, "peerLastSeenAt"},
        {PeerIsBotRole, "peerIsBot"},
        {PreviewRole, "preview"},
        {HasLastMessageRole, "hasLastMessage"},
        {LastMessageMineRole, "lastMessageMine"},
        {LastMessageSenderRole, "lastMessageSender"},
        {LastMessageDeliveryRole, "lastMessageDelivery"},
        {EncryptedRole, "encrypted"},
        {FavoriteRole, "favorite"},
        {TypingRole, "typing"},
        {DraftRole, "draft"},
        {UnreadBadgeRole, "unreadBadge"},
        {ShortTimeRole, "shortTime"},
    };
}

} // namespace tavelin
