#include "models/message_reaction.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

MessageReaction MessageReaction::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "reaction",
                                decoding::decodeMessageReaction<decoding::NlohmannView>);
}

Json MessageReaction::toJson() const
{
    return encoding::toDom(*this);
}

void MessageReaction::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

} // namespace tavelin
