// Finding the game engine's program and the folder of prepared game files: from [engine] in
// server.toml, beside velmora-server (or in the release's current folder), on the PATH, and
// for the files in resources/ or the engine's own .local/velmora-client/26.3.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server_launch {

inline constexpr std::string_view resource_manifest_name = "velmora-resources.json";

// velmora-engine, then velmora-client, with the platform's executable suffix.
[[nodiscard]] std::vector<std::string> game_program_names();

// `own_program_folder` is the folder of the running program (none when unknown); `path_text`
// is the PATH variable (none when unset). Both are taken from the process by the short form.
[[nodiscard]] std::expected<std::filesystem::path, core::Error> find_game_program(
    const Settings& settings, const std::filesystem::path& dir,
    const std::optional<std::filesystem::path>& release_root,
    const std::optional<std::filesystem::path>& own_program_folder,
    const std::optional<std::string>& path_text);
[[nodiscard]] std::expected<std::filesystem::path, core::Error> find_game_program(
    const Settings& settings, const std::filesystem::path& dir,
    const std::optional<std::filesystem::path>& release_root);

// PATH split by the platform's rules. Empty and relative entries are left out: they would
// make the working folder (whoever controls it) a place the game program is taken from.
[[nodiscard]] std::vector<std::filesystem::path> split_search_path(std::string_view text);

[[nodiscard]] std::vector<std::filesystem::path> resource_candidates(
    const Settings& settings, const std::filesystem::path& dir,
    const std::filesystem::path& program);
[[nodiscard]] std::expected<std::filesystem::path, core::Error> find_resources(
    const Settings& settings, const std::filesystem::path& dir,
    const std::filesystem::path& program);

}  // namespace velmora::server_launch
