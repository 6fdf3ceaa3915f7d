// Reading a process's CPU time and resident memory.
#include "velmora/platform/process_usage.hpp"

#include "last_error.hpp"

#include "velmora/core/try.hpp"

#ifdef _WIN32
#include <windows.h>
// psapi.h needs the types of windows.h first.
#include <psapi.h>
#elif defined(__APPLE__)
#include <libproc.h>
#include <mach/mach_time.h>
#else
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace velmora::platform {

#ifdef _WIN32

namespace {

// Closes the process handle on every return path. Copying one would close the handle twice, so it
// stays in the scope that opened it. The error in a return statement is read before this
// destructor runs, so CloseHandle can't disturb it.
struct ProcessHandle {
    HANDLE handle;
    ~ProcessHandle() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

}  // namespace

// Adds kernel and user time over the life of the process, all threads included. The result is a
// running total, so a load figure needs the difference of two calls.
std::expected<double, std::error_code> process_cpu_seconds(std::uint32_t pid) {
    ProcessHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (process.handle == nullptr) return std::unexpected(detail::last_system_error());
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process.handle, &created, &exited, &kernel, &user))
        return std::unexpected(detail::last_system_error());
    const auto units = [](FILETIME t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // FILETIME counts units of 100 ns, ten million to the second: 25,000,000 units give 2.5
    // seconds.
    return static_cast<double>(units(kernel) + units(user)) / 1e7;
}

std::expected<std::uint64_t, std::error_code> process_resident_bytes(std::uint32_t pid) {
    ProcessHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (process.handle == nullptr) return std::unexpected(detail::last_system_error());
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(process.handle, &counters, sizeof counters))
        return std::unexpected(detail::last_system_error());
    // The working set is the part of the process's memory now in physical RAM, which includes
    // pages shared with others.
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

#elif defined(__APPLE__)

// Reads user and system time from one proc_pid_rusage call and turns the sum from Mach time units
// into seconds.
std::expected<double, std::error_code> process_cpu_seconds(std::uint32_t pid) {
    rusage_info_v2 info{};
    if (proc_pid_rusage(static_cast<int>(pid), RUSAGE_INFO_V2,
                        reinterpret_cast<rusage_info_t*>(&info)) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // The timebase is the fraction that turns ticks into nanoseconds. With numer 125 and denom 3,
    // 24 ticks are 24 * 125 / 3 = 1000 ns. Without it the result would be right only where the
    // fraction is 1.
    mach_timebase_info_data_t base{};
    mach_timebase_info(&base);
    const double ns =
        static_cast<double>(info.ri_user_time + info.ri_system_time) * base.numer / base.denom;
    return ns / 1e9;
}

std::expected<std::uint64_t, std::error_code> process_resident_bytes(std::uint32_t pid) {
    rusage_info_v2 info{};
    if (proc_pid_rusage(static_cast<int>(pid), RUSAGE_INFO_V2,
                        reinterpret_cast<rusage_info_t*>(&info)) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return info.ri_resident_size;
}

#else

namespace {

// Reads a whole /proc file of the process as text. A file that can't be opened is reported as
// no_such_process, whatever the cause.
std::expected<std::string, std::error_code> read_proc(std::uint32_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    if (!in) return std::unexpected(std::make_error_code(std::errc::no_such_process));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Splits the text after the name into words and sums the 12th and 13th, user and kernel time in
// clock ticks. A line that ends early or holds no number there gives bad_message.
std::expected<double, std::error_code> process_cpu_seconds(std::uint32_t pid) {
    VELMORA_TRY_ASSIGN(const auto text, read_proc(pid, "stat"));
    // The command name in parentheses may hold spaces and parentheses; fields resume after
    // the last ')'. utime and stime are fields 14 and 15, so the 12th and 13th after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::unexpected(std::make_error_code(std::errc::bad_message));
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long user = 0, kernel = 0;
    for (int i = 1; i <= 13; ++i) {
        if (!(fields >> field))
            return std::unexpected(std::make_error_code(std::errc::bad_message));
        // stoull throws on text that isn't a number or doesn't fit; the catch turns that into an
        // error code, so callers see only the expected.
        try {
            if (i == 12) user = std::stoull(field);
            if (i == 13) kernel = std::stoull(field);
        } catch (...) {
            return std::unexpected(std::make_error_code(std::errc::bad_message));
        }
    }
    // The kernel reports these times in ticks of this rate: at 100 a second, 250 ticks are 2.5
    // seconds. The check also keeps the division below from a zero or negative rate.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::unexpected(std::make_error_code(std::errc::not_supported));
    return static_cast<double>(user + kernel) / static_cast<double>(ticks);
}

// Takes the second number of statm, the resident size, and scales it to bytes. The first number,
// the total size, is read only to get past it.
std::expected<std::uint64_t, std::error_code> process_resident_bytes(std::uint32_t pid) {
    VELMORA_TRY_ASSIGN(const auto text, read_proc(pid, "statm"));
    std::istringstream fields(text);
    unsigned long long size = 0, resident = 0;
    if (!(fields >> size >> resident))
        return std::unexpected(std::make_error_code(std::errc::bad_message));
    // statm counts pages, not bytes: 300 pages of 4096 bytes are 1,228,800 bytes.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::unexpected(std::make_error_code(std::errc::not_supported));
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
}

#endif

}  // namespace velmora::platform
