#include "models/message_attachment.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

MessageAttachment MessageAttachment::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "attachment",
                                decoding::decodeMessageAttachment<decoding::NlohmannView>);
}

Json MessageAttachment::toJson() const
{
    using namespace encoding;
    ObjectWriter out(8);
    out.add("url", jsonText(url)).add("name", jsonText(name)).add("mimeType", jsonText(mimeType)).add("size", size);
    if (durationMs)
        out.add("durationMs", *durationMs);
    if (width)
        out.add("width", *width);
    if (height)
        out.add("height", *height);
    if (encryption)
        out.add("encryption", encryption->toJson());
    return out.take();
}

Json MessageAttachment::toWireJson() const
{
    if (!encryption)
        return toJson();
    using namespace encoding;
    return ObjectWriter(5)
        .add("url", jsonText(url))
        .add("name", jsonText(QStringLiteral("encrypted-") + encryption->fileId + QStringLiteral(".bin")))
        .add("mimeType", "application/octet-stream")
        .add("size", size)
        .add("encryption", encryption->toJson())
        .take();
}

} // namespace tavelin
