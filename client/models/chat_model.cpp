#include "models/chat_model.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

ChatModel ChatModel::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "chat",
                                decoding::decodeChatModel<decoding::NlohmannView>);
}

Json ChatModel::toJson() const
{
    using namespace encoding;
    return ObjectWriter(14)
        .add("id", jsonText(id))
        .add("type", jsonText(type))
        .add("title", jsonText(title))
        .add("avatarUrl", jsonText(avatarUrl))
        .add("description", jsonText(description))
        .add("role", jsonText(role))
        .add("peer", peer ? peer->toJson() : Json(nullptr))
        .add("memberCount", memberCount)
        .add("unreadCount", unreadCount)
        .add("lastMessage", lastMessage ? lastMessage->toJson() : Json(nullptr))
        .add("createdAt", jsonTime(createdAt))
        .add("updatedAt", jsonTime(updatedAt))
        .add("archivedAt", jsonTime(archivedAt))
        .add("pinnedAt", jsonTime(pinnedAt))
        .take();
}

ChatModel ChatModel::copyWith(const ChatModelChanges& changes) const
{
    ChatModel copy = *this;
    if (changes.peer)
        copy.peer = changes.peer;
    if (changes.unreadCount)
        copy.unreadCount = *changes.unreadCount;
    return copy;
}

} // namespace tavelin
