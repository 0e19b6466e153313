#include "models/message_encryption.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

MessageEncryption MessageEncryption::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "encryption",
                                decoding::decodeMessageEncryption<decoding::NlohmannView>);
}

Json MessageEncryption::toJson() const
{
    return encoding::toDom(*this);
}

void MessageEncryption::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

} // namespace tavelin
