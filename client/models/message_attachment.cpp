#include "models/message_attachment.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

MessageAttachment MessageAttachment::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "attachment",
                                decoding::decodeMessageAttachment<decoding::NlohmannView>);
}

Json MessageAttachment::toJson() const
{
    return encoding::toDom(*this);
}

void MessageAttachment::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

Json MessageAttachment::toWireJson() const
{
    encoding::DomWriter w;
    encoding::encodeWire(w, *this);
    return w.take();
}

} // namespace tavelin
