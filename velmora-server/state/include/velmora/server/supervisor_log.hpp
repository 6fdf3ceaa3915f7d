// The supervisor's own log line: "[HH:MM:SS] [Supervisor/LEVEL]: message", in local time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace velmora::server {

// The line without its line feed; `local` is the local wall-clock time.
[[nodiscard]] std::string supervisor_log_line(const std::tm& local, std::string_view level,
                                              std::string_view message);

}  // namespace velmora::server
