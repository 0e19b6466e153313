#pragma once

#include <QString>

#include <exception>

namespace tavelin {

// The text form of an error as screens show it: an ApiFailure's message, or the product's
// own sentence for any other error, whose description is never shown. Call only inside a
// catch block.
QString currentErrorText();

} // namespace tavelin
