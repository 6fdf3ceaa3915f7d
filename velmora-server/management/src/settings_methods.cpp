// The nineteen game-backed settings methods.
#include "velmora/server/management/settings_methods.hpp"

#include <array>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server/management/game_requests.hpp"
#include "velmora/server_launch/setting_ranges.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_edit.hpp"

namespace velmora::server::management {
namespace {

// Reads or changes one game setting, with this table mapping each setting's method name to the
// section and key that hold it in the server's settings file. A call without a value asks the
// running game for the current one. A call with a value is checked against the settings rules,
// then sent to the game, and saved only after the game has taken it, so a refusal at either
// earlier step leaves the file as it was. A row without a section, autosave, has no place in the
// file and skips both the check and the save.
constexpr std::array<GameSetting, 19> settings{{
    {"autosave", std::nullopt, ""},
    {"difficulty", "world", "difficulty"},
    {"enforce_allowlist", "server", "enforce_whitelist"},
    {"use_allowlist", "server", "whitelist"},
    {"max_players", "server", "max_players"},
    {"pause_when_empty_seconds", "properties", "pause-when-empty-seconds"},
    {"player_idle_timeout", "properties", "player-idle-timeout"},
    {"allow_flight", "properties", "allow-flight"},
    {"motd", "server", "motd"},
    {"spawn_protection_radius", "properties", "spawn-protection"},
    {"force_game_mode", "properties", "force-gamemode"},
    {"game_mode", "world", "game_mode"},
    {"view_distance", "server", "view_distance"},
    {"simulation_distance", "server", "simulation_distance"},
    {"accept_transfers", "properties", "accepts-transfers"},
    {"operator_user_permission_level", "properties", "op-permission-level"},
    {"hide_online_players", "properties", "hide-online-players"},
    {"status_replies", "properties", "enable-status"},
    {"entity_broadcast_range", "properties", "entity-broadcast-range-percentage"},
}};

// Whatever is neither boolean nor string is read as a 64-bit integer, so callers must pass one of
// these three kinds: the JSON library throws when asked for a number from null, an array or an
// object.
server_launch::toml::Value toml_value(const nlohmann::json& value) {
    if (value.is_boolean()) return server_launch::toml::Value(value.get<bool>());
    if (value.is_string()) return server_launch::toml::Value(value.get<std::string>());
    return server_launch::toml::Value(value.get<std::int64_t>());
}

// Parses only for the error; the parsed settings themselves are dropped.
std::expected<void, core::Error> settings_rules(std::string_view text) {
    VELMORA_TRY(server_launch::Settings::parse(text));
    return {};
}

// The edit run against the settings rules with nothing written: the same check the real edit
// makes, so what passes here is what the file will take.
std::expected<void, RpcError> check_change(const std::filesystem::path& folder,
                                           const server_launch::SettingsChange& change) {
    // The range table `config set` holds values to, in its words.
    const auto key = fmt::format("{}.{}", change.section, change.key);
    // Tested ahead of the trial edit so an integer out of range is answered as invalid params with
    // the allowed bounds. A key without an entry in the range table goes straight on to the
    // settings rules.
    if (change.value.is(server_launch::toml::Kind::integer))
        if (const auto range = server_launch::setting_range(key);
            range && !range->contains(change.value.as_integer()))
            return std::unexpected(invalid_params_error(fmt::format(
                "{} is {}: use {} to {}", key, change.value.as_integer(), range->from, range->to)));
    // The callback ends in an error even for good text, because that is what stops the write. The
    // edit's outcome therefore can't tell success from failure, and this flag does.
    bool passed = false;
    auto outcome = server_launch::edit_server_toml_checked(
        folder, std::span(&change, 1),
        [&](std::string_view text) -> std::expected<void, core::Error> {
            VELMORA_TRY(settings_rules(text));
            passed = true;
            return std::unexpected(core::Error("not written"));  // stops before the write
        });
    if (passed) return {};
    return std::unexpected(RpcError{internal_error, outcome.error().message});
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const GameSetting> game_settings() {
    return settings;
}

std::expected<nlohmann::json, RpcError> setting_method(ServerState& state, std::uint32_t connection,
                                                       const GameSetting& setting,
                                                       const std::optional<nlohmann::json>& value) {
    const std::string get = fmt::format("serversettings/{}", setting.name);
    // For motd this gives serversettings/motd to read and serversettings/motd/set to write.
    nlohmann::json request{{"method", value ? get + "/set" : get}};
    std::optional<server_launch::SettingsChange> change;
    if (value) {
        request["value"] = *value;
        if (setting.section) {
            // Kept beyond this block because the same change is saved after the game's reply; an
            // empty change later means there is nothing to save.
            change = server_launch::SettingsChange{std::string(*setting.section),
                                                   std::string(setting.key), toml_value(*value)};
            VELMORA_TRY(check_change(state.folder(), *change));
        }
    }
    VELMORA_TRY_ASSIGN(const auto reply,
                       ask_game(state.folder(), management_line(connection, request)));
    // Must come before the save, or the file would hold a value the game turned down.
    if (auto refused = refusal_of(reply))
        return std::unexpected(RpcError{internal_error, *refused});
    if (change) {
        // The game already runs with the new value here, so a failed save gets its own prefix
        // instead of looking like a refusal of the change.
        if (auto saved = server_launch::edit_server_toml(state.folder(), std::span(&*change, 1));
            !saved)
            return std::unexpected(RpcError{
                internal_error, fmt::format("{}{}", applied_not_saved, saved.error().message)});
    }
    // The caller gets just the reply's value member, or null when the reply has none.
    if (reply.is_object())
        if (const auto it = reply.find("value"); it != reply.end()) return *it;
    return nullptr;
}

}  // namespace velmora::server::management
