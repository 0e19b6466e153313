#pragma once

#include <QDateTime>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

// A point in time as the service reports it, to the microsecond. Held in UTC; converted to
// local time only where it is shown.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// Reads an ISO-8601 date and time with seconds and an explicit offset: "Z"/"z", "+hh:mm",
// "+hhmm" or "+hh" (and "-"), "T" or "t" between date and time, an optional fraction of 1 to
// 9 digits after "." or "," (truncated to microseconds). Returns nothing for anything else,
// including instants whose UTC year falls outside 0000..9999 (they could not be written back).
std::optional<Instant> parseInstant(std::string_view text);

// UTC with a "Z" and 3 fraction digits, or 6 when the microseconds are not zero:
// 2024-03-05T14:07:09.120Z, 2024-03-05T14:07:09.120500Z.
std::string formatInstant(Instant instant);

// For display: the same instant as a local QDateTime (millisecond precision).
QDateTime toLocalDateTime(Instant instant);

// The other way, for instants that come from Qt (a QDateTime without a valid date gives the epoch).
Instant instantFromDateTime(const QDateTime& dateTime);

Instant currentInstant();

} // namespace tavelin
