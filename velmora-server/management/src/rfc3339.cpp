// RFC 3339 date-times of ban expiries: read with any offset, written in UTC with milliseconds
// only when there are some. The reasons are the fixed texts clients have always been given.
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/java_properties/java_date.hpp"
#include "velmora/server/management/value_codecs.hpp"

namespace velmora::server::management {
namespace {

// Converts between RFC 3339 text and milliseconds since the Unix epoch. Reading walks a Cursor
// from left to right and returns the first reason met; the date and time ranges are tested only
// once the whole text has the right shape, and the offset is then subtracted to reach UTC. Writing
// goes the other way, splitting the number with floor division and turning the day count into a
// date through civil_from_days. The reasons are views of constants, so callers may keep them
// without copying.
constexpr std::string_view out_of_range = "input is out of range";
constexpr std::string_view impossible = "no possible date and time matching input";
constexpr std::string_view invalid = "input contains invalid characters";
constexpr std::string_view too_short = "premature end of input";
constexpr std::string_view trailing = "trailing input";

// Holds a view, so the text must outlive it. peek() does no bounds check and needs done() to be
// false; skip() likewise trusts the caller.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}
    [[nodiscard]] bool done() const { return i_ == text_.size(); }
    [[nodiscard]] char peek() const { return text_[i_]; }
    void skip() { ++i_; }

    // Reads exactly n digits. With n of 2, "7" ends as too short and "7:" as an invalid character.
    // The callers ask for at most 4, so the int cannot overflow.
    std::expected<int, std::string_view> digits(std::size_t n) {
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (done()) return std::unexpected(too_short);
            const char c = text_[i_];
            if (c < '0' || c > '9') return std::unexpected(invalid);
            v = v * 10 + (c - '0');
            ++i_;
        }
        return v;
    }
    std::expected<void, std::string_view> literal(char expected) {
        if (done()) return std::unexpected(too_short);
        if (text_[i_] != expected) return std::unexpected(invalid);
        ++i_;
        return {};
    }

  private:
    std::string_view text_;
    std::size_t i_ = 0;
};

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the array; the parser tests that range before
// calling.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil (Howard Hinnant's algorithm).
Civil civil_from_days(std::int64_t z) {
    // Moves day zero from 1970-01-01 to 0000-03-01. Years that begin in March have their leap day
    // at the end, which keeps the month lengths regular.
    z += 719468;
    // Division truncates towards zero, so negative values are shifted first to round down: -1
    // becomes -146097 / 146097 = -1. An era is 400 years, or 146097 days.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that each year counts as 365. For 1970-01-01 doe is 135080, and
    // (135080 - 92 + 3 - 0) / 365 gives year 369 of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0, and each run of five takes 153 days. Day 306 of the year
    // gives month 10, which is January, and the next line gives day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one: 369 + 4 *
    // 400 + 1 = 1970.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

}  // namespace

std::expected<std::int64_t, std::string_view> parse_rfc3339_millis(std::string_view text) {
    Cursor in(text);
    VELMORA_TRY_ASSIGN(const int year, in.digits(4));
    VELMORA_TRY(in.literal('-'));
    VELMORA_TRY_ASSIGN(const int month, in.digits(2));
    VELMORA_TRY(in.literal('-'));
    VELMORA_TRY_ASSIGN(const int day, in.digits(2));
    // peek() below would read past the end of a text that is only a date.
    if (in.done()) return std::unexpected(too_short);
    if (const char t = in.peek(); t == 'T' || t == 't' || t == ' ')
        in.skip();
    else
        return std::unexpected(invalid);
    VELMORA_TRY_ASSIGN(const int hour, in.digits(2));
    VELMORA_TRY(in.literal(':'));
    VELMORA_TRY_ASSIGN(const int minute, in.digits(2));
    VELMORA_TRY(in.literal(':'));
    VELMORA_TRY_ASSIGN(const int second, in.digits(2));
    std::int64_t millis = 0;
    if (!in.done() && in.peek() == '.') {
        in.skip();
        int count = 0;
        while (!in.done() && in.peek() >= '0' && in.peek() <= '9') {
            // Digits after the third are read but cut off without rounding: ".1239" gives 123.
            // Leaving them out of the sum also keeps a long fraction from overflowing.
            if (count < 3) millis = millis * 10 + (in.peek() - '0');
            ++count;
            in.skip();
        }
        if (count == 0) return std::unexpected(in.done() ? too_short : invalid);
        // Pads short fractions to milliseconds: ".5" goes from 5 to 50 to 500.
        for (; count < 3; ++count) millis *= 10;
    }
    // The zone is required; a local time without one is too short.
    if (in.done()) return std::unexpected(too_short);
    std::int64_t offset_minutes = 0;
    const char zone = in.peek();
    if (zone == 'Z' || zone == 'z') {
        in.skip();
    } else if (zone == '+' || zone == '-') {
        in.skip();
        VELMORA_TRY_ASSIGN(const int oh, in.digits(2));
        VELMORA_TRY(in.literal(':'));
        VELMORA_TRY_ASSIGN(const int om, in.digits(2));
        if (oh > 23 || om > 59) return std::unexpected(out_of_range);
        // The sign applies to hours and minutes together: "-03:30" is -210. Subtracted below, it
        // makes 12:00 at that offset 15:30 UTC.
        offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
    } else {
        return std::unexpected(invalid);
    }
    if (!in.done()) return std::unexpected(trailing);
    // Second 60 is let through for leap seconds and simply runs on in the sum: 23:59:60 becomes
    // 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::unexpected(out_of_range);
    // Comes after the range test, which keeps the month usable as an index. 30 February is
    // "impossible", while day 32 is "out of range".
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)))
        return std::unexpected(impossible);
    const std::int64_t days = java_properties::days_from_civil(year, static_cast<unsigned>(month),
                                                               static_cast<unsigned>(day));
    const std::int64_t seconds =
        days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return seconds * 1000 + millis;
}

std::optional<std::string> format_rfc3339_millis(std::int64_t millis) {
    std::int64_t seconds = millis / 1000;
    std::int64_t rest = millis % 1000;
    // Rounds down for times before 1970. -1 gives second -1 and rest 999, and the day split below
    // makes that 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    const Civil date = civil_from_days(days);
    if (date.year < -262144 || date.year > 262143) return std::nullopt;
    // Years outside 0 to 9999 carry a sign, with at least four digits: 10000 is written "+10000"
    // and -5 is "-0005".
    std::string year = date.year >= 0 && date.year <= 9999
                           ? fmt::format("{:04}", date.year)
                           : fmt::format("{}{:04}", date.year < 0 ? '-' : '+',
                                         date.year < 0 ? -date.year : date.year);
    std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year, date.month, date.day,
                                  of_day / 3600, of_day / 60 % 60, of_day % 60);
    if (rest != 0) out += fmt::format(".{:03}", rest);
    out += 'Z';
    return out;
}

}  // namespace velmora::server::management
