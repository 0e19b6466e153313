#include "models/chat_model.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

ChatModel ChatModel::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "chat",
                                decoding::decodeChatModel<decoding::NlohmannView>);
}

Json ChatModel::toJson() const
{
    return encoding::toDom(*this);
}

void ChatModel::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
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
