// A release layout: a root folder holding `releases/<version>/` and a `current` link, from
// which the program runs. Only the root is known here; switching releases comes with the
// self-update.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::server {

struct ReleaseLayout {
    std::filesystem::path root;

    // The layout of a program at `program`: present when the program sits in a version
    // folder inside the root's `releases` folder and the root holds `current`.
    [[nodiscard]] static std::optional<ReleaseLayout> detect_for(
        const std::filesystem::path& program);
    // The layout of the running program.
    [[nodiscard]] static std::optional<ReleaseLayout> detect();
};

}  // namespace velmora::server
