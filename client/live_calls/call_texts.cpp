/*
 * Builds the Russian texts that describe a call: direction, status, time and the incoming and
 * active labels. They are computed from the call, the viewing user's id and a clock passed in, and
 * no state is kept between calls.
 */
#include "live_calls/call_texts.h"

#include <QDate>
#include <QDateTime>

namespace tavelin {

namespace {

QString twoDigits(int value)
{
    // Pads with a zero on the left: 7 becomes "07", 12 stays "12".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

const QString kSeparator = QStringLiteral(" · ");

} // namespace

QString _when(Instant createdAt, const LocalClock& clock)
{
    const QDateTime local = clock.local(createdAt);
    const QDate date = local.date();
    // Today is decided by the local calendar date, not by elapsed time: a call made at 23:50 and
    // viewed at 00:10 shows its date, while one made at 9:05 today shows "09:05".
    if (date == clock.local(clock.now).date())
        return twoDigits(local.time().hour()) + QLatin1Char(':') + twoDigits(local.time().minute());
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) + QLatin1Char('.')
        + QString::number(date.year());
}

QString callDirectionLabel(const CallModel& call, const QString& currentUserId)
{
    return call.initiatedBy == currentUserId ? QStringLiteral("Исходящий") : QStringLiteral("Входящий");
}

QString callStatusLabel(const QString& status)
{
    if (status == QLatin1String("declined"))
        return QStringLiteral("отклонён");
    if (status == QLatin1String("missed"))
        return QStringLiteral("пропущен");
    if (status == QLatin1String("ringing"))
        return QStringLiteral("вызов");
    if (status == QLatin1String("active"))
        return QStringLiteral("идёт");
    // Any status not matched above, an empty one included, reads as ended.
    return QStringLiteral("завершён");
}

QString callHistorySubtitle(const CallModel& call, const QString& currentUserId, const LocalClock& clock)
{
    // A missed call the user made at 9:05 today gives "Исходящий · пропущен · 09:05".
    return callDirectionLabel(call, currentUserId) + kSeparator + callStatusLabel(call.status) + kSeparator
        + _when(call.createdAt, clock);
}

bool isVideoCall(const CallModel& call)
{
    return call.kind == QLatin1String("video");
}

QString incomingCallLabel(const CallModel& call)
{
    return isVideoCall(call) ? QStringLiteral("Входящий видеозвонок") : QStringLiteral("Входящий аудиозвонок");
}

QString activeCallLabel(const CallModel& call, const QString& currentUserId)
{
    return QStringLiteral("Идёт звонок") + kSeparator + call.titleFor(currentUserId);
}

} // namespace tavelin
