#pragma once

// The messenger's texts for times, durations, sizes and files, shared by every messenger
// screen so that the same value always reads the same way. Pure functions, no state.
//
// Usage from C++:
//     #include "live_messenger/messenger_format.h"
//     _shortTime(message.createdAt);                 // "09:05" today, "07.03" otherwise
//     _conversationDateLabel(t);                     // "Сегодня", "Вчера", "5 марта", "28 декабря 2023"
//     _lastSeen(peer ? &*peer : nullptr);            // "был(а) 5 мин назад"
//     _fileSize(52428800);                           // "50.0 МБ"
//     _mimeType(_fileExtension(u"photo.JPG"_qs));    // "image/jpeg"
//     memberCountText(chat.memberCount);             // "1 участник", "3 участника", "5 участников"
// Every function that depends on "now" or on the local calendar takes a LocalClock, which
// defaults to the device's clock and zone; tests pass a fixed moment and zone.
// From QML use the MessengerFormat singleton of Tavelin.LiveMessenger (messenger_format_qml.h).

#include "models/instant.h"

#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>

namespace tavelin {

struct PublicUser;

// The moment and the calendar that relative texts ("Сегодня", "5 мин назад") are measured
// against. Without a zone the device's local time is used.
struct LocalClock {
    Instant now;
    std::optional<QTimeZone> zone;

    static LocalClock system();
    QDateTime local(Instant instant) const;
};

// Hour and minute of the local time, both zero-padded: 09:05, 23:59.
QString _time(Instant t, const LocalClock& clock = LocalClock::system());
// _time for today, otherwise day and month zero-padded: 07.03. The year is never shown.
QString _shortTime(Instant t, const LocalClock& clock = LocalClock::system());
// Whether both fall on the same local calendar day.
bool _sameDay(Instant a, Instant b, const LocalClock& clock = LocalClock::system());
// The date chip of a conversation: "Сегодня", "Вчера", "5 марта", "28 декабря 2023".
QString _conversationDateLabel(Instant t, const LocalClock& clock = LocalClock::system());
// Presence line of a user who is not online; "не в сети" when the user or the time is unknown.
QString _lastSeen(const PublicUser* user, const LocalClock& clock = LocalClock::system());
QString _lastSeen(std::optional<Instant> lastSeenAt, const LocalClock& clock = LocalClock::system());
// Whole minutes (at least two digits) and seconds: 00:07, 03:45, 125:00. Negative is 00:00.
QString _duration(std::chrono::microseconds d);
// 512 Б, 1.5 КБ, 50.0 МБ (one decimal, a point as separator).
QString _fileSize(qint64 bytes);
// The text after the last dot, case kept; none for "README", ".profile" or "name.".
std::optional<QString> _fileExtension(const QString& name);
// The MIME type for an extension (any case); application/octet-stream for anything unknown.
QString _mimeType(const std::optional<QString>& extension);

// The Russian plural form for n: `one` for 1, 21, 101…; `few` for 2–4, 22–24…; `many` for
// 0, 5–20, 11–14, 25…
QString russianPlural(qint64 n, const QString& one, const QString& few, const QString& many);
// "1 участник", "2 участника", "5 участников".
QString memberCountText(qint64 count);

} // namespace tavelin
