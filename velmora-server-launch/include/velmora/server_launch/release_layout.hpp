// Whether the running program lives in a managed release folder: <root>/releases/<version>/
// with <root>/current beside releases.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::server_launch {

// The release root of a program path (made canonical; a failure gives none).
[[nodiscard]] std::optional<std::filesystem::path> release_root_of(
    const std::filesystem::path& program);

struct ReleaseLayout {
    std::filesystem::path root;

    // The layout of the running program; none when its path can't be learned or it lies
    // in no release folder.
    [[nodiscard]] static std::optional<ReleaseLayout> detect();
};

}  // namespace velmora::server_launch
