#pragma once

#include "models/delivery_state.h"
#include "models/inline_bot_button.h"
#include "models/instant.h"
#include "models/json.h"
#include "models/message_attachment.h"
#include "models/message_encryption.h"
#include "models/message_reaction.h"
#include "models/public_user.h"

#include <QString>

#include <string>

#include <optional>
#include <vector>

namespace tavelin {

using InlineKeyboard = std::vector<std::vector<InlineBotButton>>;

struct ChatMessageChanges {
    std::optional<QString> text;
    std::optional<MessageAttachment> attachment;
    std::optional<Instant> editedAt;
    std::optional<Instant> pinnedAt;
    bool clearPinned = false; // wins over pinnedAt
    std::optional<std::vector<MessageReaction>> reactions;
    std::optional<std::vector<QString>> readBy;
    std::optional<DeliveryState> delivery;
    std::optional<MessageEncryption> encryption;
};

// One message of a chat. A message that exists only locally has the id "local:" + clientId.
struct ChatMessage {
    QString id;
    QString clientId;
    QString chatId;
    QString senderId;
    QString type = QStringLiteral("text"); // the client sends text, image, video, file, voice
    QString text; // for an encrypted message: the decrypted text, filled in by the client
    std::optional<MessageEncryption> encryption;
    std::optional<MessageAttachment> attachment;
    std::optional<QString> replyToId;
    std::optional<QString> forwardedFromId;
    Instant createdAt;
    std::optional<Instant> editedAt;
    std::optional<Instant> deletedAt;
    std::optional<Instant> pinnedAt;
    PublicUser sender;
    std::vector<MessageReaction> reactions;
    std::vector<QString> readBy; // user ids
    DeliveryState delivery = DeliveryState::sent;
    InlineKeyboard inlineKeyboard;

    static ChatMessage fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;
    ChatMessage copyWith(const ChatMessageChanges& changes) const;

    bool operator==(const ChatMessage&) const = default;
};

} // namespace tavelin
