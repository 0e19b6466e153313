#include "live_messenger/messenger_format.h"

#include "models/public_user.h"

#include <QDate>
#include <QDateTime>

#include <array>

namespace tavelin {

namespace {

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString dayAndMonth(const QDate& date)
{
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month());
}

const std::array<QString, 12>& genitiveMonths()
{
    static const std::array<QString, 12> months = {
        QStringLiteral("января"),  QStringLiteral("февраля"), QStringLiteral("марта"),    QStringLiteral("апреля"),
        QStringLiteral("мая"),     QStringLiteral("июня"),    QStringLiteral("июля"),     QStringLiteral("августа"),
        QStringLiteral("сентября"), QStringLiteral("октября"), QStringLiteral("ноября"),   QStringLiteral("декабря"),
    };
    return months;
}

} // namespace

LocalClock LocalClock::system()
{
    return LocalClock{currentInstant(), std::nullopt};
}

QDateTime LocalClock::local(Instant instant) const
{
    if (!zone)
        return toLocalDateTime(instant);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, *zone);
}

QString _time(Instant t, const LocalClock& clock)
{
    const QTime time = clock.local(t).time();
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute());
}

QString _shortTime(Instant t, const LocalClock& clock)
{
    const QDate date = clock.local(t).date();
    if (date == clock.local(clock.now).date())
        return _time(t, clock);
    return dayAndMonth(date);
}

bool _sameDay(Instant a, Instant b, const LocalClock& clock)
{
    return clock.local(a).date() == clock.local(b).date();
}

QString _conversationDateLabel(Instant t, const LocalClock& clock)
{
    const QDate date = clock.local(t).date();
    const QDate today = clock.local(clock.now).date();
    // Calendar days, not 24-hour periods: a day that lost or gained an hour to a
    // daylight-saving change still counts as one.
    const qint64 days = date.daysTo(today);
    if (days == 0)
        return QStringLiteral("Сегодня");
    if (days == 1)
        return QStringLiteral("Вчера");
    QString label = QString::number(date.day()) + QLatin1Char(' ') + genitiveMonths()[size_t(date.month() - 1)];
    if (date.year() != today.year())
        label += QLatin1Char(' ') + QString::number(date.year());
    return label;
}

QString _lastSeen(const PublicUser* user, const LocalClock& clock)
{
    return _lastSeen(user ? user->lastSeenAt : std::nullopt, clock);
}

QString _lastSeen(std::optional<Instant> lastSeenAt, const LocalClock& clock)
{
    using namespace std::chrono;
    if (!lastSeenAt)
        return QStringLiteral("не в сети");
    // A time slightly ahead of this device's clock also reads as "just now".
    const auto elapsed = clock.now - *lastSeenAt;
    if (elapsed < minutes(1))
        return QStringLiteral("был(а) только что");
    if (elapsed < hours(1))
        return QStringLiteral("был(а) %1 мин назад").arg(duration_cast<minutes>(elapsed).count());
    if (elapsed < hours(24))
        return QStringLiteral("был(а) %1 ч назад").arg(duration_cast<hours>(elapsed).count());
    return QStringLiteral("был(а) ") + dayAndMonth(clock.local(*lastSeenAt).date());
}

QString _duration(std::chrono::microseconds d)
{
    using namespace std::chrono;
    // A negative span (a player position before its start) reads as the start, not "-1:-5".
    const qint64 totalSeconds = d.count() > 0 ? duration_cast<seconds>(d).count() : 0;
    return twoDigits(totalSeconds / 60) + QLatin1Char(':') + twoDigits(totalSeconds % 60);
}

QString _fileSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < mib)
        return QString::number(double(bytes) / double(kib), 'f', 1) + QStringLiteral(" КБ");
    return QString::number(double(bytes) / double(mib), 'f', 1) + QStringLiteral(" МБ");
}

std::optional<QString> _fileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return std::nullopt;
    return name.mid(dot + 1);
}

QString _mimeType(const std::optional<QString>& extension)
{
    struct Entry {
        QLatin1StringView extension;
        QLatin1StringView type;
    };
    static constexpr Entry table[] = {
        {QLatin1StringView("jpg"), QLatin1StringView("image/jpeg")},
        {QLatin1StringView("jpeg"), QLatin1StringView("image/jpeg")},
        {QLatin1StringView("png"), QLatin1StringView("image/png")},
        {QLatin1StringView("webp"), QLatin1StringView("image/webp")},
        {QLatin1StringView("gif"), QLatin1StringView("image/gif")},
        {QLatin1StringView("mp4"), QLatin1StringView("video/mp4")},
        {QLatin1StringView("mov"), QLatin1StringView("video/quicktime")},
        {QLatin1StringView("webm"), QLatin1StringView("video/webm")},
        {QLatin1StringView("pdf"), QLatin1StringView("application/pdf")},
        {QLatin1StringView("zip"), QLatin1StringView("application/zip")},
        {QLatin1StringView("docx"),
         QLatin1StringView("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QLatin1StringView("xlsx"), QLatin1StringView("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QLatin1StringView("pptx"),
         QLatin1StringView("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
        {QLatin1StringView("txt"), QLatin1StringView("text/plain")},
        {QLatin1StringView("mp3"), QLatin1StringView("audio/mpeg")},
        {QLatin1StringView("m4a"), QLatin1StringView("audio/mp4")},
        {QLatin1StringView("aac"), QLatin1StringView("audio/aac")},
        {QLatin1StringView("ogg"), QLatin1StringView("audio/ogg")},
        {QLatin1StringView("wav"), QLatin1StringView("audio/wav")},
    };
    if (extension) {
        for (const Entry& entry : table) {
            if (extension->compare(entry.extension, Qt::CaseInsensitive) == 0)
                return QString(entry.type);
        }
    }
    return QStringLiteral("application/octet-stream");
}

QString russianPlural(qint64 n, const QString& one, const QString& few, const QString& many)
{
    // The remainder keeps the sign of n; its magnitude is what decides the form.
    const qint64 lastTwo = n % 100 < 0 ? -(n % 100) : n % 100;
    const qint64 last = lastTwo % 10;
    if (last == 1 && lastTwo != 11)
        return one;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return few;
    return many;
}

QString memberCountText(qint64 count)
{
    return QString::number(count) + QLatin1Char(' ')
        + russianPlural(count, QStringLiteral("участник"), QStringLiteral("участника"), QStringLiteral("участников"));
}

} // namespace tavelin
