#include "live_messenger/message_list_model.h"

#include "models/delivery_state.h"

#include <QVariantMap>

namespace tavelin {

MessageListModel::MessageListModel(AppState& state, QString chatId, QObject* parent)
    : StoreListModel<ChatMessage>(
          [](const ChatMessage& message) { return message.senderId + QLatin1Char(':') + message.clientId; }, parent)
    , m_state(&state)
    , m_chatId(std::move(chatId))
{
    connect(&state, &AppState::messagesChanged, this, [this](const QString& changedChat) {
        if (changedChat == m_chatId)
            markStale();
    });
    refresh();
}

std::vector<MessageListModel::Item> MessageListModel::currentItems() const
{
    if (!m_state)
        return {};
    const MessageList* list = m_state->messagesOf(m_chatId);
    return list ? *list : MessageList();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage& message = *itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return message.text;
    case IdRole:
        return message.id;
    case ClientIdRole:
        return message.clientId;
    case SenderIdRole:
        return message.senderId;
    case SenderNameRole:
        return message.sender.displayName;
    case IsMineRole:
        return m_state && message.senderId == m_state->currentUserId();
    case TypeRole:
        return message.type;
    case CreatedAtRole:
        return toLocalDateTime(message.createdAt);
    case EditedRole:
        return message.editedAt.has_value();
    case PinnedRole:
        return message.pinnedAt.has_value();
    case DeletedRole:
        return message.deletedAt.has_value();
    case DeliveryRole:
        return QString::fromLatin1(deliveryStateName(message.delivery).data(),
                                   static_cast<qsizetype>(deliveryStateName(message.delivery).size()));
    case ReadByRole: {
        QStringList readers;
        for (const QString& reader : message.readBy)
            readers << reader;
        return readers;
    }
    case ReactionsRole: {
        QVariantList reactions;
        for (const MessageReaction& reaction : message.reactions) {
            QVariantMap entry;
            entry.insert(QStringLiteral("emoji"), reaction.emoji);
            entry.insert(QStringLiteral("count"), QVariant::fromValue(static_cast<qint64>(reaction.count)));
            entry.insert(QStringLiteral("mine"), reaction.mine);
            reactions << entry;
        }
        return reactions;
    }
    case ReplyToIdRole:
        return message.replyToId.value_or(QString());
    case EncryptedRole:
        return message.encryption.has_value();
    case HasAttachmentRole:
        return message.attachment.has_value();
    case AttachmentNameRole:
        return message.attachment ? message.attachment->name : QString();
    case AttachmentMimeTypeRole:
        return message.attachment ? message.attachment->mimeType : QString();
    case AttachmentSizeRole:
        return QVariant::fromValue(static_cast<qint64>(message.attachment ? message.attachment->size : 0));
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {IdRole, "messageId"},
        {ClientIdRole, "clientId"},
        {SenderIdRole, "senderId"},
        {SenderNameRole, "senderName"},
        {IsMineRole, "isMine"},
        {TypeRole, "type"},
        {TextRole, "text"},
        {CreatedAtRole, "createdAt"},
        {EditedRole, "edited"},
        {PinnedRole, "pinned"},
        {DeletedRole, "deleted"},
        {DeliveryRole, "delivery"},
        {ReadByRole, "readBy"},
        {ReactionsRole, "reactions"},
        {ReplyToIdRole, "replyToId"},
        {EncryptedRole, "encrypted"},
        {HasAttachmentRole, "hasAttachment"},
        {AttachmentNameRole, "attachmentName"},
        {AttachmentMimeTypeRole, "attachmentMimeType"},
        {AttachmentSizeRole, "attachmentSize"},
    };
}

} // namespace tavelin
