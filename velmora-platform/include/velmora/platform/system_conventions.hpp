// What differs between the systems in program names, search paths, file offsets and folder
// links, as values and calls, so code above the platform layer needs no #ifdef of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif
#ifdef __APPLE__
inline constexpr bool is_macos = true;
#else
inline constexpr bool is_macos = false;
#endif

// The system's and the processor's names as release file names spell them: "windows",
// "macos" or "linux"; "arm64" or "x64".
[[nodiscard]] std::string_view system_name();
[[nodiscard]] std::string_view processor_name();

// A program's file name from its plain name: "velmora-server.exe" on Windows.
[[nodiscard]] std::string executable_file_name(std::string_view stem);

// The entries of a PATH-style list, split at the system's separator (";" on Windows, where
// quotes around an entry are dropped, ":" elsewhere); empty entries are kept.
[[nodiscard]] std::vector<std::string> search_path_entries(std::string_view text);

// Moves a C stream to `offset` from the start, past what a 32-bit long reaches.
[[nodiscard]] bool seek_file(std::FILE* file, std::uint64_t offset);

// The Windows command interpreter (ComSpec, else cmd.exe under SystemRoot), for the one tool
// only it runs (mklink /J); elsewhere "sh".
[[nodiscard]] std::filesystem::path command_interpreter();

}  // namespace velmora::platform
