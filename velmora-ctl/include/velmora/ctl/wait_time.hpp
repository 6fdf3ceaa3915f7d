// Seconds as the tool takes them (a floating-point number from the command line) turned into
// waits. A wait too long to hold, infinity included, is no limit at all rather than an
// overflowed duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::ctl {

// A wait of that many seconds; negative and NaN count as 0; none means without limit.
[[nodiscard]] std::optional<std::chrono::nanoseconds> wait_duration(double seconds);

// A socket receive time-out from --timeout seconds: whole milliseconds, rounded up; none
// (no limit) past what the system can hold, 4,294,967,295 ms.
[[nodiscard]] std::optional<std::uint32_t> receive_timeout_ms(double seconds);

// A decimal floating-point number, the whole word (an optional sign, "inf", "nan" in any case
// allowed); none for anything else.
[[nodiscard]] std::optional<double> parse_seconds(std::string_view word);

}  // namespace velmora::ctl
