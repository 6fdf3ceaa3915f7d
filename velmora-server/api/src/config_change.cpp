// Settings changes by name: the assignment reader, the one edit that writes them, the live
// forms of the keys a running game takes at once, and the settings as JSON.
#include "velmora/server/api/config_change.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/server_launch/setting_ranges.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/toml/writer.hpp"

namespace velmora::server::api {
namespace {

namespace toml = server_launch::toml;
using server_launch::SettingsChange;
using json = nlohmann::json;

std::unexpected<core::Error> fail(std::string message) {
    return std::unexpected(core::Error(std::move(message)));
}

// An optional sign, then one or more decimal digits (leading zeros allowed), within 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes the "-" itself, which keeps the most negative number in range.
    const std::string_view number =
        negative ? text.substr(text.size() - digits.size() - 1) : digits;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<bool> read_switch(std::string_view text) {
    if (text == "true" || text == "on" || text == "yes") return true;
    if (text == "false" || text == "off" || text == "no") return false;
    return std::nullopt;
}

std::string value_text(const toml::Value& value) {
    return value.is(toml::Kind::string) ? value.as_string() : toml::write_value(value);
}

// The request line that applies a changed key in the running game. Which keys have one is
// decided by the key alone; the settings check has already fixed each value's type and words.
enum class LiveForm { none, without_request, request };
struct Live {
    LiveForm form = LiveForm::none;
    std::string line;
};

Live live_form(const SettingsChange& change) {
    if (change.section == "backups" || change.section == "updates")
        return {LiveForm::without_request, {}};
    const auto request = [](std::string line) { return Live{LiveForm::request, std::move(line)}; };
    if (change.section == "server") {
        if (change.key == "max_players")
            return request(management_set_command("max_players", change.value.as_integer()));
        if (change.key == "motd")
            return request(management_set_command("motd", change.value.as_string()));
        if (change.key == "whitelist")
            return request(
                std::string("console whitelist ") +
                (change.value.is(toml::Kind::boolean) && change.value.as_boolean() ? "on" : "off"));
    }
    if (change.section == "world") {
        if (change.key == "game_mode")
            return request("console defaultgamemode " + value_text(change.value));
        if (change.key == "difficulty")
            return request("console difficulty " + value_text(change.value));
    }
    return {};
}

const toml::Value* current_value(const toml::Table& current, const SettingsChange& change) {
    const toml::Value* section = current.find(change.section);
    if (!section || !section->is(toml::Kind::table)) return nullptr;
    return section->as_table().find(change.key);
}

json to_json(const toml::Value& value) {
    switch (value.kind()) {
        case toml::Kind::string:
            return value.as_string();
        case toml::Kind::integer:
            return value.as_integer();
        case toml::Kind::floating:
            return value.as_float();
        case toml::Kind::boolean:
            return value.as_boolean();
        case toml::Kind::date_time:
            // JSON has no date-time: its TOML text, which reads back the same.
            return toml::write_value(value);
        case toml::Kind::array: {
            json out = json::array();
            for (const auto& item : value.as_array()) out.push_back(to_json(item));
            return out;
        }
        case toml::Kind::table: {
            json out = json::object();
            for (const auto& entry : value.as_table()) out[entry.key] = to_json(entry.value);
            return out;
        }
    }
    return nullptr;
}

// The API token and the webhook, and every key whose name says it holds a password, secret or
// token (RCON's password, the management secret and keystore password under [properties]).
bool is_secret(std::string_view section, std::string_view key) {
    if ((section == "api" && key == "token") || (section == "discord" && key == "webhook"))
        return true;
    return key.find("password") != std::string_view::npos ||
           key.find("secret") != std::string_view::npos ||
           key.find("token") != std::string_view::npos;
}

void hide_secrets(std::string_view section, json& table) {
    for (auto& [key, value] : table.items()) {
        if (value.is_object())
            hide_secrets(section, value);
        else if (is_secret(section, key) &&
                 !(value.is_string() && value.get_ref<const std::string&>().empty()))
            value = "(set)";
    }
}

}  // namespace

std::expected<SettingsChange, core::Error> parse_config_assignment(std::string_view text,
                                                                   const toml::Table& current) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return fail(fmt::format("{}: write KEY=VALUE, like world.difficulty=hard", text));
    const std::string_view raw_key = text.substr(0, equals);
    const std::string_view key = core::trim_unicode_white_space(raw_key);
    const std::string_view value = core::trim_unicode_white_space(text.substr(equals + 1));
    const auto dot = key.find('.');
    if (dot == std::string_view::npos)
        return fail(fmt::format("{}: name a setting as section.name, like server.port", raw_key));
    SettingsChange change{std::string(key.substr(0, dot)), std::string(key.substr(dot + 1)), {}};
    const auto not_a_setting = [&] {
        return fail(
            fmt::format("{} is not a setting (`velmora-server config` lists them)", raw_key));
    };

    if (change.section == "properties") {
        // Extra server.properties keys, spelled as the game spells them; an empty one would
        // write a line with no key.
        if (change.key.empty()) return not_a_setting();
        change.value = server_launch::property_to_toml_value(value);
        return change;
    }
    const toml::Value* now = current_value(current, change);
    if (!now) return not_a_setting();
    switch (now->kind()) {
        case toml::Kind::integer: {
            const auto number = read_integer(value);
            if (!number) return fail(fmt::format("{} is a number, not {}", raw_key, value));
            if (const auto range = server_launch::setting_range(key);
                range && !range->contains(*number))
                return fail(fmt::format("{} is {}: use {} to {}", raw_key, *number, range->from,
                                        range->to));
            change.value = *number;
            break;
        }
        case toml::Kind::boolean: {
            const auto flag = read_switch(value);
            if (!flag) return fail(fmt::format("{} is on or off: use true or false", raw_key));
            change.value = *flag;
            break;
        }
        default:
            // The settings check of the edited file decides whether the text fits.
            change.value = std::string(value);
            break;
    }
    return change;
}

std::expected<SettingsChangeOutcome, core::Error> apply_config_changes(
    const std::filesystem::path& folder, std::span<const std::string> assignments,
    const LiveSender& sender) {
    VELMORA_TRY_ASSIGN(const auto settings, server_launch::Settings::load(folder));
    // Sections the file leaves out are settings all the same, at their defaults.
    const toml::Table current = settings.to_full_toml_table();

    std::vector<SettingsChange> parsed;
    parsed.reserve(assignments.size());
    for (const auto& text : assignments) {
        VELMORA_TRY_ASSIGN(auto change, parse_config_assignment(text, current));
        parsed.push_back(std::move(change));
    }
    // The last assignment of a key wins and decides where the key stands.
    std::vector<SettingsChange> changes;
    for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
        const bool seen = std::any_of(changes.begin(), changes.end(), [&](const auto& kept) {
            return kept.section == it->section && kept.key == it->key;
        });
        if (!seen) changes.push_back(std::move(*it));
    }
    std::reverse(changes.begin(), changes.end());

    SettingsChangeOutcome outcome;
    for (const auto& change : changes)
        outcome.saved.push_back(fmt::format("{}.{}", change.section, change.key));
    VELMORA_TRY(server_launch::edit_server_toml(folder, changes));
    if (!sender) return outcome;

    outcome.running = true;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& change = changes[i];
        const toml::Value* before = current_value(current, change);
        if (before && *before == change.value) continue;
        const Live live = live_form(change);
        if (live.form == LiveForm::none)
            outcome.restart.push_back(outcome.saved[i]);
        else if (live.form == LiveForm::without_request || sender(live.line))
            outcome.applied.push_back(outcome.saved[i]);
        else
            outcome.restart.push_back(outcome.saved[i]);
    }
    return outcome;
}

std::expected<json, core::Error> config_json(const std::filesystem::path& folder) {
    VELMORA_TRY_ASSIGN(const auto settings, server_launch::Settings::load(folder));
    json out = json::object();
    for (const auto& entry : settings.to_toml_table()) {
        json section = to_json(entry.value);
        if (section.is_object()) hide_secrets(entry.key, section);
        out[entry.key] = std::move(section);
    }
    return out;
}

}  // namespace velmora::server::api
