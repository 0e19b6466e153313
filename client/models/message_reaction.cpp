#include "models/message_reaction.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

MessageReaction MessageReaction::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "reaction",
                                decoding::decodeMessageReaction<decoding::NlohmannView>);
}

Json MessageReaction::toJson() const
{
    using namespace encoding;
    return ObjectWriter(3).add("emoji", jsonText(emoji)).add("count", count).add("mine", mine).take();
}

} // namespace tavelin
