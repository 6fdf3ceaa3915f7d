// The ban lists' date text, read leniently and written as the game writes it.
#include "velmora/server_files/ban_date.hpp"

#include <array>

#include <fmt/format.h>

#include "checked_math.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/java_properties/java_date.hpp"

namespace velmora::server_files {

namespace {

// Rounds toward negative infinity, where plain C++ division rounds toward zero. The quotient drops
// by one only when there is a remainder and the signs differ, so -1 ms falls in second -1, not
// second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// For a positive b the result lies in 0..b-1, even for a negative a: -1 modulo 86400 is 86399, the
// last second of the day before.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    return a - floor_div(a, b) * b;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_with_letters(std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((s[i] | 0x20) != (word[i] | 0x20)) return false;
    return true;
}

// Reads one signed decimal number after trimming. An empty piece, a lone sign, an inner sign or a
// value beyond 64 bits gives none.
std::optional<std::int64_t> read_piece(std::string_view raw) {
    const std::string_view s = core::trim_unicode_white_space(raw);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!is_ascii_digit(c) && c != '+' && c != '-') return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!is_ascii_digit(s[i])) return std::nullopt;
        const int d = s[i] - '0';
        if (mul_overflows(v, 10, &v)) return std::nullopt;
        // Negative numbers are built downwards, because the lowest 64-bit value has no positive
        // counterpart to negate.
        if (negative ? sub_overflows(v, d, &v) : add_overflows(v, d, &v)) return std::nullopt;
    }
    return v;
}

// Splits at `sep` into exactly three pieces, the last keeping further separators.
std::optional<std::array<std::int64_t, 3>> read_triple(std::string_view s, char sep) {
    const auto first = s.find(sep);
    if (first == std::string_view::npos) return std::nullopt;
    // Searching stops at the second separator, so a sign may lead the last piece: "0000-01--1"
    // splits into 0, 1 and -1.
    const auto second = s.find(sep, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto a = read_piece(s.substr(0, first));
    auto b = read_piece(s.substr(first + 1, second - first - 1));
    auto c = read_piece(s.substr(second + 1));
    if (!a || !b || !c) return std::nullopt;
    return std::array{*a, *b, *c};
}

}  // namespace

// Milliseconds are dropped by rounding down, and the text is in UTC: -1 becomes second 86399 of
// day -1, "1969-12-31 23:59:59 +0000".
std::string format_ban_date(std::int64_t millis) {
    const std::int64_t seconds = floor_div(millis, 1000);
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t sod = floor_mod(seconds, 86400);
    const java_properties::CivilDate c = java_properties::civil_from_days(days);
    const std::string clock =
        fmt::format("{:02}:{:02}:{:02} +0000", sod / 3600, (sod / 60) % 60, sod % 60);
    if (c.year >= 0) return fmt::format("{:04}-{:02}-{:02} {}", c.year, c.month, c.day, clock);
    // A year before 0 has no text the reader takes: it splits the date at the first '-'.
    // Such a day is written as a day of January of year 0 counted back, which reads back
    // through the day's rollover as the same day.
    const std::int64_t day_of_year_zero = days - java_properties::days_from_civil(0, 1, 1) + 1;
    // The last day of year -1 comes out as day 0 and the day before it as day -1.
    return fmt::format("0000-01-{} {}", day_of_year_zero, clock);
}

// Gives the offset in minutes east of UTC, so "GMT+5:30" is 330 and "-0130" is -90. Text after a
// recognised zone is ignored.
std::optional<std::int64_t> parse_zone_offset(std::string_view z) {
    if (starts_with_letters(z, "GMT")) {
        const std::string_view rest = z.substr(3);
        // GMT without a sign right after it counts as offset zero, whatever follows.
        if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return 0;
        const std::int64_t sign = rest[0] == '-' ? -1 : 1;
        const std::string_view after = rest.substr(1);
        const auto colon = after.find(':');
        // After a GMT sign the colon is required, with one or two hour digits before it;
        // "GMT+0530" gives none.
        if (colon == std::string_view::npos || colon == 0 || colon > 2) return std::nullopt;
        for (std::size_t i = 0; i < colon; ++i)
            if (!is_ascii_digit(after[i])) return std::nullopt;
        const std::string_view minutes = after.substr(colon + 1);
        if (minutes.size() < 2 || !is_ascii_digit(minutes[0]) || !is_ascii_digit(minutes[1]))
            return std::nullopt;
        const int h = colon == 1 ? after[0] - '0' : (after[0] - '0') * 10 + (after[1] - '0');
        const int m = (minutes[0] - '0') * 10 + (minutes[1] - '0');
        if (h > 23 || m > 59) return std::nullopt;
        return sign * (h * 60 + m);
    }
    if (starts_with_letters(z, "UTC")) return 0;
    if (z.size() >= 5 && (z[0] == '+' || z[0] == '-') && is_ascii_digit(z[1]) &&
        is_ascii_digit(z[2]) && is_ascii_digit(z[3]) && is_ascii_digit(z[4])) {
        const int h = (z[1] - '0') * 10 + (z[2] - '0');
        const int m = (z[3] - '0') * 10 + (z[4] - '0');
        if (h > 23 || m > 59) return std::nullopt;
        return (z[0] == '-' ? -1 : 1) * (h * 60 + m);
    }
    return std::nullopt;
}

// Cuts the text at its first two spaces into date, time and zone; if one of them cannot be read,
// the result is none. Fields have no calendar limits and roll over into the next larger unit.
std::optional<std::int64_t> parse_ban_date(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view date = text.substr(0, space);
    const std::string_view rest = text.substr(space + 1);
    const auto space2 = rest.find(' ');
    if (space2 == std::string_view::npos) return std::nullopt;
    const auto ymd = read_triple(date, '-');
    const auto hms = read_triple(rest.substr(0, space2), ':');
    if (!ymd || !hms) return std::nullopt;
    const auto offset = parse_zone_offset(rest.substr(space2 + 1));
    if (!offset) return std::nullopt;

    std::int64_t m = 0;
    std::int64_t month0 = 0;
    if (sub_overflows((*ymd)[1], 1, &month0) || mul_overflows((*ymd)[0], 12, &m) ||
        add_overflows(m, month0, &m))
        return std::nullopt;
    // Months are counted from year 0 so that they carry into the year: 2024-13 is 2024 * 12 + 12 =
    // 24300, which gives year 2025, month 1.
    const std::int64_t year = floor_div(m, 12);
    const int month = static_cast<int>(floor_mod(m, 12)) + 1;
    // Bounds the year before the calendar conversion. 64-bit milliseconds reach only about 292
    // million years either side of 1970.
    if (year < -300000000 || year > 300000000) return std::nullopt;
    std::int64_t day = 0;
    // The day is added to the first of the month, so January 32 becomes February 1 and day 0 the
    // last day of the month before.
    if (add_overflows(java_properties::days_from_civil(year, static_cast<unsigned>(month), 1),
                      (*ymd)[2], &day) ||
        sub_overflows(day, 1, &day))
        return std::nullopt;
    std::int64_t t = 0;
    std::int64_t part = 0;
    if (mul_overflows(day, 86400, &t)) return std::nullopt;
    if (mul_overflows((*hms)[0], 3600, &part) || add_overflows(t, part, &t)) return std::nullopt;
    if (mul_overflows((*hms)[1], 60, &part) || add_overflows(t, part, &t)) return std::nullopt;
    if (add_overflows(t, (*hms)[2], &t)) return std::nullopt;
    // The fields are local time, so the offset is subtracted to reach UTC: 01:00:00 +0100 is
    // midnight UTC. The offset stays below a day, so its product cannot overflow.
    if (sub_overflows(t, *offset * 60, &t)) return std::nullopt;
    if (mul_overflows(t, 1000, &t)) return std::nullopt;
    return t;
}

}  // namespace velmora::server_files
