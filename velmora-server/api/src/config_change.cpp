// Checking and writing settings changes, and handing the live ones to the running game.
#include "velmora/server/api/config_change.hpp"

#include <charconv>

#include <fmt/format.h>

#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_edit.hpp"

namespace velmora::server::api {
namespace {

namespace toml = server_launch::toml;

std::expected<toml::Value, core::Error> typed_value(const std::string& key, const toml::Value& now,
                                                    const std::string& text) {
    const auto refused = [&] {
        return std::unexpected(core::Error(fmt::format("{}: {} is not a{} {}", key, text,
                                                       now.kind() == toml::Kind::integer ? "n" : "",
                                                       toml::kind_name(now.kind()))));
    };
    switch (now.kind()) {
        case toml::Kind::string:
            return toml::Value(text);
        case toml::Kind::integer:
        case toml::Kind::boolean: {
            auto value = server_launch::property_to_toml_value_as(text, now.kind());
            if (!value || value->kind() != now.kind()) return refused();
            return std::move(*value);
        }
        case toml::Kind::floating: {
            double number = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (ec != std::errc() || end != text.data() + text.size()) return refused();
            return toml::Value(number);
        }
        default:
            return std::unexpected(
                core::Error(fmt::format("{} is a list or table: change it in server.toml", key)));
    }
}

// The console request that applies the change in a running game, if the game takes it live.
std::optional<std::string> live_request(std::string_view key, const toml::Value& value) {
    if (key == "world.difficulty") return "console difficulty " + value.as_string();
    if (key == "world.game_mode") return "console defaultgamemode " + value.as_string();
    if (key == "server.whitelist")
        return std::string("console whitelist ") + (value.as_boolean() ? "on" : "off");
    return std::nullopt;
}

}  // namespace

nlohmann::json ConfigChangeOutcome::to_json() const {
    return nlohmann::json{
        {"applied", applied}, {"restart", restart}, {"running", running}, {"saved", saved}};
}

std::expected<ConfigChangeOutcome, core::Error> apply_config_changes(
    const std::filesystem::path& folder, std::span<const std::string> assignments,
    const ConfigLive& live) {
    auto settings = server_launch::Settings::load(folder);
    if (!settings) return std::unexpected(std::move(settings.error()));
    const toml::Table current = settings->to_toml_table();

    std::vector<server_launch::SettingsChange> changes;
    std::vector<std::string> keys;
    for (const auto& assignment : assignments) {
        const auto equals = assignment.find('=');
        const std::string key = assignment.substr(0, equals);
        const std::string text = equals == std::string::npos ? "" : assignment.substr(equals + 1);
        const auto dot = key.find('.');
        if (equals == std::string::npos || dot == std::string::npos || dot + 1 == key.size())
            return std::unexpected(
                core::Error(fmt::format("{}: a setting is written section.name=value", key)));
        std::string section = key.substr(0, dot);
        std::string name = key.substr(dot + 1);
        const toml::Value* table = current.find(section);
        if (!table || !table->is(toml::Kind::table))
            return std::unexpected(core::Error(fmt::format("unknown setting {}", key)));
        toml::Value value;
        if (section == "properties") {
            // Any server.properties key, typed as the game's file would read it.
            value = server_launch::property_to_toml_value(text);
        } else {
            const toml::Value* now = table->as_table().find(name);
            if (!now) return std::unexpected(core::Error(fmt::format("unknown setting {}", key)));
            auto typed = typed_value(key, *now, text);
            if (!typed) return std::unexpected(std::move(typed.error()));
            value = std::move(*typed);
        }
        changes.push_back({std::move(section), std::move(name), std::move(value)});
        keys.push_back(key);
    }
    if (auto written = server_launch::edit_server_toml(folder, changes); !written)
        return std::unexpected(std::move(written.error()));

    ConfigChangeOutcome outcome;
    outcome.running = static_cast<bool>(live);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        outcome.saved.push_back(keys[i]);
        const auto request = live_request(keys[i], changes[i].value);
        if (request && live && live(*request))
            outcome.applied.push_back(keys[i]);
        else
            outcome.restart.push_back(keys[i]);
    }
    return outcome;
}

}  // namespace velmora::server::api
