#include "models/attachment_encryption.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

AttachmentEncryption AttachmentEncryption::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "encryption",
                                decoding::decodeAttachmentEncryption<decoding::NlohmannView>);
}

Json AttachmentEncryption::toJson() const
{
    using namespace encoding;
    return ObjectWriter(9)
        .add("version", 1)
        .add("algorithm", "aes-256-gcm")
        .add("keyVersion", keyVersion)
        .add("fileId", jsonText(fileId))
        .add("nonce", jsonText(nonce))
        .add("mac", jsonText(mac))
        .add("metadataNonce", jsonText(metadataNonce))
        .add("metadataCiphertext", jsonText(metadataCiphertext))
        .add("metadataMac", jsonText(metadataMac))
        .take();
}

} // namespace tavelin
