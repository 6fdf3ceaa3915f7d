// A release layout: a root folder holding `releases/<version>/` and a `current` link, from
// which the program runs, and `previous`, the release a rollback goes back to. Nothing here
// takes a lock: callers make sure only one of them switches at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::server {

struct ReleaseLayout {
    std::filesystem::path root;

    // The layout of a program at `program`: present when the program sits in a version
    // folder inside the root's `releases` folder and the root holds `current`.
    [[nodiscard]] static std::optional<ReleaseLayout> detect_for(
        const std::filesystem::path& program);
    // The layout of the running program.
    [[nodiscard]] static std::optional<ReleaseLayout> detect();

    // root/releases/<version>, a plain join.
    [[nodiscard]] std::filesystem::path release_dir(std::string_view version) const;
    // The folder name `current` resolves to; none when it is missing or dangling.
    [[nodiscard]] std::optional<std::string> current_version() const;
    // The version named in `previous`, when that release folder exists.
    [[nodiscard]] std::optional<std::string> previous_version() const;
    // Points `current` at the release; the release that was current becomes `previous`.
    [[nodiscard]] std::expected<void, std::string> switch_to(std::string_view version) const;
    // Undoes a switch: `current` back to the release, `previous` set to `previous` (removed
    // when none).
    [[nodiscard]] std::expected<void, std::string> switch_back(
        std::string_view version, const std::optional<std::string>& previous) const;
};

// The program's file name inside a release folder.
[[nodiscard]] std::string release_program_name();

// Replaces the folder link `link` so that it points at `target`; a failure leaves the old
// link in place.
[[nodiscard]] std::expected<void, std::error_code> switch_current_link(
    const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace velmora::server
