/*
 * Small rules without state for a call: which side makes the offer, and how its status and
 * duration read. callStatusText hands the time since the answer to callDurationText.
 */
#include "live_calls/call_rules.h"

#include <algorithm>

namespace tavelin {

namespace {

constexpr qint64 kLongestShownSeconds = 99 * 3600 + 59 * 60 + 59;

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// The comparison is strict, so of two different ids exactly one side offers: "a" offers to "b",
// never the reverse.
bool offersTo(const QString& ownId, const QString& otherId)
{
    // QString orders by the numeric values of its UTF-16 code units, not by locale.
    return QString::compare(ownId, otherId, Qt::CaseSensitive) < 0;
}

QString callDurationText(qint64 seconds)
{
    // A clock behind the answer time gives a negative count, shown as 00:00. For 3725 seconds: 1
    // hour, 3725 / 60 = 62 and 62 % 60 = 2 minutes, 5 seconds, so "01:02:05".
    const qint64 shown = std::clamp<qint64>(seconds, 0, kLongestShownSeconds);
    const qint64 hours = shown / 3600;
    const qint64 minutes = shown / 60 % 60;
    const QString tail = twoDigits(minutes) + QLatin1Char(':') + twoDigits(shown % 60);
    return hours == 0 ? tail : twoDigits(hours) + QLatin1Char(':') + tail;
}

QString callStatusText(const CallModel& call, Instant now)
{
    if (call.status == QLatin1String("ringing"))
        return QStringLiteral("Вызов…");
    if (!call.answeredAt)
        return QStringLiteral("Соединение…");
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *call.answeredAt);
    return callDurationText(elapsed.count());
}

} // namespace tavelin
