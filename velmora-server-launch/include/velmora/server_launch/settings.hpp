// The server's own settings, the in-memory form of server.toml: eighteen sections, every key
// with its default, so a file that leaves out a key or a whole section still gives a
// complete record. A value-initialised record (`Settings{}`) is the default settings, the
// result of reading an empty server.toml.
//
// Each record lists its key names in declaration order (FIELDS): the order of positional
// reading, of the unknown-key message and of the key index `field_from_name` returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/java_properties/properties.hpp"
#include "velmora/server_launch/toml/value.hpp"

namespace velmora::server_launch {

// The unknown-key message for a record's key list: "unknown field `{key}`, expected {list}",
// the list "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
[[nodiscard]] std::string unknown_field_message(std::string_view key,
                                                std::span<const std::string_view> fields);
// The key list part alone, also used for enumeration names ("unknown variant").
[[nodiscard]] std::string expected_names(std::span<const std::string_view> names);

// Byte-for-byte lookup of `key` in `fields`: its index, or the unknown-key message.
[[nodiscard]] std::expected<std::size_t, std::string> classify_field(
    std::string_view key, std::span<const std::string_view> fields);

#define VELMORA_SETTINGS_FIELDS(...)                                              \
    static constexpr std::string_view FIELD_NAMES[] = {__VA_ARGS__};              \
    static constexpr std::span<const std::string_view> FIELDS{FIELD_NAMES};       \
    [[nodiscard]] static std::expected<std::size_t, std::string> field_from_name( \
        std::string_view key) {                                                   \
        return classify_field(key, FIELDS);                                       \
    }

struct Server {
    std::string motd = "A Minecraft Server";
    std::uint16_t port = 25565;
    std::string bind;
    std::uint32_t max_players = 20;
    bool online_mode = true;
    bool whitelist = true;
    bool enforce_whitelist = false;
    std::uint32_t view_distance = 10;
    std::uint32_t simulation_distance = 10;
    std::uint32_t max_view_distance = 0;
    std::uint32_t max_viewed_loaded_chunks = 2048;
    std::uint32_t max_viewed_ticking_chunks = 441;
    std::uint32_t max_viewed_loaded_chunks_per_level = 16384;
    std::uint32_t max_viewed_ticking_chunks_per_level = 3528;
    bool admin_feedback_to_ops = true;
    bool accept_older_clients = false;

    VELMORA_SETTINGS_FIELDS("motd", "port", "bind", "max_players", "online_mode", "whitelist",
                            "enforce_whitelist", "view_distance", "simulation_distance",
                            "max_view_distance", "max_viewed_loaded_chunks",
                            "max_viewed_ticking_chunks", "max_viewed_loaded_chunks_per_level",
                            "max_viewed_ticking_chunks_per_level", "admin_feedback_to_ops",
                            "accept_older_clients")
    friend bool operator==(const Server&, const Server&) = default;
};

struct World {
    std::string name = "world";
    // The seed as text, whichever way server.toml wrote it; "" is a random seed.
    std::string seed;
    std::string game_mode = "survival";
    std::string difficulty = "easy";
    bool hardcore = false;

    VELMORA_SETTINGS_FIELDS("name", "seed", "game_mode", "difficulty", "hardcore")
    friend bool operator==(const World&, const World&) = default;
};

struct Engine {
    std::string path;
    std::string resources;
    bool restart_on_crash = true;
    bool low_memory = false;
    bool parallel_tick = false;

    VELMORA_SETTINGS_FIELDS("path", "resources", "restart_on_crash", "low_memory", "parallel_tick")
    friend bool operator==(const Engine&, const Engine&) = default;
};

struct Backups {
    std::string every = "6h";
    std::uint32_t keep = 12;

    VELMORA_SETTINGS_FIELDS("every", "keep")
    friend bool operator==(const Backups&, const Backups&) = default;
};

struct Updates {
    std::uint32_t keep = 1;

    VELMORA_SETTINGS_FIELDS("keep")
    friend bool operator==(const Updates&, const Updates&) = default;
};

struct Panel {
    std::string bind = "127.0.0.1:8130";
    bool allow_public = false;

    VELMORA_SETTINGS_FIELDS("bind", "allow_public")
    friend bool operator==(const Panel&, const Panel&) = default;
};

struct Api {
    std::string bind;
    std::string token;
    bool allow_public = false;

    VELMORA_SETTINGS_FIELDS("bind", "token", "allow_public")
    friend bool operator==(const Api&, const Api&) = default;
};

struct Transfer {
    bool enabled = false;
    std::uint32_t expect_seconds = 10;
    std::uint32_t max_expect_seconds = 60;
    std::uint32_t max_expected = 64;
    std::uint32_t max_freeze_seconds = 30;
    std::uint32_t max_hold_seconds = 60;
    std::uint32_t stop_wait_seconds = 10;

    VELMORA_SETTINGS_FIELDS("enabled", "expect_seconds", "max_expect_seconds", "max_expected",
                            "max_freeze_seconds", "max_hold_seconds", "stop_wait_seconds")
    friend bool operator==(const Transfer&, const Transfer&) = default;
};

struct Discord {
    bool enabled = true;
    std::string webhook;
    std::vector<std::string> events = {"chat", "join", "leave", "death"};

    VELMORA_SETTINGS_FIELDS("enabled", "webhook", "events")
    friend bool operator==(const Discord&, const Discord&) = default;
};

struct TimerConfig {
    bool enabled = true;
    float setback = 0.0f;
    float alert = 0.0f;
    float kick = 0.0f;
    float decay = 0.02f;
    std::uint32_t ban_after = 0;
    double tolerance_ms = 300.0;
    double max_lag_ms = 1000.0;

    VELMORA_SETTINGS_FIELDS("enabled", "setback", "alert", "kick", "decay", "ban_after",
                            "tolerance_ms", "max_lag_ms")
    friend bool operator==(const TimerConfig&, const TimerConfig&) = default;
};

struct GroundConfig {
    bool enabled = true;
    float setback = 10.0f;
    float alert = 15.0f;
    float kick = 30.0f;
    float decay = 2.0f;
    std::uint32_t ban_after = 2;

    VELMORA_SETTINGS_FIELDS("enabled", "setback", "alert", "kick", "decay", "ban_after")
    friend bool operator==(const GroundConfig&, const GroundConfig&) = default;
};

struct PredictionConfig {
    bool enabled = true;
    float setback = 0.0f;
    float alert = 0.0f;
    float kick = 0.0f;
    float decay = 2.0f;
    std::uint32_t ban_after = 0;
    double tolerance = 0.03;

    VELMORA_SETTINGS_FIELDS("enabled", "setback", "alert", "kick", "decay", "ban_after",
                            "tolerance")
    friend bool operator==(const PredictionConfig&, const PredictionConfig&) = default;
};

// Same keys as GroundConfig, and the same classifier.
struct CombatConfig {
    bool enabled = true;
    float setback = 2.0f;
    float alert = 5.0f;
    float kick = 20.0f;
    float decay = 0.5f;
    std::uint32_t ban_after = 2;

    static constexpr std::span<const std::string_view> FIELDS = GroundConfig::FIELDS;
    [[nodiscard]] static std::expected<std::size_t, std::string> field_from_name(
        std::string_view key) {
        return GroundConfig::field_from_name(key);
    }
    friend bool operator==(const CombatConfig&, const CombatConfig&) = default;
};

struct AnticheatConfig {
    bool enabled = true;
    bool alerts = true;
    std::uint8_t alert_level = 2;
    std::string log = "logs/anticheat.log";
    std::string strikes = "anticheat-strikes.json";
    TimerConfig timer;
    GroundConfig ground;
    PredictionConfig prediction;
    CombatConfig combat;

    VELMORA_SETTINGS_FIELDS("enabled", "alerts", "alert_level", "log", "strikes", "timer", "ground",
                            "prediction", "combat")
    [[nodiscard]] bool is_default() const;
    friend bool operator==(const AnticheatConfig&, const AnticheatConfig&) = default;
};

struct ChatFilterConfig {
    bool enabled = true;
    std::uint32_t mute_after = 2;
    std::uint32_t tempban_after = 3;
    std::uint32_t window_minutes = 10;
    std::uint32_t mute_minutes = 10;
    std::uint32_t tempban_hours = 24;
    std::string words_file;
    std::string log = "logs/chat-filter.log";

    VELMORA_SETTINGS_FIELDS("enabled", "mute_after", "tempban_after", "window_minutes",
                            "mute_minutes", "tempban_hours", "words_file", "log")
    [[nodiscard]] bool is_default() const;
    friend bool operator==(const ChatFilterConfig&, const ChatFilterConfig&) = default;
};

struct MissingMods {
    bool allow = false;

    VELMORA_SETTINGS_FIELDS("allow")
    [[nodiscard]] bool is_default() const { return !allow; }
    friend bool operator==(const MissingMods&, const MissingMods&) = default;
};

enum class PruneMode : std::uint8_t { off, dry_run, delete_chunks };
// "off", "dry-run", "delete", in the enumeration's order.
inline constexpr std::string_view PRUNE_MODE_NAMES[] = {"off", "dry-run", "delete"};
[[nodiscard]] inline std::string_view prune_mode_name(PruneMode mode) {
    return PRUNE_MODE_NAMES[static_cast<std::size_t>(mode)];
}

struct PruneChunksConfig {
    PruneMode mode = PruneMode::off;
    std::int64_t min_inhabited_ticks = 1200;
    std::uint32_t spawn_radius = 32;
    std::uint32_t ring = 1;
    std::vector<std::string> keep_files = {"velmora-smp/claims.json", "velmora-smp/places.json"};

    VELMORA_SETTINGS_FIELDS("mode", "min_inhabited_ticks", "spawn_radius", "ring", "keep_files")
    [[nodiscard]] bool is_default() const;
    friend bool operator==(const PruneChunksConfig&, const PruneChunksConfig&) = default;
};

struct Combat {
    bool legacy = false;

    VELMORA_SETTINGS_FIELDS("legacy")
    [[nodiscard]] bool is_default() const { return !legacy; }
    friend bool operator==(const Combat&, const Combat&) = default;
};

enum class MissingRegions : std::uint8_t { refuse, vanilla };
inline constexpr std::string_view MISSING_REGIONS_NAMES[] = {"refuse", "vanilla"};
[[nodiscard]] inline std::string_view missing_regions_name(MissingRegions value) {
    return MISSING_REGIONS_NAMES[static_cast<std::size_t>(value)];
}

struct BiomeRegions {
    MissingRegions missing = MissingRegions::refuse;
    bool adopt_installed = false;

    VELMORA_SETTINGS_FIELDS("missing", "adopt_installed")
    [[nodiscard]] bool is_default() const {
        return missing == MissingRegions::refuse && !adopt_installed;
    }
    friend bool operator==(const BiomeRegions&, const BiomeRegions&) = default;
};

struct Entities {
    bool villager_lobotomize = false;
    std::uint32_t villager_lobotomize_check_interval = 100;
    bool dab = false;
    std::uint32_t dab_start_distance = 12;
    std::uint32_t dab_max_tick_freq = 20;
    std::uint32_t dab_activation_dist_mod = 8;
    std::uint32_t max_collisions = 0;

    VELMORA_SETTINGS_FIELDS("villager_lobotomize", "villager_lobotomize_check_interval", "dab",
                            "dab_start_distance", "dab_max_tick_freq", "dab_activation_dist_mod",
                            "max_collisions")
    [[nodiscard]] bool is_default() const;
    friend bool operator==(const Entities&, const Entities&) = default;
};

struct Proxy {
    bool enabled = false;
    std::uint16_t game_port = 0;
    std::uint32_t hold_seconds = 60;

    VELMORA_SETTINGS_FIELDS("enabled", "game_port", "hold_seconds")
    [[nodiscard]] bool is_default() const {
        return !enabled && game_port == 0 && hold_seconds == 60;
    }
    friend bool operator==(const Proxy&, const Proxy&) = default;
};

struct Settings {
    Server server;
    World world;
    // Any other server.properties key with its value, sorted by the keys' bytes.
    toml::Table properties;
    Engine engine;
    Backups backups;
    Updates updates;
    Panel panel;
    Api api;
    Transfer transfer;
    Discord discord;
    AnticheatConfig anticheat;
    ChatFilterConfig chat_filter;
    MissingMods missing_mods;
    PruneChunksConfig prune_chunks;
    Combat combat;
    BiomeRegions biome_regions;
    Entities entities;
    Proxy proxy;

    VELMORA_SETTINGS_FIELDS("server", "world", "properties", "engine", "backups", "updates",
                            "panel", "api", "transfer", "discord", "anticheat", "chat_filter",
                            "missing_mods", "prune_chunks", "combat", "biome_regions", "entities",
                            "proxy")

    // The TOML form: one table per section, every level sorted by key, the eight optional
    // sections left out while they hold their defaults. f32 keys hold the exact double of
    // their single-precision number; a NaN loses its sign.
    [[nodiscard]] toml::Table to_toml_table() const;
    // The same content as one value of kind table.
    [[nodiscard]] toml::Value to_toml_value() const;
    // Every section, the optional ones at their defaults too: each key a change can name.
    [[nodiscard]] toml::Table to_full_toml_table() const;

    // The (server.properties key, value) pairs the settings decide: the owned keys in their
    // fixed order, then [properties], then the proxy's override. Defined with the mapping.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> to_property_pairs() const;
    [[nodiscard]] static std::expected<Settings, core::Error> from_server_properties(
        const java_properties::Properties& document);

    // Reading and validating a server.toml text, and loading the one of a server folder;
    // defined with the settings readers. Errors are the text for a person.
    [[nodiscard]] static std::expected<Settings, core::Error> parse(std::string_view text);
    [[nodiscard]] static std::expected<Settings, core::Error> load(
        const std::filesystem::path& folder);

    friend bool operator==(const Settings&, const Settings&) = default;
};

#undef VELMORA_SETTINGS_FIELDS

// The settings keys that drive a server.properties key: section, key, properties key.
struct OwnedPropertyKey {
    std::string_view section;
    std::string_view key;
    std::string_view property;
};

inline constexpr std::array<OwnedPropertyKey, 21> OWNED_PROPERTY_KEYS{{
    {"server", "motd", "motd"},
    {"server", "port", "server-port"},
    {"server", "bind", "server-ip"},
    {"server", "max_players", "max-players"},
    {"server", "online_mode", "online-mode"},
    {"server", "whitelist", "white-list"},
    {"server", "enforce_whitelist", "enforce-whitelist"},
    {"server", "view_distance", "view-distance"},
    {"server", "simulation_distance", "simulation-distance"},
    {"server", "max_view_distance", "velmora-max-view-distance"},
    {"server", "max_viewed_loaded_chunks", "velmora-max-viewed-loaded-chunks"},
    {"server", "max_viewed_ticking_chunks", "velmora-max-viewed-ticking-chunks"},
    {"server", "max_viewed_loaded_chunks_per_level", "velmora-max-viewed-loaded-chunks-per-level"},
    {"server", "max_viewed_ticking_chunks_per_level",
     "velmora-max-viewed-ticking-chunks-per-level"},
    {"server", "admin_feedback_to_ops", "velmora-admin-feedback-to-ops"},
    {"server", "accept_older_clients", "velmora-accept-older-clients"},
    {"world", "name", "level-name"},
    {"world", "seed", "level-seed"},
    {"world", "game_mode", "gamemode"},
    {"world", "difficulty", "difficulty"},
    {"world", "hardcore", "hardcore"},
}};

}  // namespace velmora::server_launch
