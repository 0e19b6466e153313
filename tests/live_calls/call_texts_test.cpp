// What the call banners and the history rows say about a call, by direction, status and day.
#include "live_calls/call_texts.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace tavelin;

namespace {

// Checks the texts shown for calls against fixed Berlin wall-clock times, so the inputs do not
// change with the machine's time zone or date. berlinAt turns a local time string into a
// LocalClock, berlin takes only its instant, and call builds a record from those. The tests pass
// such records to _when, callHistorySubtitle, incomingCallLabel and activeCallLabel and compare
// the whole returned string.
const QString kMe = QStringLiteral("u-me");

LocalClock berlinAt(const char* localText)
{
    const QTimeZone zone("Europe/Berlin");
    const QDateTime local = QDateTime::fromString(QString::fromLatin1(localText), Qt::ISODate);
    // The parsed time carries no zone of its own and would count as the machine's local time.
    // Rebuilding it from its date and time pins the same reading to Berlin: 2025-03-07T12:00:00
    // becomes 11:00 UTC.
    return LocalClock{instantFromDateTime(QDateTime(local.date(), local.time(), zone)), zone};
}

Instant berlin(const char* localText)
{
    return berlinAt(localText).now;
}

CallModel call(const QString& initiatedBy, const QString& status, const QString& kind = QStringLiteral("audio"))
{
    CallModel c;
    c.id = QStringLiteral("c1");
    c.chatId = QStringLiteral("chat-1");
    c.initiatedBy = initiatedBy;
    c.kind = kind;
    c.status = status;
    // The subtitle cases depend on this moment: seen at noon of the same day it reads 09:05, seen
    // on 8 March it reads 07.03.2025.
    c.createdAt = berlin("2025-03-07T09:05:00");
    CallParticipant other;
    other.userId = QStringLiteral("u-vera");
    other.displayName = QStringLiteral("Вера Кузнецова");
    other.state = QStringLiteral("joined");
    // Only the other side is listed, so a direct call's label has a single name to show.
    c.participants = {other};
    return c;
}

TEST(CallTexts, WhenShowsTheTimeTodayAndTheFullDateBefore)
{
    const LocalClock noon = berlinAt("2025-03-07T12:00:00");
    EXPECT_EQ(_when(berlin("2025-03-07T09:05:00"), noon), QStringLiteral("09:05"));
    EXPECT_EQ(_when(berlin("2025-03-07T00:01:00"), noon), QStringLiteral("00:01")) << "today just after midnight";
    EXPECT_EQ(_when(berlin("2025-03-06T23:59:00"), noon), QStringLiteral("06.03.2025")) << "yesterday just before";
    // The call is only 5 hours 40 minutes old here, yet it gets a date, because the calendar day
    // decides and not the age.
    EXPECT_EQ(_when(berlin("2024-12-31T18:30:00"), berlinAt("2025-01-01T00:10:00")), QStringLiteral("31.12.2024"));
    // Local days, not UTC ones: 00:30 in Berlin is still the previous day in UTC.
    EXPECT_EQ(_when(berlin("2025-03-07T00:30:00"), berlinAt("2025-03-07T23:50:00")), QStringLiteral("00:30"));
}

TEST(CallTexts, HistorySubtitleByDirectionAndStatus)
{
    struct Case {
        bool outgoing;
        const char* status;
        const char* expected;
    };
    const Case cases[] = {
        {true, "declined", "Исходящий · отклонён · 09:05"},
        {true, "missed", "Исходящий · пропущен · 09:05"},
        {true, "ringing", "Исходящий · вызов · 09:05"},
        {true, "active", "Исходящий · идёт · 09:05"},
        {true, "ended", "Исходящий · завершён · 09:05"},
        {false, "declined", "Входящий · отклонён · 09:05"},
        {false, "missed", "Входящий · пропущен · 09:05"},
        {false, "ringing", "Входящий · вызов · 09:05"},
        {false, "active", "Входящий · идёт · 09:05"},
        {false, "ended", "Входящий · завершён · 09:05"},
        // Any status the client does not tell apart reads as finished.
        {false, "failed", "Входящий · завершён · 09:05"},
        {true, "", "Исходящий · завершён · 09:05"},
    };
    const LocalClock noon = berlinAt("2025-03-07T12:00:00");
    for (const Case& c : cases) {
        // The direction is set through the initiator alone; apart from it and the status, each
        // record is the same.
        const CallModel record = call(c.outgoing ? kMe : QStringLiteral("u-vera"), QString::fromLatin1(c.status));
        EXPECT_EQ(callHistorySubtitle(record, kMe, noon), QString::fromUtf8(c.expected))
            << (c.outgoing ? "outgoing " : "incoming ") << c.status;
    }
    const CallModel older = call(kMe, QStringLiteral("missed"));
    EXPECT_EQ(callHistorySubtitle(older, kMe, berlinAt("2025-03-08T08:00:00")),
              QStringLiteral("Исходящий · пропущен · 07.03.2025"));
}

TEST(CallTexts, BannerLinesByKindAndTitle)
{
    EXPECT_EQ(incomingCallLabel(call(QStringLiteral("u-vera"), QStringLiteral("ringing"), QStringLiteral("video"))),
              QStringLiteral("Входящий видеозвонок"));
    EXPECT_EQ(incomingCallLabel(call(QStringLiteral("u-vera"), QStringLiteral("ringing"), QStringLiteral("audio"))),
              QStringLiteral("Входящий аудиозвонок"));
    EXPECT_EQ(activeCallLabel(call(kMe, QStringLiteral("active")), kMe), QStringLiteral("Идёт звонок · Вера Кузнецова"));

    // A group call without a title gets a general name, not the participant's; once chatTitle is
    // set, the title is used.
    CallModel group = call(kMe, QStringLiteral("active"));
    group.chatType = QStringLiteral("group");
    EXPECT_EQ(activeCallLabel(group, kMe), QStringLiteral("Идёт звонок · Групповой звонок"));
    group.chatTitle = QStringLiteral("Команда Tavelin");
    EXPECT_EQ(activeCallLabel(group, kMe), QStringLiteral("Идёт звонок · Команда Tavelin"));
}

} // namespace
