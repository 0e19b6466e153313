#include "models/last_message.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

LastMessage LastMessage::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "lastMessage",
                                decoding::decodeLastMessage<decoding::NlohmannView>);
}

Json LastMessage::toJson() const
{
    using namespace encoding;
    return ObjectWriter(6)
        .add("id", jsonText(id))
        .add("senderId", jsonText(senderId))
        .add("type", jsonText(type))
        .add("text", jsonText(text))
        .add("createdAt", jsonTime(createdAt))
        .add("deleted", deleted)
        .take();
}

} // namespace tavelin
