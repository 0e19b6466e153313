#include "live_messenger/chat_list_model.h"

namespace tavelin {

namespace {

QVariant localTime(const std::optional<Instant>& instant)
{
    return instant ? QVariant(toLocalDateTime(*instant)) : QVariant(QDateTime());
}

} // namespace

ChatListModel::ChatListModel(AppState& state, Which which, QObject* parent)
    : StoreListModel<ChatModel>([](const ChatModel& chat) { return chat.id; }, parent)
    , m_state(&state)
    , m_which(which)
{
    if (which == Which::Main)
        connect(&state, &AppState::chatsChanged, this, [this] { markStale(); });
    else
        connect(&state, &AppState::archivedChatsChanged, this, [this] { markStale(); });
    refresh();
}

std::vector<ChatListModel::Item> ChatListModel::currentItems() const
{
    if (!m_state)
        return {};
    return m_which == Which::Main ? m_state->chats() : m_state->archivedChats();
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatModel& chat = *itemAt(index.row());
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
    default:
        return {};
    }
}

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
    };
}

} // namespace tavelin
