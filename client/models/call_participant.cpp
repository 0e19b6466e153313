#include "models/call_participant.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

CallParticipant CallParticipant::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "participant",
                                decoding::decodeCallParticipant<decoding::NlohmannView>);
}

Json CallParticipant::toJson() const
{
    return encoding::toDom(*this);
}

void CallParticipant::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

} // namespace tavelin
