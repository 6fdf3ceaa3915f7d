// Player names to profiles, as the game records players in its list files: offline, the UUID
// is derived from the name; online, the profile service named by the discovery document is
// asked. Every failure is simply no profile; callers word their own message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/server_files/http_client.hpp"
#include "velmora/server_files/uuid.hpp"

namespace velmora::server_files {

struct ResolvedProfile {
    Uuid uuid;
    std::string name;
    friend bool operator==(const ResolvedProfile&, const ResolvedProfile&) = default;
};

// The built-in discovery document of the game maker's services.
inline constexpr std::string_view default_discovery_url =
    "https://api.minecraftservices.com/discovery";

// Blocks for up to two requests when online.
[[nodiscard]] std::optional<ResolvedProfile> lookup_profile(std::string_view name, bool online);

// VELMORA_API_DISCOVERY when set, valid and not empty; otherwise the built-in address.
[[nodiscard]] std::string discovery_url();

// At most 16 UTF-16 units, each in U+0021..U+007E.
[[nodiscard]] bool is_valid_player_name(std::string_view name);

// The User-Agent "Velmora/<build tag>", 15 s per request, 10 MiB bodies.
[[nodiscard]] HttpOptions profile_http_options();

[[nodiscard]] std::optional<ResolvedProfile> fetch_profile(const std::string& discovery,
                                                           std::string_view name);
[[nodiscard]] std::optional<ResolvedProfile> fetch_profile(const std::string& discovery,
                                                           std::string_view name,
                                                           const HttpOptions& options);
[[nodiscard]] std::optional<ResolvedProfile> parse_profile_reply(std::string_view reply,
                                                                 std::string_view asked);
[[nodiscard]] std::optional<Uuid> parse_uuid_hex(std::string_view text);

// Every byte but ASCII letters, digits and - . _ ~ as %XX.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace velmora::server_files
