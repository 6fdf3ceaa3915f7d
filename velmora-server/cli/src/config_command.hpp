// `velmora-server config`: the settings by name, and `config set KEY=VALUE...`, which saves
// them and, with a server up, hands the game what it can take at once.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

// What `config set` learns of the folder's server: nothing when none runs, else whether its
// game was running; a failure only when the server can't be reached at all.
using GameProbe = std::function<std::expected<std::optional<bool>, core::Error>(
    const std::filesystem::path& dir)>;

// The probe of the real folder.
[[nodiscard]] std::expected<std::optional<bool>, core::Error> server_game_probe(
    const std::filesystem::path& dir);

[[nodiscard]] std::expected<int, core::Error> cli_config(const std::filesystem::path& dir,
                                                         std::span<const std::string> words,
                                                         std::ostream& out, const GameProbe& probe);

}  // namespace velmora::server::cli
