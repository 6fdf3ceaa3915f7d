// The step of `run` that puts the player proxy in front of the game: ports, the forwarding
// secret in its two files, the login key, the PlayerProxy and its threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::proxy {

inline constexpr std::string_view proxy_secret_file = ".velmora/proxy-forwarding.secret";
inline constexpr std::string_view game_secret_file = "forwarding.secret";

struct ProxySetupOptions {
    ProxyTimeouts timeouts;  // tests shorten them
    std::string discovery_url;
};

// None when [proxy] is off; else the port the game must listen on at 127.0.0.1.
[[nodiscard]] std::expected<std::optional<std::uint16_t>, core::Error> start_proxy(
    const std::shared_ptr<server::ServerState>& state, const std::filesystem::path& dir,
    const server_launch::Settings& settings, const ProxySetupOptions& options = {});

// The forwarding secret both files agree on, written when missing (owner-only, atomically).
[[nodiscard]] std::expected<std::string, core::Error> ensure_forwarding_secret(
    const std::filesystem::path& dir);

// network-compression-threshold as the proxy reads it: 256 unless a trimmed 32-bit integer.
[[nodiscard]] std::int32_t parse_compression_threshold(const std::optional<std::string>& value);
// enable-status: off only for "false" in any case, trimmed.
[[nodiscard]] bool parse_enable_status(const std::optional<std::string>& value);

}  // namespace velmora::server::proxy
