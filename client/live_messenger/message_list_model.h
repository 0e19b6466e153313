#pragma once

#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QPointer>
#include <QSet>

namespace tavelin {

// The loaded messages of one chat, oldest first. Rows are keyed by sender and client id, so
// the local copy of a sent message turns into the service's copy as a changed row.
class MessageListModel final : public StoreListModel<ChatMessage> {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // QString
        ClientIdRole,              // QString
        SenderIdRole,              // QString
        SenderNameRole,            // QString
        IsMineRole,                // bool: sent by the signed-in user
        TypeRole,                  // QString: text, image, video, file, voice
        TextRole,                  // QString (decrypted where possible)
        CreatedAtRole,             // QDateTime (local)
        EditedRole,                // bool
        PinnedRole,                // bool
        DeletedRole,               // bool
        DeliveryRole,              // QString: "sending", "sent", "failed"
        ReadByRole,                // QStringList of user ids
        ReactionsRole,             // QVariantList of {emoji, count, mine}
        ReplyToIdRole,             // QString, empty when none
        EncryptedRole,             // bool
        HasAttachmentRole,         // bool
        AttachmentNameRole,        // QString
        AttachmentMimeTypeRole,    // QString
        AttachmentSizeRole,        // qint64
        // What a bubble draws beyond the record's flags.
        MessageTextRole,           // QString: the text, or a marker of the message's kind
        SenderIsBotRole,           // bool
        ForwardedRole,             // bool
        ForwardedFromIdRole,       // QString, empty when none
        ReplyTextRole,             // QString: the replied message as its bubble reads, "" when not loaded
        ReplySenderNameRole,       // QString: who wrote the replied message, "" when not loaded
        InlineKeyboardRole,        // QVariantList of rows, each a QVariantList of {text, url, hasCallback}
        AttachmentUrlRole,         // QString
        AttachmentEncryptedRole,   // bool: the attachment's bytes are end-to-end encrypted
        AttachmentWidthRole,       // int: the picture's width, 0 when unknown
        AttachmentHeightRole,      // int: the picture's height, 0 when unknown
        AttachmentDurationRole,    // qint64 milliseconds, -1 when unknown
        PinnedAtRole,              // QDateTime (local), invalid when not pinned
        EditedAtRole,              // QDateTime (local), invalid when never edited
    };
    Q_ENUM(Roles)

    MessageListModel(AppState& state, QString chatId, QObject* parent = nullptr);

    const QString& chatId() const { return m_chatId; }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    // A changed message also changes the reply previews of the messages that answer it.
    void rowChanged(int row) override;

private:
    std::vector<Item> currentItems() const override;
    // Reports the reply roles of every row that answers one of these message ids.
    void _replyTargetsChanged(const QSet<QString>& ids);
    // The loaded message with this id, or null.
    const ChatMessage* _loadedMessage(const QString& id) const;

    QPointer<AppState> m_state;
    QString m_chatId;
};

} // namespace tavelin
