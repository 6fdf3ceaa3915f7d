// GET and PATCH /api/v1/config: server.toml's settings with every secret hidden, and changes
// to the keys the API may touch, written in place and taken by a running game where it can.
#include <fmt/format.h>

#include "route_call.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/server/api/config_change.hpp"
#include "velmora/server/engine_control.hpp"

namespace velmora::server::api {
namespace {

using json = nlohmann::json;

// Changes are checked in full before anything is applied: each key goes through key_refused, each
// text value through this check, and one failure rejects the whole request. Accepted pairs become
// "key=value" strings that apply_config_changes takes together with a live sender, which stays
// empty unless the game is running or restarting. Text that isn't valid UTF-8 is turned away like
// text with a control character.
bool has_line_break_or_control(std::string_view text, bool only_line_breaks) {
    if (!core::is_valid_utf8(text)) return true;
    for (const char32_t c : core::decode_utf8(text)) {
        if (c == '\n' || c == '\r') return true;
        if (!only_line_breaks && core::is_control_character(c)) return true;
    }
    return false;
}

bool key_refused(std::string_view key) {
    if (!core::is_valid_utf8(key)) return true;
    for (const char32_t c : core::decode_utf8(key))
        if (core::is_unicode_white_space(c) || core::is_control_character(c)) return true;
    // Only the first dot splits: "properties.rcon.port" gives section "properties" and name
    // "rcon.port", which the prefix tests below rely on. A key without a dot is all section with
    // an empty name, so a bare "api" is refused too.
    const auto dot = key.find('.');
    const auto section = key.substr(0, dot);
    const auto name = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
    if (section == "api" || section == "panel" || section == "engine" || section == "discord")
        return true;
    if ((section == "anticheat" || section == "chat_filter") &&
        (name == "words_file" || name == "strikes" || name == "log"))
        return true;
    if (section == "properties" &&
        (name.starts_with("rcon.") || name.starts_with("management-server-") ||
         name == "query.port" || name == "enable-query" || name == "enable-rcon"))
        return true;
    return false;
}

}  // namespace

http::HttpResponse config_get_route(const RouteCall& call) {
    auto config = config_json(call.state->folder());
    if (!config) return http::json_error_response(409, config.error().message);
    return http::json_response(json{{"config", std::move(*config)}});
}

http::HttpResponse config_patch_route(const RouteCall& call) {
    const json body = parse_body(call.request.body);
    const auto* changes = body_member(body, "changes");
    if (!changes || !changes->is_object() || changes->empty())
        return http::json_error_response(
            400, R"(the body must be {"changes": {"section.name": value, ...}})");
    std::vector<std::string> assignments;
    // nlohmann keeps object members in byte order of their keys.
    for (const auto& [key, value] : changes->items()) {
        if (key_refused(key))
            return http::json_error_response(
                403, fmt::format("{} can only be changed in server.toml", key));
        std::string text;
        // Numbers and booleans take their JSON spelling, so 20 becomes "20" and true becomes
        // "true", while strings go in without quotes. Null, arrays and objects fall through to the
        // 400.
        if (value.is_boolean() || value.is_number()) {
            text = value.dump();
        } else if (value.is_string() &&
                   !has_line_break_or_control(value.get_ref<const std::string&>(), false)) {
            text = value.get<std::string>();
        } else {
            return http::json_error_response(
                400, fmt::format("{}: a value is one line of text, a number or true/false", key));
        }
        assignments.push_back(key + "=" + text);
    }
    const Phase phase = call.state->phase();
    LiveSender live;
    // A restarting game gets a sender too, since it may be running by the time the sender is
    // called. The sender looks at the phase again on each call and answers false when the game
    // isn't running.
    if (phase == Phase::running || phase == Phase::restarting) {
        live = [state = call.state](std::string_view request) {
            if (state->phase() != Phase::running) return false;
            return engine_request_once(state->folder(), request) == EngineRequestOutcome::accepted;
        };
    }
    auto outcome = apply_config_changes(call.state->folder(), assignments, live);
    if (!outcome) return http::json_error_response(400, outcome.error().message);
    std::string joined;
    for (const auto& assignment : assignments) joined += (joined.empty() ? "" : " ") + assignment;
    // Reached only after the changes were applied, so a rejected request leaves no such line.
    call.state->log("INFO", "Control API: config set " + joined);
    return http::json_response(outcome->to_json());
}

}  // namespace velmora::server::api
