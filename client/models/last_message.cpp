#include "models/last_message.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

LastMessage LastMessage::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "lastMessage",
                                decoding::decodeLastMessage<decoding::NlohmannView>);
}

Json LastMessage::toJson() const
{
    return encoding::toDom(*this);
}

void LastMessage::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

} // namespace tavelin
