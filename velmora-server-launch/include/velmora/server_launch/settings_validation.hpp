// The rules every settings record is held to after reading, in a fixed order; the first one
// that fails gives one line naming the key, the value and what is allowed. Also the three
// pieces other components use on their own: the backup interval, the bind address of the
// panel and the control API, and the game's --transfers argument.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/socket_address.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server_launch {

// Success, or the first failing rule's line (no trailing line break).
[[nodiscard]] std::expected<void, core::Error> validate_settings(const Settings& settings);

// Whole seconds between automatic backups; none when they are off ("", "0", "0h").
[[nodiscard]] std::expected<std::optional<std::uint64_t>, core::Error> parse_backup_interval(
    std::string_view every);

// None for an empty bind (off, or a free port for the API); else a numeric socket address.
// Without allow_public only loopback and tailnet addresses are taken.
[[nodiscard]] std::expected<std::optional<platform::SocketAddress>, core::Error> parse_bind_address(
    std::string_view section, std::string_view bind, bool allow_public, std::uint16_t example_port);

// The value of the game's --transfers option, or none while transfers are off.
[[nodiscard]] std::optional<std::string> transfer_limits_arg(const Transfer& transfer);

// Section rules, in the order validate_settings runs them.
[[nodiscard]] std::expected<void, core::Error> validate_api(const Api& api);
[[nodiscard]] std::expected<void, core::Error> validate_transfer(const Transfer& transfer);
[[nodiscard]] std::expected<void, core::Error> validate_discord(const Discord& discord);
[[nodiscard]] std::expected<void, core::Error> validate_anticheat(const AnticheatConfig& anticheat);
[[nodiscard]] std::expected<void, core::Error> validate_chat_filter(const ChatFilterConfig& filter);
[[nodiscard]] std::expected<void, core::Error> validate_prune_chunks(
    const PruneChunksConfig& prune);
[[nodiscard]] std::expected<void, core::Error> validate_entities_dab(
    std::uint32_t dab_max_tick_freq, std::uint32_t dab_activation_dist_mod);

}  // namespace velmora::server_launch
