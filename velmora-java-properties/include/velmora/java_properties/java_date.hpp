// The calendar pieces of the game's files: the date line of a stored .properties document
// (Java's Date.toString in UTC) and day numbers for the player lists' dates.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::java_properties {

// Java's Date.toString in UTC, e.g. "Thu Jan 01 00:00:00 UTC 1970", on the proleptic
// Gregorian calendar. `ms` counts milliseconds since 1970-01-01T00:00:00Z.
[[nodiscard]] std::string java_date_string(std::int64_t ms);

// Days since 1970-01-01 of a proleptic Gregorian date; month and day are not checked.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// The proleptic Gregorian date of a day counted from 1970-01-01: days_from_civil turned round.
[[nodiscard]] CivilDate civil_from_days(std::int64_t days);

}  // namespace velmora::java_properties
