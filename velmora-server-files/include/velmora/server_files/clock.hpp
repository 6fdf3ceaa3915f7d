// The wall clock of the server files as whole milliseconds since 1970-01-01 00:00 UTC, passed
// in wherever a time is read so tests can fix it.
#pragma once

#include <cstdint>
#include <functional>

namespace velmora::server_files {

using MillisClock = std::function<std::int64_t()>;

// The system clock; 0 when it reads earlier than 1970.
[[nodiscard]] std::int64_t system_millis();

}  // namespace velmora::server_files
