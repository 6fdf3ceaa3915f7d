// CPU time and resident memory of a process by id, for the status sampler: /proc/<pid>/stat
// and statm on Linux, GetProcessTimes and the working set on Windows, proc_pid_rusage on
// macOS.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace velmora::platform {

// User plus kernel CPU time of the process so far, in seconds.
[[nodiscard]] std::expected<double, std::error_code> process_cpu_seconds(std::uint32_t pid);
// The process's resident set (working set) in bytes.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> process_resident_bytes(
    std::uint32_t pid);

}  // namespace velmora::platform
