// `velmora-server import-resources DIR`: copies a prepared folder of game files into the place
// this server reads them from, after checking that it is complete and made for this game
// version. The copy goes to a staging folder beside the target and is swapped in only when
// complete, so a failed or interrupted import leaves the previous files in place.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/platform/durable_steps.hpp"

namespace velmora::server::cli {

inline constexpr std::string_view required_game_version = "26.3";

// Everything that keeps `folder` from being imported; empty when it can be.
[[nodiscard]] std::vector<std::string> check_import_source(const std::filesystem::path& folder);

struct CopyError {
    std::filesystem::path path;  // the entry the copy stopped at
    std::error_code code;
};

// Copies folders and files, names in byte order. A link to a file is copied as the file; a
// link that leads back into a folder being copied (a loop), anything that is neither a file
// nor a folder (a pipe, a device) and nesting beyond 256 folders stop the copy.
[[nodiscard]] std::expected<void, CopyError> copy_tree(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination);

// Where the import goes: engine.resources of server.toml, else the release's
// game-files/velmora-client/26.3 when the server folder has no resources entry and the
// server runs from a release layout, else <dir>/resources.
[[nodiscard]] std::filesystem::path import_target(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& release_root);

// The swap into place goes through `steps`, the folder synced after it, so a crash leaves the
// previous files or the new ones whole.
[[nodiscard]] std::expected<void, core::Error> import_resources(
    const std::filesystem::path& dir, std::span<const std::string> args,
    const std::optional<std::filesystem::path>& release_root, std::ostream& out,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// The command, with the running program's release layout and standard output.
[[nodiscard]] std::expected<int, core::Error> import_resources_command(
    const std::filesystem::path& dir, std::span<const std::string> args);

}  // namespace velmora::server::cli
