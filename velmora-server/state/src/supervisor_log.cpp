// Formatting of the supervisor's log line.
#include "velmora/server/supervisor_log.hpp"

#include <fmt/format.h>

namespace velmora::server {

std::string supervisor_log_line(const std::tm& local, std::string_view level,
                                std::string_view message) {
    return fmt::format("[{:02}:{:02}:{:02}] [Supervisor/{}]: {}", local.tm_hour, local.tm_min,
                       local.tm_sec, level, message);
}

}  // namespace velmora::server
