// `velmora-server init`: sets a server folder up so `run` can start it. The answers come from
// the operator on a terminal, or from options and VELMORA_* variables; the game's files are
// written first and server.toml last, so its existence means the set-up is complete and a
// failed init can simply be run again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/server_files/profile_lookup.hpp"

namespace velmora::server::cli {

struct InitOptions {
    std::vector<std::string> players;
    std::optional<std::string> world;
    std::optional<std::string> seed;
    std::optional<std::string> op;
    std::optional<std::uint16_t> port;
    bool eula = false;
    bool yes = false;
    std::optional<bool> whitelist;
    std::optional<bool> online;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The environment first, then the arguments after `init`, left to right.
[[nodiscard]] std::expected<InitOptions, core::Error> parse_init_options(
    std::span<const std::string> args, const EnvLookup& env);

// An optional "+", then decimal digits, up to 65535 (0 passes here).
[[nodiscard]] std::optional<std::uint16_t> parse_port_number(std::string_view text);

// Names split at commas and spaces, empty pieces dropped.
[[nodiscard]] std::vector<std::string> split_player_names(std::string_view text);

struct InitIo {
    std::istream& in;
    std::ostream& out;
    bool terminal = false;
    std::function<std::optional<server_files::ResolvedProfile>(std::string_view name, bool online)>
        lookup = server_files::lookup_profile;
    std::function<std::int64_t()> now_millis;
};

[[nodiscard]] std::expected<void, core::Error> run_init(const std::filesystem::path& dir,
                                                        const InitOptions& options, InitIo& io);

// The command: options from the process's environment and `args`, the console's streams.
[[nodiscard]] std::expected<int, core::Error> init_command(const std::filesystem::path& dir,
                                                           std::span<const std::string> args);

}  // namespace velmora::server::cli
