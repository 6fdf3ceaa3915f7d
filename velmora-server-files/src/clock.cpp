/*
 * Reads the system clock as whole milliseconds since the Unix epoch, with an earlier time returned
 * as zero.
 */
#include "velmora/server_files/clock.hpp"

#include <chrono>

namespace velmora::server_files {

std::int64_t system_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace velmora::server_files
