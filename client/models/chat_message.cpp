#include "models/chat_message.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

ChatMessage ChatMessage::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "message",
                                decoding::decodeChatMessage<decoding::NlohmannView>);
}

Json ChatMessage::toJson() const
{
    return encoding::toDom(*this);
}

void ChatMessage::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

ChatMessage ChatMessage::copyWith(const ChatMessageChanges& changes) const
{
    ChatMessage copy = *this;
    if (changes.text)
        copy.text = *changes.text;
    if (changes.attachment)
        copy.attachment = changes.attachment;
    if (changes.editedAt)
        copy.editedAt = changes.editedAt;
    if (changes.pinnedAt)
        copy.pinnedAt = changes.pinnedAt;
    if (changes.clearPinned)
        copy.pinnedAt.reset();
    if (changes.reactions)
        copy.reactions = *changes.reactions;
    if (changes.readBy)
        copy.readBy = *changes.readBy;
    if (changes.delivery)
        copy.delivery = *changes.delivery;
    if (changes.encryption)
        copy.encryption = changes.encryption;
    return copy;
}

} // namespace tavelin
