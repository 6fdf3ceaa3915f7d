// The date text of the ban lists, "2024-01-15 10:30:00 +0000", read as Java's lenient
// SimpleDateFormat("yyyy-MM-dd HH:mm:ss Z") reads it (fields roll over) and always written
// in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server_files {

// Milliseconds since 1970 to the ban date text (proleptic Gregorian, UTC). A day before year 0
// is written as "0000-01-" and its day counted back from 1 January of year 0, so it reads back.
[[nodiscard]] std::string format_ban_date(std::int64_t millis);

// The ban date text to milliseconds; none for "forever", a missing or unknown zone, or a
// value outside signed 64-bit arithmetic.
[[nodiscard]] std::optional<std::int64_t> parse_ban_date(std::string_view text);

// The zone of a ban date in minutes east of UTC: "+hhmm", "GMT", "GMT+h:mm", "UTC...".
[[nodiscard]] std::optional<std::int64_t> parse_zone_offset(std::string_view zone);

}  // namespace velmora::server_files
