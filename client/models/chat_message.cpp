#include "models/chat_message.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

ChatMessage ChatMessage::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "message",
                                decoding::decodeChatMessage<decoding::NlohmannView>);
}

Json ChatMessage::toJson() const
{
    using namespace encoding;

    Json reactionList = Json::array();
    reactionList.get_ref<Json::array_t&>().reserve(reactions.size());
    for (const MessageReaction& reaction : reactions)
        reactionList.push_back(reaction.toJson());

    Json readByList = Json::array();
    readByList.get_ref<Json::array_t&>().reserve(readBy.size());
    for (const QString& userId : readBy)
        readByList.push_back(jsonText(userId));

    ObjectWriter out(19);
    out.add("id", jsonText(id))
        .add("clientId", jsonText(clientId))
        .add("chatId", jsonText(chatId))
        .add("senderId", jsonText(senderId))
        .add("type", jsonText(type))
        .add("text", jsonText(text))
        .add("encryption", encryption ? encryption->toJson() : Json(nullptr))
        .add("attachment", attachment ? attachment->toJson() : Json(nullptr))
        .add("replyToId", jsonText(replyToId))
        .add("forwardedFromId", jsonText(forwardedFromId))
        .add("createdAt", jsonTime(createdAt))
        .add("editedAt", jsonTime(editedAt))
        .add("deletedAt", jsonTime(deletedAt))
        .add("pinnedAt", jsonTime(pinnedAt))
        .add("sender", sender.toJson())
        .add("reactions", std::move(reactionList))
        .add("readBy", std::move(readByList))
        .add("delivery", std::string(deliveryStateName(delivery)));

    // An empty keyboard leaves the key out altogether, as the service does.
    if (!inlineKeyboard.empty()) {
        Json rows = Json::array();
        for (const auto& row : inlineKeyboard) {
            Json buttons = Json::array();
            for (const InlineBotButton& button : row)
                buttons.push_back(button.toJson());
            rows.push_back(std::move(buttons));
        }
        out.add("replyMarkup", ObjectWriter(1).add("inlineKeyboard", std::move(rows)).take());
    }
    return out.take();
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
