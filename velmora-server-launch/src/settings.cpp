// Default predicates, key classification and the TOML form of the settings record.
#include "velmora/server_launch/settings.hpp"

#include <fmt/format.h>

#include <cmath>

namespace velmora::server_launch {

std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> fields) {
    return fmt::format("unknown field `{}`, expected {}", key, expected_names(fields));
}

std::expected<std::size_t, std::string> classify_field(std::string_view key,
                                                       std::span<const std::string_view> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key) return i;
    return std::unexpected(unknown_field_message(key, fields));
}

bool AnticheatConfig::is_default() const { return *this == AnticheatConfig{}; }
bool ChatFilterConfig::is_default() const { return *this == ChatFilterConfig{}; }
bool PruneChunksConfig::is_default() const { return *this == PruneChunksConfig{}; }
bool Entities::is_default() const { return *this == Entities{}; }

namespace {

using toml::Table;
using toml::Value;

Value float_value(double number) {
    // A NaN loses its sign, so every NaN prints the same.
    return Value(std::isnan(number) ? std::numeric_limits<double>::quiet_NaN() : number);
}

Value integer_value(std::int64_t number) { return Value(number); }

Value text_list(const std::vector<std::string>& items) {
    toml::Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.emplace_back(item);
    return Value(std::move(array));
}

// The six keys every anticheat check has.
template <typename Check>
Table check_table(const Check& c) {
    Table t;
    t.insert_or_assign("enabled", Value(c.enabled));
    t.insert_or_assign("setback", float_value(c.setback));
    t.insert_or_assign("alert", float_value(c.alert));
    t.insert_or_assign("kick", float_value(c.kick));
    t.insert_or_assign("decay", float_value(c.decay));
    t.insert_or_assign("ban_after", integer_value(c.ban_after));
    return t;
}

Table server_table(const Server& s) {
    Table t;
    t.insert_or_assign("motd", Value(s.motd));
    t.insert_or_assign("port", integer_value(s.port));
    t.insert_or_assign("bind", Value(s.bind));
    t.insert_or_assign("max_players", integer_value(s.max_players));
    t.insert_or_assign("online_mode", Value(s.online_mode));
    t.insert_or_assign("whitelist", Value(s.whitelist));
    t.insert_or_assign("enforce_whitelist", Value(s.enforce_whitelist));
    t.insert_or_assign("view_distance", integer_value(s.view_distance));
    t.insert_or_assign("simulation_distance", integer_value(s.simulation_distance));
    t.insert_or_assign("max_view_distance", integer_value(s.max_view_distance));
    t.insert_or_assign("max_viewed_loaded_chunks", integer_value(s.max_viewed_loaded_chunks));
    t.insert_or_assign("max_viewed_ticking_chunks", integer_value(s.max_viewed_ticking_chunks));
    t.insert_or_assign("max_viewed_loaded_chunks_per_level",
                       integer_value(s.max_viewed_loaded_chunks_per_level));
    t.insert_or_assign("max_viewed_ticking_chunks_per_level",
                       integer_value(s.max_viewed_ticking_chunks_per_level));
    t.insert_or_assign("admin_feedback_to_ops", Value(s.admin_feedback_to_ops));
    t.insert_or_assign("accept_older_clients", Value(s.accept_older_clients));
    return t;
}

Table anticheat_table(const AnticheatConfig& a) {
    Table t;
    t.insert_or_assign("enabled", Value(a.enabled));
    t.insert_or_assign("alerts", Value(a.alerts));
    t.insert_or_assign("alert_level", integer_value(a.alert_level));
    t.insert_or_assign("log", Value(a.log));
    t.insert_or_assign("strikes", Value(a.strikes));
    Table timer = check_table(a.timer);
    timer.insert_or_assign("tolerance_ms", float_value(a.timer.tolerance_ms));
    timer.insert_or_assign("max_lag_ms", float_value(a.timer.max_lag_ms));
    t.insert_or_assign("timer", Value(std::move(timer)));
    t.insert_or_assign("ground", Value(check_table(a.ground)));
    Table prediction = check_table(a.prediction);
    prediction.insert_or_assign("tolerance", float_value(a.prediction.tolerance));
    t.insert_or_assign("prediction", Value(std::move(prediction)));
    t.insert_or_assign("combat", Value(check_table(a.combat)));
    return t;
}

}  // namespace

Table Settings::to_toml_table() const {
    Table root;
    root.insert_or_assign("server", Value(server_table(server)));
    {
        Table t;
        t.insert_or_assign("name", Value(world.name));
        t.insert_or_assign("seed", Value(world.seed));
        t.insert_or_assign("game_mode", Value(world.game_mode));
        t.insert_or_assign("difficulty", Value(world.difficulty));
        t.insert_or_assign("hardcore", Value(world.hardcore));
        root.insert_or_assign("world", Value(std::move(t)));
    }
    root.insert_or_assign("properties", Value(properties));
    {
        Table t;
        t.insert_or_assign("path", Value(engine.path));
        t.insert_or_assign("resources", Value(engine.resources));
        t.insert_or_assign("restart_on_crash", Value(engine.restart_on_crash));
        t.insert_or_assign("low_memory", Value(engine.low_memory));
        t.insert_or_assign("parallel_tick", Value(engine.parallel_tick));
        root.insert_or_assign("engine", Value(std::move(t)));
    }
    {
        Table t;
        t.insert_or_assign("every", Value(backups.every));
        t.insert_or_assign("keep", integer_value(backups.keep));
        root.insert_or_assign("backups", Value(std::move(t)));
    }
    {
        Table t;
        t.insert_or_assign("keep", integer_value(updates.keep));
        root.insert_or_assign("updates", Value(std::move(t)));
    }
    {
        Table t;
        t.insert_or_assign("bind", Value(panel.bind));
        t.insert_or_assign("allow_public", Value(panel.allow_public));
        root.insert_or_assign("panel", Value(std::move(t)));
    }
    {
        Table t;
        t.insert_or_assign("bind", Value(api.bind));
        t.insert_or_assign("token", Value(api.token));
        t.insert_or_assign("allow_public", Value(api.allow_public));
        root.insert_or_assign("api", Value(std::move(t)));
    }
    {
        Table t;
        t.insert_or_assign("enabled", Value(transfer.enabled));
        t.insert_or_assign("expect_seconds", integer_value(transfer.expect_seconds));
        t.insert_or_assign("max_expect_seconds", integer_value(transfer.max_expect_seconds));
        t.insert_or_assign("max_expected", integer_value(transfer.max_expected));
        t.insert_or_assign("max_freeze_seconds", integer_value(transfer.max_freeze_seconds));
        t.insert_or_assign("max_hold_seconds", integer_value(transfer.max_hold_seconds));
        t.insert_or_assign("stop_wait_seconds", integer_value(transfer.stop_wait_seconds));
        root.insert_or_assign("transfer", Value(std::move(t)));
    }
    {
        Table t;
        t.insert_or_assign("enabled", Value(discord.enabled));
        t.insert_or_assign("webhook", Value(discord.webhook));
        t.insert_or_assign("events", text_list(discord.events));
        root.insert_or_assign("discord", Value(std::move(t)));
    }
    if (!anticheat.is_default()) root.insert_or_assign("anticheat", Value(anticheat_table(anticheat)));
    if (!chat_filter.is_default()) {
        const auto& c = chat_filter;
        Table t;
        t.insert_or_assign("enabled", Value(c.enabled));
        t.insert_or_assign("mute_after", integer_value(c.mute_after));
        t.insert_or_assign("tempban_after", integer_value(c.tempban_after));
        t.insert_or_assign("window_minutes", integer_value(c.window_minutes));
        t.insert_or_assign("mute_minutes", integer_value(c.mute_minutes));
        t.insert_or_assign("tempban_hours", integer_value(c.tempban_hours));
        t.insert_or_assign("words_file", Value(c.words_file));
        t.insert_or_assign("log", Value(c.log));
        root.insert_or_assign("chat_filter", Value(std::move(t)));
    }
    if (!missing_mods.is_default()) {
        Table t;
        t.insert_or_assign("allow", Value(true));
        root.insert_or_assign("missing_mods", Value(std::move(t)));
    }
    if (!prune_chunks.is_default()) {
        const auto& p = prune_chunks;
        Table t;
        t.insert_or_assign("mode", Value(prune_mode_name(p.mode)));
        t.insert_or_assign("min_inhabited_ticks", integer_value(p.min_inhabited_ticks));
        t.insert_or_assign("spawn_radius", integer_value(p.spawn_radius));
        t.insert_or_assign("ring", integer_value(p.ring));
        t.insert_or_assign("keep_files", text_list(p.keep_files));
        root.insert_or_assign("prune_chunks", Value(std::move(t)));
    }
    if (!combat.is_default()) {
        Table t;
        t.insert_or_assign("legacy", Value(true));
        root.insert_or_assign("combat", Value(std::move(t)));
    }
    if (!biome_regions.is_default()) {
        Table t;
        t.insert_or_assign("missing", Value(missing_regions_name(biome_regions.missing)));
        t.insert_or_assign("adopt_installed", Value(biome_regions.adopt_installed));
        root.insert_or_assign("biome_regions", Value(std::move(t)));
    }
    if (!entities.is_default()) {
        const auto& e = entities;
        Table t;
        t.insert_or_assign("villager_lobotomize", Value(e.villager_lobotomize));
        t.insert_or_assign("villager_lobotomize_check_interval",
                           integer_value(e.villager_lobotomize_check_interval));
        t.insert_or_assign("dab", Value(e.dab));
        t.insert_or_assign("dab_start_distance", integer_value(e.dab_start_distance));
        t.insert_or_assign("dab_max_tick_freq", integer_value(e.dab_max_tick_freq));
        t.insert_or_assign("dab_activation_dist_mod", integer_value(e.dab_activation_dist_mod));
        t.insert_or_assign("max_collisions", integer_value(e.max_collisions));
        root.insert_or_assign("entities", Value(std::move(t)));
    }
    if (!proxy.is_default()) {
        Table t;
        t.insert_or_assign("enabled", Value(proxy.enabled));
        t.insert_or_assign("game_port", integer_value(proxy.game_port));
        t.insert_or_assign("hold_seconds", integer_value(proxy.hold_seconds));
        root.insert_or_assign("proxy", Value(std::move(t)));
    }
    return root;
}

Value Settings::to_toml_value() const { return Value(to_toml_table()); }

}  // namespace velmora::server_launch
