#include "live_messenger/messenger_format.h"
#include "live_messenger/messenger_format_qml.h"
#include "models/public_user.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

namespace tavelin {
namespace {

using namespace std::chrono_literals;

const QTimeZone moscow("Europe/Moscow");
const QTimeZone berlin("Europe/Berlin");

Instant at(const QTimeZone& zone, int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int ms = 0)
{
    return instantFromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), zone));
}

LocalClock clock(const QTimeZone& zone, Instant now) { return LocalClock{now, zone}; }

class MessengerFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The calendar cases need real zone rules (tzdata); without them every case would
        // silently run in UTC and prove nothing about local days.
        ASSERT_TRUE(moscow.isValid()) << "no time zone data for Europe/Moscow";
        ASSERT_TRUE(berlin.isValid()) << "no time zone data for Europe/Berlin";
    }
};

TEST_F(MessengerFormatTest, TimeIsLocalHourAndMinutePadded)
{
    const LocalClock c = clock(moscow, at(moscow, 2024, 3, 7));
    EXPECT_EQ(_time(at(moscow, 2024, 3, 7, 9, 5), c), "09:05");
    EXPECT_EQ(_time(at(moscow, 2024, 3, 7, 23, 59, 59), c), "23:59");
    EXPECT_EQ(_time(at(moscow, 2024, 3, 7, 0, 0), c), "00:00");
    // The same instant reads by the clock's zone: 09:05 in Moscow is 07:05 in Berlin in March.
    EXPECT_EQ(_time(at(moscow, 2024, 3, 7, 9, 5), clock(berlin, at(moscow, 2024, 3, 7))), "07:05");
}

TEST_F(MessengerFormatTest, ShortTimeShowsTheTimeOnlyForToday)
{
    const LocalClock c = clock(moscow, at(moscow, 2024, 3, 7, 12, 0));
    struct Case {
        Instant t;
        const char* expected;
    };
    const Case cases[] = {
        {at(moscow, 2024, 3, 7, 9, 5), "09:05"},
        {at(moscow, 2024, 3, 7, 0, 0), "00:00"},
        {at(moscow, 2024, 3, 7, 23, 59), "23:59"},   // later today (a clock ahead of ours)
        {at(moscow, 2024, 3, 6, 23, 59), "06.03"},   // yesterday, one minute before midnight
        {at(moscow, 2023, 3, 7, 9, 5), "07.03"},     // same day and month, another year: not today
        {at(moscow, 2024, 3, 8, 0, 1), "08.03"},     // tomorrow
        {at(moscow, 2024, 12, 25, 8, 0), "25.12"},
    };
    for (const Case& c2 : cases)
        EXPECT_EQ(_shortTime(c2.t, c), c2.expected) << c2.expected;

    // 00:30 in Moscow is still the previous day in UTC; the local day decides.
    const Instant earlyMorning = at(moscow, 2024, 3, 7, 0, 30);
    EXPECT_EQ(_shortTime(earlyMorning, c), "00:30");
    EXPECT_EQ(_shortTime(earlyMorning, clock(QTimeZone::utc(), at(moscow, 2024, 3, 7, 12, 0))), "06.03");
}

TEST_F(MessengerFormatTest, SameDayComparesLocalCalendarDays)
{
    const LocalClock c = clock(moscow, at(moscow, 2024, 3, 7));
    EXPECT_TRUE(_sameDay(at(moscow, 2024, 3, 7, 0, 0), at(moscow, 2024, 3, 7, 23, 59, 59), c));
    EXPECT_FALSE(_sameDay(at(moscow, 2024, 3, 6, 23, 59, 59), at(moscow, 2024, 3, 7, 0, 0), c));
    EXPECT_FALSE(_sameDay(at(moscow, 2023, 3, 7), at(moscow, 2024, 3, 7), c));
    EXPECT_FALSE(_sameDay(at(moscow, 2024, 2, 7), at(moscow, 2024, 3, 7), c));
    // Two instants two hours apart around Moscow's midnight: one day in UTC, two in Moscow.
    const Instant before = at(moscow, 2024, 3, 6, 23, 0);
    const Instant after = at(moscow, 2024, 3, 7, 1, 0);
    EXPECT_FALSE(_sameDay(before, after, c));
    EXPECT_TRUE(_sameDay(before, after, clock(QTimeZone::utc(), at(moscow, 2024, 3, 7))));
}

TEST_F(MessengerFormatTest, ConversationDateLabel)
{
    struct Case {
        const char* name;
        const QTimeZone& zone;
        Instant now;
        Instant t;
        const char* expected;
    };
    const Case cases[] = {
        {"today", moscow, at(moscow, 2024, 3, 7, 12), at(moscow, 2024, 3, 7, 0, 0), "Сегодня"},
        {"yesterday 23:59", moscow, at(moscow, 2024, 3, 7, 0, 1), at(moscow, 2024, 3, 6, 23, 59), "Вчера"},
        {"yesterday 00:00", moscow, at(moscow, 2024, 3, 7, 23, 59), at(moscow, 2024, 3, 6, 0, 0), "Вчера"},
        {"two days ago", moscow, at(moscow, 2024, 3, 7), at(moscow, 2024, 3, 5, 23, 59), "5 марта"},
        {"31 December on 1 January", moscow, at(moscow, 2024, 1, 1, 0, 5), at(moscow, 2023, 12, 31, 23, 0), "Вчера"},
        {"30 December on 1 January", moscow, at(moscow, 2024, 1, 1, 0, 5), at(moscow, 2023, 12, 30, 12), "30 декабря 2023"},
        {"same date last year", moscow, at(moscow, 2024, 3, 7), at(moscow, 2023, 3, 7), "7 марта 2023"},
        {"tomorrow", moscow, at(moscow, 2024, 3, 7), at(moscow, 2024, 3, 8), "8 марта"},
        {"next year", moscow, at(moscow, 2024, 12, 31), at(moscow, 2025, 1, 1), "1 января 2025"},
        // Berlin gains an hour on 27 October 2024: that day has 25 hours, so "yesterday" is
        // more than 24 hours back and only a count of calendar days finds it.
        {"after autumn change", berlin, at(berlin, 2024, 10, 28, 0, 30), at(berlin, 2024, 10, 27, 0, 10), "Вчера"},
        // Berlin loses an hour on 31 March 2024: a message from two calendar days back is
        // under 24 hours old and still not "yesterday".
        {"after spring change", berlin, at(berlin, 2024, 4, 1, 0, 30), at(berlin, 2024, 3, 30, 23, 50), "30 марта"},
        {"yesterday after spring change", berlin, at(berlin, 2024, 4, 1, 23, 30), at(berlin, 2024, 3, 31, 0, 10), "Вчера"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_conversationDateLabel(c.t, clock(c.zone, c.now)), c.expected) << c.name;
    }
}

TEST_F(MessengerFormatTest, ConversationDateLabelNamesEveryMonthInTheGenitive)
{
    const char* months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                            "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    const LocalClock c = clock(moscow, at(moscow, 2024, 12, 31, 23));
    for (int m = 1; m <= 12; ++m) {
        if (m == 12)
            continue; // 12 December is checked below, away from "today"
        EXPECT_EQ(_conversationDateLabel(at(moscow, 2024, m, 12), c), QStringLiteral("12 ") + QString::fromUtf8(months[m - 1]));
    }
    EXPECT_EQ(_conversationDateLabel(at(moscow, 2024, 12, 12), c), "12 декабря");
    EXPECT_EQ(_conversationDateLabel(at(moscow, 2024, 12, 29), c), "29 декабря");
}

TEST_F(MessengerFormatTest, LastSeen)
{
    const Instant now = at(moscow, 2024, 3, 7, 12, 0);
    const LocalClock c = clock(moscow, now);
    struct Case {
        std::chrono::microseconds ago;
        const char* expected;
    };
    const Case cases[] = {
        {0s, "был(а) только что"},
        {59s, "был(а) только что"},
        {59s + 999ms, "был(а) только что"},
        {-30s, "был(а) только что"}, // the other device's clock runs ahead
        {60s, "был(а) 1 мин назад"},
        {59min + 59s, "был(а) 59 мин назад"},
        {60min, "был(а) 1 ч назад"},
        {61min, "был(а) 1 ч назад"},
        {23h + 59min, "был(а) 23 ч назад"},
        {24h, "был(а) 06.03"},
        {48h, "был(а) 05.03"},
        {400 * 24h, "был(а) 01.02"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(_lastSeen(std::optional<Instant>(now - k.ago), c), k.expected) << k.expected;

    EXPECT_EQ(_lastSeen(std::optional<Instant>(), c), "не в сети");
    EXPECT_EQ(_lastSeen(static_cast<const PublicUser*>(nullptr), c), "не в сети");
    PublicUser user;
    EXPECT_EQ(_lastSeen(&user, c), "не в сети");
    user.lastSeenAt = now - 5min;
    EXPECT_EQ(_lastSeen(&user, c), "был(а) 5 мин назад");
    // The date form reads the local day: 02:30 on the 4th in Moscow is still the 3rd in UTC.
    user.lastSeenAt = at(moscow, 2024, 3, 4, 2, 30);
    EXPECT_EQ(_lastSeen(&user, c), "был(а) 04.03");
}

TEST_F(MessengerFormatTest, Duration)
{
    struct Case {
        std::chrono::microseconds d;
        const char* expected;
    };
    const Case cases[] = {
        {0s, "00:00"},       {999ms, "00:00"},          {7s, "00:07"},
        {59s + 900ms, "00:59"}, {60s, "01:00"},         {3min + 45s, "03:45"},
        {99min + 59s, "99:59"}, {125min, "125:00"},     {-5s, "00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_duration(c.d), c.expected) << c.expected;
}

TEST_F(MessengerFormatTest, FileSize)
{
    struct Case {
        qint64 bytes;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0 Б"},
        {512, "512 Б"},
        {1023, "1023 Б"},
        {1024, "1.0 КБ"},
        {1536, "1.5 КБ"},
        {1048575, "1024.0 КБ"},
        {1048576, "1.0 МБ"},
        {52428800, "50.0 МБ"},
        {10LL * 1024 * 1024 * 1024, "10240.0 МБ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_fileSize(c.bytes), c.expected) << c.bytes;
}

TEST_F(MessengerFormatTest, FileExtension)
{
    struct Case {
        const char* name;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"archive.tar.gz", QStringLiteral("gz")},
        {"photo.JPG", QStringLiteral("JPG")},
        {"a.b", QStringLiteral("b")},
        {"отчёт.docx", QStringLiteral("docx")},
        {"README", std::nullopt},
        {"name.", std::nullopt},
        {".profile", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_fileExtension(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST_F(MessengerFormatTest, MimeType)
{
    struct Case {
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"JPG", "image/jpeg"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"mp4", "video/mp4"},
        {"MOV", "video/quicktime"},
        {"webm", "video/webm"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"txt", "text/plain"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"exe", "application/octet-stream"},
        {"jpgx", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_mimeType(QString::fromLatin1(c.extension)), c.expected) << c.extension;
    EXPECT_EQ(_mimeType(std::nullopt), "application/octet-stream");
    EXPECT_EQ(_mimeType(_fileExtension(QStringLiteral("Photo.JPG"))), "image/jpeg");
}

TEST_F(MessengerFormatTest, RussianPluralForms)
{
    struct Case {
        qint64 n;
        const char* expected;
    };
    const Case cases[] = {
        {0, "5"},   {1, "1"},   {2, "2"},   {3, "2"},   {4, "2"},    {5, "5"},    {10, "5"},
        {11, "5"},  {12, "5"},  {13, "5"},  {14, "5"},  {15, "5"},   {20, "5"},   {21, "1"},
        {22, "2"},  {24, "2"},  {25, "5"},  {101, "1"}, {111, "5"},  {112, "5"},  {122, "2"},
        {1001, "1"}, {1011, "5"}, {-1, "1"}, {-3, "2"},  {-11, "5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(russianPlural(c.n, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5")), c.expected) << c.n;

    EXPECT_EQ(memberCountText(1), "1 участник");
    EXPECT_EQ(memberCountText(3), "3 участника");
    EXPECT_EQ(memberCountText(5), "5 участников");
    EXPECT_EQ(memberCountText(11), "11 участников");
    EXPECT_EQ(memberCountText(21), "21 участник");
    EXPECT_EQ(memberCountText(0), "0 участников");
}

// The QML face: invalid times mean "none", a fixed `now` drives the relative texts, and
// changing it notifies the bindings that passed it.
TEST_F(MessengerFormatTest, QmlSingletonFollowsItsClock)
{
    MessengerFormat format;
    const QDateTime noon(QDate(2024, 3, 7), QTime(12, 0));
    QSignalSpy nowChanged(&format, &MessengerFormat::nowChanged);
    format.setNow(noon);
    EXPECT_EQ(nowChanged.count(), 1);
    EXPECT_EQ(format.now(), noon);

    EXPECT_EQ(format._shortTime(QDateTime(QDate(2024, 3, 7), QTime(9, 5))), "09:05");
    EXPECT_EQ(format._shortTime(QDateTime(QDate(2024, 3, 6), QTime(23, 59))), "06.03");
    EXPECT_EQ(format._shortTime(QDateTime()), "");
    EXPECT_EQ(format._conversationDateLabel(QDateTime(QDate(2024, 3, 6), QTime(23, 59))), "Вчера");
    // An explicit `now` wins over the singleton's.
    EXPECT_EQ(format._conversationDateLabel(QDateTime(QDate(2024, 3, 6), QTime(23, 59)), noon.addDays(1)), "6 марта");
    EXPECT_EQ(format._lastSeen(QDateTime()), "не в сети");
    EXPECT_EQ(format._lastSeen(noon.addSecs(-150)), "был(а) 2 мин назад");
    EXPECT_TRUE(format._sameDay(noon, QDateTime(QDate(2024, 3, 7), QTime(0, 0))));
    EXPECT_FALSE(format._sameDay(noon, QDateTime()));

    EXPECT_EQ(format._duration(59900), "00:59");
    EXPECT_EQ(format._duration(std::numeric_limits<double>::quiet_NaN()), "00:00");
    EXPECT_EQ(format._fileSize(52428800), "50.0 МБ");
    EXPECT_EQ(format._fileSize(1e300), _fileSize(qint64(9.0e18)));
    EXPECT_EQ(format._fileExtension(QStringLiteral("README")), "");
    EXPECT_EQ(format._mimeType(format._fileExtension(QStringLiteral("clip.MOV"))), "video/quicktime");
    EXPECT_EQ(format._mimeType(QString()), "application/octet-stream");
    EXPECT_EQ(format.memberCountText(2), "2 участника");

    format.resetNow();
    EXPECT_EQ(nowChanged.count(), 2);
    EXPECT_LE(qAbs(format.now().secsTo(QDateTime::currentDateTime())), 5);
}

} // namespace
} // namespace tavelin
