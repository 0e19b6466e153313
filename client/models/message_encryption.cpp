#include "models/message_encryption.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

MessageEncryption MessageEncryption::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "encryption",
                                decoding::decodeMessageEncryption<decoding::NlohmannView>);
}

Json MessageEncryption::toJson() const
{
    using namespace encoding;
    return ObjectWriter(6)
        .add("version", version)
        .add("algorithm", jsonText(algorithm))
        .add("keyVersion", keyVersion)
        .add("nonce", jsonText(nonce))
        .add("ciphertext", jsonText(ciphertext))
        .add("mac", jsonText(mac))
        .take();
}

} // namespace tavelin
