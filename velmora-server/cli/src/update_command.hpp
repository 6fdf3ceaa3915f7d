// `update` and `rollback`: to the newest (or a named) release, or an archive the user hands
// in, and back to the release used before; through the running server's API when one runs,
// else switched here with the world backed up and the game checked on the new release.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server/update/release_lookup.hpp"

namespace velmora::server::cli {

[[nodiscard]] std::expected<std::chrono::seconds, std::string> parse_timeout_seconds(
    std::string_view text);

// The commands with the layout and the code host given, printing to `out`.
[[nodiscard]] std::expected<void, std::string> cli_update(
    const std::filesystem::path& dir, std::span<const std::string> args,
    const std::optional<update::ReleaseLayout>& layout, const update::CodeHost& host,
    std::ostream& out);
[[nodiscard]] std::expected<void, std::string> cli_rollback(
    const std::filesystem::path& dir, std::span<const std::string> args,
    const std::optional<update::ReleaseLayout>& layout, std::ostream& out);

[[nodiscard]] std::expected<void, std::string> update_running_server(
    const std::filesystem::path& dir, const update::ReleaseLayout& layout,
    const std::string& version, std::chrono::seconds timeout, std::ostream& out);

// The command words, for the program's own layout and code host.
[[nodiscard]] std::expected<int, core::Error> update_command(const std::filesystem::path& dir,
                                                             std::span<const std::string> args);
[[nodiscard]] std::expected<int, core::Error> rollback_command(const std::filesystem::path& dir,
                                                               std::span<const std::string> args);

}  // namespace velmora::server::cli
