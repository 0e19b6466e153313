/*
 * Turns AppState's message list for one chat into a Qt list model whose roles a message bubble can
 * bind to. A change signal for this chat marks the rows stale, and the base class takes the new
 * list from currentItems. Values are worked out in data() on request, so nothing derived is stored
 * per row. Reply previews are the exception to rows standing alone: they read another message, so
 * changing or removing that message must also report the rows that answer it.
 */
#include "live_messenger/message_list_model.h"

#include "live_messenger/message_rules.h"
#include "models/delivery_state.h"

#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <utility>

namespace tavelin {

// The row key joins sender and client id, so "u1" with "7" gives "u1:7" and the same client id
// from another sender stays a separate row. The service's message id is left out, so a change of
// id alone does not make a new row.
MessageListModel::MessageListModel(AppState& state, QString chatId, QObject* parent)
    : StoreListModel<ChatMessage>(
          [](const ChatMessage& message) { return message.senderId + QLatin1Char(':') + message.clientId; }, parent)
    , m_state(&state)
    , m_chatId(std::move(chatId))
{
    // The signal names the chat that changed, and other chats are ignored here. With `this` as
    // context, the connection ends when the model is destroyed.
    connect(&state, &AppState::messagesChanged, this, [this](const QString& changedChat) {
        if (changedChat == m_chatId)
            markStale();
    });
    // A message removed from the list leaves the replies to it without a preview.
    auto removing = std::make_shared<QSet<QString>>();
    // The ids are collected before the removal because afterwards these row numbers no longer lead
    // to the removed messages. Both lambdas share ownership of the set, which outlives the
    // constructor that way.
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this, removing](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            removing->insert(itemAt(row)->id);
    });
    // Replies are reported only once the rows are gone, so the row numbers sent with dataChanged
    // match the shortened list.
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this, removing] {
        // The set is emptied before anything is emitted, so the next removal starts without these
        // ids.
        const QSet<QString> ids = std::exchange(*removing, {});
        _replyTargetsChanged(ids);
    });
    // Comes last because currentItems needs m_state and m_chatId. A virtual call made from the
    // base constructor would not reach this class's override.
    refresh();
}

std::vector<MessageListModel::Item> MessageListModel::currentItems() const
{
    // The QPointer turns null when the AppState is destroyed; the model then has no messages to
    // offer.
    if (!m_state)
        return {};
    const MessageList* list = m_state->messagesOf(m_chatId);
    return list ? *list : MessageList();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid indexes, rows out of range, indexes of other models and child indexes, which
    // the dereference below relies on.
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
        // False for every row once the AppState is gone, since there is no current user to compare
        // with.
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
        // The length is passed along, so the conversion does not look for a terminating zero.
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
            // The cast fixes the variant's type as qint64, whatever integer type the count has.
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
    case MessageTextRole:
        return messageText(message);
    case SenderIsBotRole:
        return message.sender.isBot;
    case ForwardedRole:
        return message.forwardedFromId.has_value();
    case ForwardedFromIdRole:
        return message.forwardedFromId.value_or(QString());
    case ReplyTextRole:
    case ReplySenderNameRole: {
        // The preview is looked up on each read instead of being kept with the reply. It is empty
        // when the message answers nothing, or when the original is not loaded or is marked
        // deleted.
        const ChatMessage* original = message.replyToId ? _loadedMessage(*message.replyToId) : nullptr;
        if (!original || original->deletedAt)
            return QString();
        return role == ReplyTextRole ? messageText(*original) : original->sender.displayName;
    }
    case InlineKeyboardRole: {
        QVariantList rows;
        for (const std::vector<InlineBotButton>& row : message.inlineKeyboard) {
            QVariantList buttons;
            for (const InlineBotButton& button : row) {
                QVariantMap entry;
                entry.insert(QStringLiteral("text"), button.text);
                entry.insert(QStringLiteral("url"), button.url.value_or(QString()));
                entry.insert(QStringLiteral("hasCallback"), button.callbackData.has_value());
                buttons << entry;
            }
            // Wrapping the row in a QVariant keeps it as one nested element; appending the bare
            // list would merge its buttons into the outer list. Rows without buttons are left out.
            if (!buttons.isEmpty())
                rows << QVariant(buttons);
        }
        return rows;
    }
    case AttachmentUrlRole:
        return message.attachment ? message.attachment->url : QString();
    case AttachmentEncryptedRole:
        return message.attachment && message.attachment->encryption.has_value();
    case AttachmentWidthRole:
        // Clamping before the cast keeps the value within int: a missing or negative width gives
        // 0, and 2000000 gives 1048576.
        return message.attachment ? static_cast<int>(std::clamp<std::int64_t>(message.attachment->width.value_or(0), 0, 1 << 20)) : 0;
    case AttachmentHeightRole:
        return message.attachment ? static_cast<int>(std::clamp<std::int64_t>(message.attachment->height.value_or(0), 0, 1 << 20)) : 0;
    case AttachmentDurationRole:
        // -1 stands for a missing attachment or duration, which keeps "unknown" apart from a real
        // length of 0.
        return QVariant::fromValue(static_cast<qint64>(
            message.attachment && message.attachment->durationMs ? *message.attachment->durationMs : -1));
    case PinnedAtRole:
        return message.pinnedAt ? toLocalDateTime(*message.pinnedAt) : QDateTime();
    case EditedAtRole:
        return message.editedAt ? toLocalDateTime(*message.editedAt) : QDateTime();
    default:
        return {};
    }
}

// QML finds the roles by these names, so a renamed entry breaks the delegates that use it. A new
// role needs an enum value, a case in data() and an entry here. Qt's default names are not merged
// in, so "display" is absent although data() answers Qt::DisplayRole.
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
        {MessageTextRole, "messageText"},
        {SenderIsBotRole, "senderIsBot"},
        {ForwardedRole, "forwarded"},
        {ForwardedFromIdRole, "forwardedFromId"},
        {ReplyTextRole, "replyText"},
        {ReplySenderNameRole, "replySenderName"},
        {InlineKeyboardRole, "inlineKeyboard"},
        {AttachmentUrlRole, "attachmentUrl"},
        {AttachmentEncryptedRole, "attachmentEncrypted"},
        {AttachmentWidthRole, "attachmentWidth"},
        {AttachmentHeightRole, "attachmentHeight"},
        {AttachmentDurationRole, "attachmentDurationMs"},
        {PinnedAtRole, "pinnedAt"},
        {EditedAtRole, "editedAt"},
    };
}

void MessageListModel::rowChanged(int row)
{
    // The base class deals with the row itself first; the rows that quote it follow.
    StoreListModel<ChatMessage>::rowChanged(row);
    _replyTargetsChanged({itemAt(row)->id});
}

void MessageListModel::_replyTargetsChanged(const QSet<QString>& ids)
{
    if (ids.isEmpty())
        return;
    // Naming the two roles lets views leave the reply's other values alone. If "m5" changes and
    // rows 7 and 9 answer it, each of them gets one dataChanged with just these roles.
    const QList<int> roles{ReplyTextRole, ReplySenderNameRole};
    for (int row = 0; row < rowCount(); ++row) {
        const std::optional<QString>& target = itemAt(row)->replyToId;
        if (target && ids.contains(*target))
            Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

// Searches AppState's list, not the model's rows. The result is still owned by that list, so use
// it at once and do not keep it; data() copies what it needs before returning.
const ChatMessage* MessageListModel::_loadedMessage(const QString& id) const
{
    if (!m_state)
        return nullptr;
    const MessageList* list = m_state->messagesOf(m_chatId);
    if (!list)
        return nullptr;
    // Replies mostly answer something recent: look from the newest end.
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        if ((*it)->id == id)
            return it->get();
    return nullptr;
}

} // namespace tavelin
