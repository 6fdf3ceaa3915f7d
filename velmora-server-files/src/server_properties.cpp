// The server.properties model: the keys, their defaults and their checks.
#include "velmora/server_files/server_properties.hpp"

#include <array>

#include <fmt/format.h>

#include "lower_case.hpp"
#include "velmora/core/java_hash_map.hpp"
#include "velmora/core/java_number.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::server_files {

namespace {

// Setting bit 0x20 folds an ASCII capital onto its small letter: 'T' is 0x54 and becomes 0x74. No
// other byte folds onto these four letters, so the test is exact.
bool equals_true_ignoring_ascii_case(std::string_view s) {
    if (s.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((static_cast<unsigned char>(s[i]) | 0x20) != static_cast<unsigned char>("true"[i]))
            return false;
    return true;
}

std::optional<std::int32_t> parse_int32(std::string_view s) {
    auto v = core::java_parse_int(s, core::java_int_max);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Returns a copy of its own, so callers can set the same key and still use the old text.
std::optional<std::string> get(const Properties& p, std::string_view key) {
    auto v = p.get(key);
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Stores the value in effect back under the key. With bounds 0 and 4, "9" becomes 4 and "-1"
// becomes 0, while absent or unparsable text gives the fallback, which is not clamped itself.
std::int32_t property_clamped(Properties& p, std::string_view key, std::int32_t fallback,
                              std::int32_t lo, std::int32_t hi) {
    const auto text = get(p, key);
    const auto parsed = text ? parse_int32(*text) : std::nullopt;
    const std::int32_t v = parsed ? clamp(*parsed, lo, hi) : fallback;
    p.set(key, std::to_string(v));
    return v;
}

bool is_hex_sha1(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Java's String.trim: every code point at or below U+0020 off both ends.
std::string_view java_trim(std::string_view s) {
    // Trimming bytes is enough: every byte of a multi-byte UTF-8 character is 0x80 or above, so
    // none is cut. The unsigned casts matter, since a negative char would compare as below 0x20.
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
    return s.substr(a, b - a);
}

// Returns no offer when the URL is empty or the id is malformed. Lesser problems, such as a bad
// hash or prompt, only add a warning and the offer still stands.
std::optional<ResourcePackOffer> read_resource_pack(Properties& p,
                                                    const std::optional<std::string>& legacy_hash,
                                                    std::vector<std::string>& warnings) {
    // All five keys are read before the URL is tested, because reading also writes defaults: a
    // server without a pack still gets these keys in its properties.
    const std::string id = property_string(p, "resource-pack-id", "");
    const std::string url = property_string(p, "resource-pack", "");
    const std::string sha1 = property_string(p, "resource-pack-sha1", "");
    const bool required = property_bool(p, "require-resource-pack", false);
    const std::string prompt_text = property_string(p, "resource-pack-prompt", "");
    if (url.empty()) return std::nullopt;

    const bool have_legacy = legacy_hash && !legacy_hash->empty();
    std::string hash;
    // resource-pack-sha1 wins over the legacy hash whenever it is not empty, even if it turns out
    // to be malformed.
    if (!sha1.empty()) {
        hash = sha1;
        if (have_legacy)
            warnings.emplace_back(
                "resource-pack-hash is deprecated and found along side resource-pack-sha1. "
                "resource-pack-hash will be "
                "ignored.");
    } else if (have_legacy) {
        warnings.emplace_back(
            "resource-pack-hash is deprecated. Please use resource-pack-sha1 instead.");
        hash = *legacy_hash;
    } else {
        warnings.emplace_back(
            "You specified a resource pack without providing a sha1 hash. Pack will be updated on "
            "the client only if "
            "you change the name of the pack.");
    }
    // Only warns: the malformed hash still goes into the offer. The message names
    // resource-pack-sha1 even when the text came from the legacy key.
    if (!hash.empty() && !is_hex_sha1(hash))
        warnings.emplace_back("Invalid sha1 for resource-pack-sha1");

    std::optional<JsonValue> prompt;
    if (!prompt_text.empty()) {
        auto parsed = json::parse(prompt_text, true);
        if (parsed && is_text_component(*parsed))
            prompt = std::move(*parsed);
        else
            warnings.push_back(
                fmt::format("Failed to parse resource pack prompt '{}'", prompt_text));
    }

    Uuid pack_id;
    if (id.empty()) {
        // The id is derived from the URL, so the same URL gives the same id on each load. The
        // derived id is not written back; the key stays empty.
        pack_id = name_uuid_from_bytes(url);
        warnings.push_back(
            fmt::format("resource-pack-id missing, using default of {}", format_uuid(pack_id)));
    } else if (auto parsed = parse_uuid(id)) {
        pack_id = *parsed;
    } else {
        warnings.push_back(fmt::format("Failed to parse '{}' into UUID", id));
        return std::nullopt;
    }
    return ResourcePackOffer{pack_id, url, std::move(hash), required, std::move(prompt)};
}

}  // namespace

// The array order must match the enumerators' values, and d must lie within 0 to 3, as the index
// is not checked. from_properties also uses this order to turn names back into values.
std::string_view difficulty_name(Difficulty d) {
    static constexpr std::array<std::string_view, 4> names{"peaceful", "easy", "normal", "hard"};
    return names[static_cast<std::size_t>(d)];
}

std::string_view game_mode_name(GameMode m) {
    static constexpr std::array<std::string_view, 4> names{"survival", "creative", "adventure",
                                                           "spectator"};
    return names[static_cast<std::size_t>(m)];
}

// The fallback serves only an absent key. Text other than "true" in some mix of case, such as
// "yes" or "1", counts as false and is rewritten as "false".
bool property_bool(Properties& p, std::string_view key, bool fallback) {
    const auto text = p.get(key);
    const bool v = text ? equals_true_ignoring_ascii_case(*text) : fallback;
    p.set(key, v ? "true" : "false");
    return v;
}

// Unlike property_bool, unparsable text also gives the fallback, and that replaces the bad text
// under the key.
std::int32_t property_int(Properties& p, std::string_view key, std::int32_t fallback) {
    const auto text = get(p, key);
    const std::int32_t v = (text ? parse_int32(*text) : std::nullopt).value_or(fallback);
    p.set(key, std::to_string(v));
    return v;
}

// An empty value that is present stays empty; only an absent key takes the fallback.
std::string property_string(Properties& p, std::string_view key, std::string_view fallback) {
    auto text = get(p, key);
    std::string v = text ? std::move(*text) : std::string(fallback);
    p.set(key, v);
    return v;
}

std::int32_t property_permission_level(Properties& p, std::string_view key, std::int32_t fallback) {
    return property_clamped(p, key, fallback, 0, 4);
}

// Blank text gives nullopt, which from_properties takes as a request for a random seed. A number
// that fits 64 bits is used as it is, so " 42 " gives 42; other text is hashed after trimming.
std::optional<std::int64_t> parse_seed(std::string_view text) {
    const std::string_view trimmed = java_trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (auto v = core::java_parse_int(trimmed, core::java_long_max)) return *v;
    return static_cast<std::int64_t>(core::java_string_hash(trimmed));
}

// Strings, numbers and booleans count as components. An array must have at least one element and
// each must qualify in turn, so [] and ["a", null] fail. An object needs just one of the listed
// members, whose value is not examined.
bool is_text_component(const JsonValue& value) {
    if (value.is_null()) return false;
    if (const auto* a = value.as_array()) {
        if (a->empty()) return false;
        for (const auto& e : *a)
            if (!is_text_component(e)) return false;
        return true;
    }
    if (value.as_object() != nullptr) {
        for (std::string_view name :
             {"text", "translate", "score", "selector", "keybind", "nbt", "object"})
            if (value.find(name) != nullptr) return true;
        return false;
    }
    return true;
}

// Empty pieces are kept: "a, b," gives "a", "b" and "", and empty text gives a list holding one
// empty string.
std::vector<std::string> split_pack_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const auto piece = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        out.emplace_back(core::trim_unicode_white_space(piece));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// Fills the model and normalises the properties in one pass. The property_* readers write back the
// value in effect, so absent keys gain their defaults and the stored text agrees with the fields.
// A bad entity-broadcast-range-percentage or generator-settings value fails the whole call; other
// bad values fall back or add a warning. rng is drawn from only when level-seed is blank.
std::expected<ServerProperties, core::Error> ServerProperties::from_properties(
    Properties properties, RandomSource& rng) {
    ServerProperties m;
    Properties& p = properties;
    m.online_mode = property_bool(p, "online-mode", true);
    m.prevent_proxy_connections = property_bool(p, "prevent-proxy-connections", false);
    m.server_ip = property_string(p, "server-ip", "");
    m.allow_flight = property_bool(p, "allow-flight", false);
    m.motd = property_string(p, "motd", "A Minecraft Server");
    m.enable_code_of_conduct = property_bool(p, "enable-code-of-conduct", false);
    m.bug_report_link = property_string(p, "bug-report-link", "");
    m.force_gamemode = property_bool(p, "force-gamemode", false);
    m.enforce_whitelist = property_bool(p, "enforce-whitelist", false);

    if (auto text = get(p, "difficulty")) {
        if (auto n = parse_int32(*text)) {
            // Keeps the two low bits, so numbers wrap round instead of being refused: 5 gives 1
            // (easy) and -1 gives 3 (hard).
            m.difficulty = static_cast<Difficulty>(*n & 3);
        } else {
            // Names must match exactly, so "Hard" with a capital ends as easy. An absent key never
            // gets here and keeps the field's initial value.
            m.difficulty = Difficulty::easy;
            for (int i = 0; i < 4; ++i)
                if (*text == difficulty_name(static_cast<Difficulty>(i)))
                    m.difficulty = static_cast<Difficulty>(i);
        }
    }
    p.set("difficulty", std::string(difficulty_name(m.difficulty)));
    if (auto text = get(p, "gamemode")) {
        m.gamemode = GameMode::survival;
        if (auto n = parse_int32(*text)) {
            // No wrapping here, unlike difficulty: a number outside 0 to 3 leaves survival in
            // place.
            if (*n >= 0 && *n <= 3) m.gamemode = static_cast<GameMode>(*n);
        } else {
            for (int i = 0; i < 4; ++i)
                if (*text == game_mode_name(static_cast<GameMode>(i)))
                    m.gamemode = static_cast<GameMode>(i);
        }
    }
    // Stored as a name even if the file had a number, so "1" becomes "creative".
    p.set("gamemode", std::string(game_mode_name(m.gamemode)));

    m.level_name = property_string(p, "level-name", "world");
    m.server_port = property_int(p, "server-port", 25565);
    m.management_server_enabled = property_bool(p, "management-server-enabled", false);
    m.management_server_host = property_string(p, "management-server-host", "localhost");
    m.management_server_port = property_int(p, "management-server-port", 0);
    if (auto secret = get(p, "management-server-secret")) {
        m.management_server_secret = std::move(*secret);
    } else {
        // Draws from the operating system and not from rng, which may be a seeded generator such
        // as the SplitMix64 in with_value. The secret is stored under its key, so later builds
        // from these properties reuse it. A key that is present but empty is kept as it is.
        OsRandom os;
        m.management_server_secret = generate_secret(os);
        p.set("management-server-secret", m.management_server_secret);
    }
    m.management_server_tls_enabled = property_bool(p, "management-server-tls-enabled", true);
    m.management_server_tls_keystore = property_string(p, "management-server-tls-keystore", "");
    m.management_server_tls_keystore_password =
        property_string(p, "management-server-tls-keystore-password", "");
    m.management_server_allowed_origins =
        property_string(p, "management-server-allowed-origins", "");
    // The key is taken out of the properties, so it is not stored again; its value lives on only
    // in the field.
    if (auto removed = p.remove("announce-player-achievements"))
        m.announce_player_achievements = equals_true_ignoring_ascii_case(*removed);
    m.enable_query = property_bool(p, "enable-query", false);
    m.query_port = property_int(p, "query.port", 25565);
    m.enable_rcon = property_bool(p, "enable-rcon", false);
    m.rcon_port = property_int(p, "rcon.port", 25575);
    m.rcon_password = property_string(p, "rcon.password", "");
    m.hardcore = property_bool(p, "hardcore", false);
    m.use_native_transport = property_bool(p, "use-native-transport", true);
    m.spawn_protection = property_int(p, "spawn-protection", 16);
    m.op_permission_level = property_permission_level(p, "op-permission-level", 4);
    m.function_permission_level = property_permission_level(p, "function-permission-level", 2);
    {
        // Parsed with the 64-bit limit, which property_int does not offer; otherwise it follows
        // the same rule, with 60000 for absent or bad text.
        const auto text = get(p, "max-tick-time");
        const auto v = text ? core::java_parse_int(*text, core::java_long_max) : std::nullopt;
        m.max_tick_time = v.value_or(60000);
        p.set("max-tick-time", std::to_string(m.max_tick_time));
    }
    m.max_chained_neighbor_updates = property_int(p, "max-chained-neighbor-updates", 1000000);
    m.rate_limit = property_int(p, "rate-limit", 0);
    m.command_spam_threshold_seconds = property_int(p, "command-spam-threshold-seconds", 10);
    m.chat_spam_threshold_seconds = property_int(p, "chat-spam-threshold-seconds", 10);
    m.view_distance = property_int(p, "view-distance", 10);
    m.simulation_distance = property_int(p, "simulation-distance", 10);
    m.max_players = property_int(p, "max-players", 20);
    m.network_compression_threshold = property_int(p, "network-compression-threshold", 256);
    m.broadcast_rcon_to_ops = property_bool(p, "broadcast-rcon-to-ops", true);
    m.broadcast_console_to_ops = property_bool(p, "broadcast-console-to-ops", true);
    m.max_world_size = property_clamped(p, "max-world-size", 29999984, 1, 29999984);
    m.sync_chunk_writes = property_bool(p, "sync-chunk-writes", true);
    m.region_file_compression = property_string(p, "region-file-compression", "deflate");
    m.enable_jmx_monitoring = property_bool(p, "enable-jmx-monitoring", false);
    m.enable_status = property_bool(p, "enable-status", true);
    m.hide_online_players = property_bool(p, "hide-online-players", false);
    if (auto text = get(p, "entity-broadcast-range-percentage")) {
        // Unparsable text is an error here and not a reason to use a default. Numbers are clamped,
        // so "5" becomes 10 and "2000" becomes 1000.
        auto v = parse_int32(*text);
        if (!v)
            return std::unexpected(core::Error(
                fmt::format("java.lang.NumberFormatException: For input string: \"{}\"", *text)));
        m.entity_broadcast_range_percentage = clamp(*v, 10, 1000);
    }
    p.set("entity-broadcast-range-percentage", std::to_string(m.entity_broadcast_range_percentage));
    m.text_filtering_config = property_string(p, "text-filtering-config", "");
    m.text_filtering_version = property_int(p, "text-filtering-version", 0);
    m.player_idle_timeout = property_int(p, "player-idle-timeout", 0);
    m.status_heartbeat_interval = property_int(p, "status-heartbeat-interval", 0);
    m.white_list = property_bool(p, "white-list", true);
    m.enforce_secure_profile = property_bool(p, "enforce-secure-profile", true);
    m.log_ips = property_bool(p, "log-ips", true);
    m.pause_when_empty_seconds = property_int(p, "pause-when-empty-seconds", 60);
    m.accepts_transfers = property_bool(p, "accepts-transfers", false);
    m.level_seed = property_string(p, "level-seed", "");
    m.generate_structures = property_bool(p, "generate-structures", true);
    if (auto seed = parse_seed(m.level_seed)) {
        m.seed = *seed;
        m.seed_is_random = false;
    } else {
        // The drawn seed is not written to level-seed, so building again from the same properties
        // draws another one.
        m.seed = static_cast<std::int64_t>(rng.next_u64());
        m.seed_is_random = true;
    }
    if (auto text = get(p, "generator-settings")) {
        // Empty text stands for an empty object; an absent key skips the block and keeps the
        // field's initial value.
        auto parsed =
            json::parse(text->empty() ? std::string_view("{}") : std::string_view(*text), false);
        if (!parsed)
            return std::unexpected(
                core::Error("com.google.gson.JsonParseException: " + parsed.error().message));
        if (parsed->as_object() == nullptr)
            return std::unexpected(core::Error(
                "com.google.gson.JsonSyntaxException: Expected a com.google.gson.JsonObject"));
        m.generator_settings = std::move(*parsed);
    }
    {
        // Written back from the parsed value, so the spacing of the original text is not kept.
        std::string compact;
        json::write_compact(m.generator_settings, compact);
        p.set("generator-settings", std::move(compact));
    }
    m.level_type = unicode_lower(get(p, "level-type").value_or("minecraft:normal"));
    p.set("level-type", m.level_type);

    // Removed before the pack is read, so the old key is not stored again and read_resource_pack
    // sees its value only through this argument.
    const auto legacy_hash = p.remove("resource-pack-hash");
    m.resource_pack = read_resource_pack(p, legacy_hash, m.warnings);
    m.initial_enabled_packs =
        split_pack_list(property_string(p, "initial-enabled-packs", "vanilla"));
    m.initial_disabled_packs = split_pack_list(property_string(p, "initial-disabled-packs", ""));
    // Must stay after the last use of p, which refers to the object moved from here.
    m.properties = std::move(properties);
    return m;
}

// Builds a new model from a changed copy and leaves this one as it was. The new value goes through
// the same checks as a loaded file, so it may be clamped, replaced or refused with an error. With
// a blank level-seed the new model also gets a new random seed.
std::expected<ServerProperties, core::Error> ServerProperties::with_value(std::string_view key,
                                                                          std::string value) const {
    Properties copy = properties;
    copy.set(key, std::move(value));
    auto rng = SplitMix64::from_os();
    return from_properties(std::move(copy), rng);
}

}  // namespace velmora::server_files
