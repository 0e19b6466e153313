#pragma once

#include <QString>

#include <exception>

namespace tavelin {

// The text form of an error as screens show it: an ApiFailure's message, or what() of
// anything else. Call only inside a catch block.
QString currentErrorText();

} // namespace tavelin
