#include "models/instant.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace tavelin {
namespace {

struct AcceptedTime {
    const char* input;
    const char* utc; // as written back
};

class InstantAccepted : public ::testing::TestWithParam<AcceptedTime> {};

TEST_P(InstantAccepted, ParsesAndWritesBackInUtc)
{
    const auto parsed = parseInstant(GetParam().input);
    ASSERT_TRUE(parsed.has_value()) << GetParam().input;
    EXPECT_EQ(formatInstant(*parsed), GetParam().utc);
    // What is written back reads as the same instant.
    EXPECT_EQ(parseInstant(formatInstant(*parsed)), parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, InstantAccepted,
    ::testing::Values(
        AcceptedTime{"2024-03-05T14:07:09.12Z", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-05T14:07:09Z", "2024-03-05T14:07:09.000Z"},
        AcceptedTime{"2024-03-05T14:07:09.1205Z", "2024-03-05T14:07:09.120500Z"},
        AcceptedTime{"2024-03-05T14:07:09.000001Z", "2024-03-05T14:07:09.000001Z"},
        AcceptedTime{"2024-03-05T14:07:09.123456789Z", "2024-03-05T14:07:09.123456Z"},
        AcceptedTime{"2024-03-05T14:07:09,5Z", "2024-03-05T14:07:09.500Z"},
        AcceptedTime{"2024-03-05T17:07:09.120+03:00", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-05T17:07:09.120+0300", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-05T17:07:09.120+03", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-05T09:37:09.120-04:30", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-05T14:07:09.120-00:00", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-05t14:07:09.120z", "2024-03-05T14:07:09.120Z"},
        AcceptedTime{"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00.000Z"},
        AcceptedTime{"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00.000Z"},
        AcceptedTime{"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z"},
        AcceptedTime{"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
        AcceptedTime{"9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999Z"}));

class InstantRejected : public ::testing::TestWithParam<const char*> {};

TEST_P(InstantRejected, GivesNothing)
{
    EXPECT_FALSE(parseInstant(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, InstantRejected,
    ::testing::Values("", "2024-03-05T14:07:09", "2024-03-05 14:07:09Z", "2024-03-05T14:07Z", "2024-03-05",
                      "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                      "2024-00-10T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T14:60:00Z",
                      "2024-03-05T14:07:60Z", "2024-03-05T14:07:09.Z", "2024-03-05T14:07:09.1234567890Z",
                      "2024-03-05T14:07:09+24:00", "2024-03-05T14:07:09+03:60", "2024-03-05T14:07:09+3",
                      "2024-03-05T14:07:09+03:", "2024-03-05T14:07:09+03:00:00", "2024-03-05T14:07:09ZZ",
                      "2024-03-05T14:07:09Z ", " 2024-03-05T14:07:09Z", "+2024-03-05T14:07:09Z",
                      "2024-3-05T14:07:09Z", "20240305T140709Z", "2024-03-05T14:07:09.12a4Z",
                      // The UTC year would leave 0000..9999 and could not be written back.
                      "0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"));

TEST(Instant, TextWithAnEmbeddedNulIsRejected)
{
    EXPECT_FALSE(parseInstant(std::string_view("2024-03-05T14:07:09Z\0", 21)).has_value());
}

TEST(Instant, LocalDateTimeIsTheSameMoment)
{
    const auto instant = parseInstant("2024-03-05T17:07:09.120987+03:00");
    ASSERT_TRUE(instant);
    const QDateTime local = toLocalDateTime(*instant);
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local.toUTC(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 120), Qt::UTC));
    EXPECT_EQ(formatInstant(instantFromDateTime(local)), "2024-03-05T14:07:09.120Z");
}

} // namespace
} // namespace tavelin
