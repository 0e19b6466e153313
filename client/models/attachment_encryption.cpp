#include "models/attachment_encryption.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

AttachmentEncryption AttachmentEncryption::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "encryption",
                                decoding::decodeAttachmentEncryption<decoding::NlohmannView>);
}

Json AttachmentEncryption::toJson() const
{
    return encoding::toDom(*this);
}

void AttachmentEncryption::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

} // namespace tavelin
