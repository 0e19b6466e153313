#include "models/inline_bot_button.h"

#include "models/encode_helpers.h"
#include "models/nlohmann_view.h"
#include "models/record_decoding.h"

namespace tavelin {

InlineBotButton InlineBotButton::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "button",
                                decoding::decodeInlineBotButton<decoding::NlohmannView>);
}

Json InlineBotButton::toJson() const
{
    using namespace encoding;
    ObjectWriter out(3);
    out.add("text", jsonText(text));
    if (callbackData)
        out.add("callbackData", jsonText(*callbackData));
    if (url)
        out.add("url", jsonText(*url));
    return out.take();
}

} // namespace tavelin
