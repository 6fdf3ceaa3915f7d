// The typed model of the game's server.properties: the document together with one value for
// every key the game reads, each with the game's default. Building the model writes every
// key back in its effective form (defaults filled in, numbers normalised, names for
// difficulty and game mode), so a file stored from it lists every key the game knows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/java_properties/properties.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server_files/json.hpp"
#include "velmora/server_files/random_source.hpp"
#include "velmora/server_files/uuid.hpp"

namespace velmora::server_files {

using java_properties::Properties;

enum class Difficulty { peaceful = 0, easy = 1, normal = 2, hard = 3 };
enum class GameMode { survival = 0, creative = 1, adventure = 2, spectator = 3 };

[[nodiscard]] std::string_view difficulty_name(Difficulty d);
[[nodiscard]] std::string_view game_mode_name(GameMode m);

struct ResourcePackOffer {
    Uuid id;
    std::string url;
    std::string hash;  // may be empty, and is kept even when it is not a valid SHA-1
    bool required = false;
    std::optional<JsonValue> prompt;
};

struct ServerProperties {
    Properties properties;

    bool online_mode = true;
    bool prevent_proxy_connections = false;
    std::string server_ip;
    bool allow_flight = false;
    std::string motd = "A Minecraft Server";
    bool enable_code_of_conduct = false;
    std::string bug_report_link;
    bool force_gamemode = false;
    bool enforce_whitelist = false;
    Difficulty difficulty = Difficulty::easy;
    GameMode gamemode = GameMode::survival;
    std::string level_name = "world";
    std::int32_t server_port = 25565;
    bool management_server_enabled = false;
    std::string management_server_host = "localhost";
    std::int32_t management_server_port = 0;
    std::string management_server_secret;
    bool management_server_tls_enabled = true;
    std::string management_server_tls_keystore;
    std::string management_server_tls_keystore_password;
    std::string management_server_allowed_origins;
    std::optional<bool> announce_player_achievements;
    bool enable_query = false;
    std::int32_t query_port = 25565;
    bool enable_rcon = false;
    std::int32_t rcon_port = 25575;
    std::string rcon_password;
    bool hardcore = false;
    bool use_native_transport = true;
    std::int32_t spawn_protection = 16;
    std::int32_t op_permission_level = 4;
    std::int32_t function_permission_level = 2;
    std::int64_t max_tick_time = 60000;
    std::int32_t max_chained_neighbor_updates = 1000000;
    std::int32_t rate_limit = 0;
    std::int32_t command_spam_threshold_seconds = 10;
    std::int32_t chat_spam_threshold_seconds = 10;
    std::int32_t view_distance = 10;
    std::int32_t simulation_distance = 10;
    std::int32_t max_players = 20;
    std::int32_t network_compression_threshold = 256;
    bool broadcast_rcon_to_ops = true;
    bool broadcast_console_to_ops = true;
    std::int32_t max_world_size = 29999984;
    bool sync_chunk_writes = true;
    std::string region_file_compression = "deflate";
    bool enable_jmx_monitoring = false;
    bool enable_status = true;
    bool hide_online_players = false;
    std::int32_t entity_broadcast_range_percentage = 100;
    std::string text_filtering_config;
    std::int32_t text_filtering_version = 0;
    std::int32_t player_idle_timeout = 0;
    std::int32_t status_heartbeat_interval = 0;
    bool white_list = true;
    bool enforce_secure_profile = true;
    bool log_ips = true;
    std::int32_t pause_when_empty_seconds = 60;
    bool accepts_transfers = false;
    std::string level_seed;
    bool generate_structures = true;
    JsonValue generator_settings = JsonValue::object();
    std::string level_type = "minecraft:normal";
    std::vector<std::string> initial_enabled_packs;
    std::vector<std::string> initial_disabled_packs;

    std::int64_t seed = 0;
    bool seed_is_random = false;
    std::optional<ResourcePackOffer> resource_pack;
    // Only the resource-pack checks add to these; reporting them is the caller's business.
    std::vector<std::string> warnings;

    // Takes the document over. `rng` serves only a blank level-seed; the default management
    // secret always comes from the operating system.
    [[nodiscard]] static std::expected<ServerProperties, core::Error> from_properties(
        Properties properties, RandomSource& rng);
    // A copy with one key set, built again (with a fresh seeded generator).
    [[nodiscard]] std::expected<ServerProperties, core::Error> with_value(std::string_view key,
                                                                          std::string value) const;

    // Only a missing file counts as empty; any other read failure is "path: system error".
    [[nodiscard]] static std::expected<ServerProperties, core::Error> load(
        const std::filesystem::path& path, RandomSource& rng);
    // Replaces the file in one step through "<stem>.properties.<pid>.tmp".
    [[nodiscard]] std::expected<void, core::Error> save(
        const std::filesystem::path& path,
        platform::Clock& clock = platform::Clock::system()) const;
};

// The typed getters: each returns the effective value and writes its text back.
[[nodiscard]] bool property_bool(Properties& p, std::string_view key, bool fallback);
[[nodiscard]] std::int32_t property_int(Properties& p, std::string_view key, std::int32_t fallback);
[[nodiscard]] std::string property_string(Properties& p, std::string_view key,
                                          std::string_view fallback);
[[nodiscard]] std::int32_t property_permission_level(Properties& p, std::string_view key,
                                                     std::int32_t fallback);

// Java-trimmed, then a 64-bit number or else String.hashCode; none when blank.
[[nodiscard]] std::optional<std::int64_t> parse_seed(std::string_view text);
[[nodiscard]] bool is_text_component(const JsonValue& value);
// Split at every comma, each piece trimmed of Unicode white space.
[[nodiscard]] std::vector<std::string> split_pack_list(std::string_view text);

// The temporary sibling ServerProperties::save writes first.
[[nodiscard]] std::filesystem::path properties_temporary_path(const std::filesystem::path& target);

}  // namespace velmora::server_files
