// Where the running program's own file is, as the operating system reports it.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::platform {

// /proc/self/exe, _NSGetExecutablePath or GetModuleFileNameW; none when it can't be learned.
[[nodiscard]] std::optional<std::filesystem::path> own_program_path();

}  // namespace velmora::platform
