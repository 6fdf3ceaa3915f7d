// Java's Date.toString in UTC and civil day numbers, for stored documents and list dates.
#include "velmora/java_properties/java_date.hpp"

#include <fmt/format.h>

namespace velmora::java_properties {
namespace {

// Turns milliseconds into Java's date text, and calendar dates into day numbers and back. The text
// is built from a day number and a second of the day, with civil_from_days supplying the date.
// Both day conversions work in 400-year eras of 146097 days and start the year in March, which
// puts the leap day last. Division rounds down, so times before 1970 fall on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string java_date_string(std::int64_t ms) {
    static constexpr const char* weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // For ms = -1 this gives second -1, day -1 and second_of_day 86399, which is 23:59:59 on 31
    // December 1969.
    const std::int64_t seconds = floor_div(ms, 1000);
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t second_of_day = seconds - days * 86400;

    const CivilDate date = civil_from_days(days);
    // Day 0 was a Thursday, the table's first name; day -1 gives index 6, Wed.
    const std::int64_t weekday = ((days % 7) + 7) % 7;
    return fmt::format("{} {} {:02} {:02}:{:02}:{:02} UTC {}", weekdays[weekday],
                       months[date.month - 1], date.day, second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60, date.year);
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years far outside any calendar wrap around instead of overflowing; callers pass real
    // dates, this only keeps hostile ones defined.
    const auto wrap = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    const std::int64_t y = month <= 2 ? wrap(static_cast<std::uint64_t>(year) - 1) : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - 400 * era;
    const std::int64_t m = month > 2 ? std::int64_t{month} - 3 : std::int64_t{month} + 9;
    // The fraction yields the days before month m counted from March: April is m = 1, and 155 / 5
    // = 31.
    const std::int64_t doy = (153 * m + 2) / 5 + day - 1;
    const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 1 March of year 0 to 1970-01-01.
    return wrap(146097u * static_cast<std::uint64_t>(era) +
                static_cast<std::uint64_t>(doe - 719468));
}

CivilDate civil_from_days(std::int64_t days) {
    // Howard Hinnant's algorithm, over eras of 400 years.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days: the era's last day, 146096, gives 145999 / 365 = 399,
    // not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + 400 * era + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace velmora::java_properties
