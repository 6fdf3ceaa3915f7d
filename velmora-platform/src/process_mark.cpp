// Linux: the start time in /proc/PID/stat. Windows: the creation time. Other systems: a
// probe with signal 0 and no mark.
#include "velmora/platform/process_mark.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#include <cerrno>
#endif

namespace velmora::platform {

#ifdef _WIN32

// Opens the process, checks that it still runs, and packs its creation time into one number. A
// reused pid gives a different mark, so a caller can tell the two processes apart; nullopt means
// no running process could be read.
std::optional<std::uint64_t> running_process_mark(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    std::optional<std::uint64_t> mark;
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    // A process object outlives its process while a handle to it is open, so a successful open
    // alone doesn't prove that it runs.
    if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
        GetProcessTimes(process, &created, &exited, &kernel, &user))
        mark = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(process);
    return mark;
}

#elif defined(__linux__)

// Walks the space-separated fields after the name up to field 22, the start time in clock ticks
// since boot. A missing file or a short or malformed line gives nullopt.
std::optional<std::uint64_t> running_process_mark(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold anything, so count from its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t at = close + 1;
    std::uint64_t start = 0;
    // Field 3 is the state, field 22 the start time.
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ') ++at;
        const auto end = stat.find(' ', at);
        const std::string_view value(stat.data() + at,
                                     (end == std::string::npos ? stat.size() : end) - at);
        if (value.empty()) return std::nullopt;
        // A zombie or dead process still has a stat file but no longer runs, so it counts as gone.
        if (field == 3 && (value == "Z" || value == "X" || value == "x")) return std::nullopt;
        if (field == 22 &&
            std::from_chars(value.data(), value.data() + value.size(), start).ec != std::errc{})
            return std::nullopt;
        // Stops on the space, which the next round skips; at the end of the text the next value
        // comes out empty.
        at = end == std::string::npos ? stat.size() : end;
    }
    return start;
}

#else

std::optional<std::uint64_t> running_process_mark(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to someone else, so it counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return 0;
    return std::nullopt;
}

#endif

}  // namespace velmora::platform
