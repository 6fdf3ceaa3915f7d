// System and processor names, program names, search paths, 64-bit seeks and the command interpreter
// on each system.
#include "velmora/platform/system_conventions.hpp"

#include <algorithm>

#include "velmora/platform/process.hpp"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace velmora::platform {

// Answers small questions whose answer depends on the system, mostly fixed at compile time through
// is_windows, is_macos or the preprocessor. Only command_interpreter consults the environment, and
// only on Windows.
std::string_view system_name() {
    if constexpr (is_windows) return "windows";
    if constexpr (is_macos) return "macos";
    return "linux";
}

std::string_view processor_name() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "x64";
#endif
}

std::string executable_file_name(std::string_view stem) {
    std::string name(stem);
    if constexpr (is_windows) name += ".exe";
    return name;
}

// Empty entries are kept: with ':' as separator, "a::b" gives "a", "" and "b", and empty text
// gives one empty entry.
std::vector<std::string> search_path_entries(std::string_view text) {
    constexpr char separator = is_windows ? ';' : ':';
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        std::string entry(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Quotes around a Windows entry are not part of the folder's name.
        if constexpr (is_windows) std::erase(entry, '"');
        entries.push_back(std::move(entry));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return entries;
}

// The plain fseek takes a long, which has 32 bits on Windows and could not reach offsets past 2
// GiB.
bool seek_file(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::filesystem::path command_interpreter() {
#ifdef _WIN32
    // An empty ComSpec is treated like an unset one and falls through to cmd.exe under the system
    // folder.
    if (auto comspec = get_env("ComSpec"); comspec && !comspec->empty())
        return std::filesystem::path(*comspec);
    const auto system_root = get_env("SystemRoot").value_or("C:\\Windows");
    return std::filesystem::path(system_root) / "System32" / "cmd.exe";
#else
    return "sh";
#endif
}

}  // namespace velmora::platform
