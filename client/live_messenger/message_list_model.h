#pragma once

#include "live_messenger/store_list_model.h"
#include "state/app_state.h"

#include <QPointer>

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
    };
    Q_ENUM(Roles)

    MessageListModel(AppState& state, QString chatId, QObject* parent = nullptr);

    const QString& chatId() const { return m_chatId; }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Item> currentItems() const override;

    QPointer<AppState> m_state;
    QString m_chatId;
};

} // namespace tavelin
