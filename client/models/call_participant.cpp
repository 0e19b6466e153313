#include "models/call_participant.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

CallParticipant CallParticipant::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "participant",
                                decoding::decodeCallParticipant<decoding::NlohmannView>);
}

Json CallParticipant::toJson() const
{
    using namespace encoding;
    return ObjectWriter(7)
        .add("userId", jsonText(userId))
        .add("state", jsonText(state))
        .add("displayName", jsonText(displayName))
        .add("username", jsonText(username))
        .add("avatarUrl", jsonText(avatarUrl))
        .add("joinedAt", jsonTime(joinedAt))
        .add("leftAt", jsonTime(leftAt))
        .take();
}

} // namespace tavelin
