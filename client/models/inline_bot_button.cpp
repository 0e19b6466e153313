#include "models/inline_bot_button.h"

#include "models/nlohmann_view.h"
#include "models/record_decoding.h"
#include "models/record_encoding.h"

namespace tavelin {

InlineBotButton InlineBotButton::fromJson(const Json& json)
{
    return decoding::decodeRoot(decoding::NlohmannView(json), "button",
                                decoding::decodeInlineBotButton<decoding::NlohmannView>);
}

Json InlineBotButton::toJson() const
{
    return encoding::toDom(*this);
}

void InlineBotButton::appendJson(std::string& out) const
{
    encoding::appendText(out, *this);
}

} // namespace tavelin
