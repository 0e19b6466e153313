#include "models/instant.h"

#include <array>
#include <cstdint>

namespace tavelin {

namespace {

using namespace std::chrono;

class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    bool takeEither(char a, char b) { return take(a) || take(b); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Exactly `count` digits.
    bool digits(int count, int& value)
    {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (!isDigit(c))
                return false;
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return true;
    }

    // One to nine digits, kept to microseconds.
    bool fraction(int& micros)
    {
        micros = 0;
        int count = 0;
        while (isDigit(peek())) {
            if (count == 9)
                return false;
            if (count < 6)
                micros = micros * 10 + (peek() - '0');
            ++count;
            ++m_pos;
        }
        if (count == 0)
            return false;
        for (int i = count; i < 6; ++i)
            micros *= 10;
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

constexpr sys_days kFirstDay = sys_days(year(0) / January / 1);
constexpr sys_days kDayAfterLast = sys_days(year(10000) / January / 1);

void appendDigits(std::string& out, long long value, int width)
{
    std::array<char, 24> buffer{};
    int length = 0;
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        buffer[length++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        out += '-';
    for (int i = length; i < width; ++i)
        out += '0';
    while (length > 0)
        out += buffer[--length];
}

} // namespace

std::optional<Instant> parseInstant(std::string_view text)
{
    Cursor in(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
    if (!in.digits(4, y) || !in.take('-') || !in.digits(2, mo) || !in.take('-') || !in.digits(2, d))
        return std::nullopt;
    if (!in.takeEither('T', 't'))
        return std::nullopt;
    if (!in.digits(2, h) || !in.take(':') || !in.digits(2, mi) || !in.take(':') || !in.digits(2, s))
        return std::nullopt;
    if (in.takeEither('.', ',') && !in.fraction(micros))
        return std::nullopt;

    int offsetMinutes = 0;
    if (!in.takeEither('Z', 'z')) {
        int sign = 0;
        if (in.take('+'))
            sign = 1;
        else if (in.take('-'))
            sign = -1;
        else
            return std::nullopt;
        int oh = 0, om = 0;
        if (!in.digits(2, oh))
            return std::nullopt;
        if (!in.atEnd()) {
            in.take(':');
            if (!in.digits(2, om))
                return std::nullopt;
        }
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    }
    if (!in.atEnd())
        return std::nullopt;

    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;

    const Instant local = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
    const Instant utc = local - minutes(offsetMinutes);
    if (utc < kFirstDay || utc >= kDayAfterLast)
        return std::nullopt;
    return utc;
}

std::string formatInstant(Instant instant)
{
    const sys_days day = floor<days>(instant);
    const year_month_day date(day);
    auto rest = instant - day; // within [0, 1 day)
    const auto h = duration_cast<hours>(rest);
    rest -= h;
    const auto mi = duration_cast<minutes>(rest);
    rest -= mi;
    const auto s = duration_cast<seconds>(rest);
    rest -= s;
    const long long micros = rest.count();

    std::string out;
    out.reserve(32);
    appendDigits(out, static_cast<int>(date.year()), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    appendDigits(out, h.count(), 2);
    out += ':';
    appendDigits(out, mi.count(), 2);
    out += ':';
    appendDigits(out, s.count(), 2);
    out += '.';
    if (micros % 1000 == 0)
        appendDigits(out, micros / 1000, 3);
    else
        appendDigits(out, micros, 6);
    out += 'Z';
    return out;
}

QDateTime toLocalDateTime(Instant instant)
{
    const auto ms = floor<milliseconds>(instant).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

Instant instantFromDateTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return Instant{};
    return Instant(milliseconds(dateTime.toMSecsSinceEpoch()));
}

Instant currentInstant()
{
    return floor<microseconds>(system_clock::now());
}

} // namespace tavelin
