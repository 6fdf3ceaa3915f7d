// The tool table and the control-API request of each tool call.
#include "mcp_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;

// Describes the tools an agent can call and turns a call into the control-API request that carries
// it out, without sending anything itself. mcp_tool_table hands out the rows, and mcp_tool_request
// picks a branch by the same tool name and builds method, path and body. Required texts,
// confirmations and text that ends up in a path are checked here, while several optional arguments
// travel as given. Only the name ties a row to its branch, so a new tool needs both; "start" has a
// row alone, because mcp_command.cpp runs it without a request.
constexpr std::string_view player_name = "The player's name";
constexpr std::string_view reason_text = "Why (shown to the player)";
constexpr std::string_view must_be_true = "Must be true";

// The last value of a parameter says whether it is required. mcp_tool_request doesn't read these
// lists but makes its own checks, so a change to one side needs the same change on the other.
constexpr std::array<McpParamSpec, 1> run_command_params{
    {{"command", "string", "One command, without the slash", true}}};
constexpr std::array<McpParamSpec, 1> logs_params{
    {{"since", "integer", "Line number to read after (0: all kept)", false}}};
constexpr std::array<McpParamSpec, 2> events_params{
    {{"since", "integer", "Event number to read after (0: all kept)", false},
     {"types", "string", "Comma-separated types, e.g. chat,death (default: all)", false}}};
constexpr std::array<McpParamSpec, 2> name_reason_params{
    {{"name", "string", player_name, true}, {"reason", "string", reason_text, false}}};
constexpr std::array<McpParamSpec, 1> name_params{{{"name", "string", player_name, true}}};
// Neither `ip` nor `name` is marked required, because either one can say which address is meant.
constexpr std::array<McpParamSpec, 3> ban_ip_params{
    {{"ip", "string", "An IPv4 or IPv6 address", false},
     {"name", "string", "Or an online player's name", false},
     {"reason", "string", reason_text, false}}};
constexpr std::array<McpParamSpec, 1> pardon_ip_params{{{"ip", "string", "The address", true}}};
// `name` can't be marked required, since "on" and "off" go without it; whitelist_request demands
// it for "add" and "remove".
constexpr std::array<McpParamSpec, 2> whitelist_params{
    {{"action", "string", "add, remove, on or off", true},
     {"name", "string", "The player, for add and remove", false}}};
constexpr std::array<McpParamSpec, 1> backup_params{
    {{"name", "string", "A label: letters, digits, - and _", false}}};
constexpr std::array<McpParamSpec, 2> delete_backup_params{
    {{"name", "string", "Its file name, as list_backups gives it", true},
     {"confirm", "boolean", must_be_true, true}}};
constexpr std::array<McpParamSpec, 3> restore_params{
    {{"name", "string", "The backup: file name, unique prefix or label", true},
     {"dimension", "string",
      "Bring back only this dimension, like minecraft:the_nether; the rest of the world stays",
      false},
     {"confirm", "boolean", must_be_true, true}}};
constexpr std::array<McpParamSpec, 1> set_config_params{
    {{"changes", "object", "section.name to value", true}}};
constexpr std::array<McpParamSpec, 1> stop_params{{{"confirm", "boolean", must_be_true, true}}};

// The two flags closing each row are `destructive`, then `read_only`. The array's size must follow
// the number of rows: too small doesn't compile, and too large leaves rows with an empty name at
// the end.
constexpr std::array<McpToolSpec, 22> tools{{
    {"status",
     "How the server does: phase, uptime, crashes, TPS, MSPT, players, RAM, CPU, updates",
     {},
     false,
     true},
    {"players",
     "Who is online (address, ping, position, op level), the operators, the whitelist and the "
     "bans",
     {},
     false,
     true},
    {"run_command", "Run a console command (as vanilla's server console) and return what it logged",
     run_command_params, true, false},
    {"logs", "The log lines after the since-th (the last 2000 are kept); returns next to ask from",
     logs_params, false, true},
    {"events",
     "What happened after event number since: joins, leaves, kicks, chat, deaths, log lines, "
     "phase changes; returns next",
     events_params, false, true},
    {"kick", "Kick an online player", name_reason_params, true, false},
    {"ban", "Ban a player (kicked if online)", name_reason_params, true, false},
    {"pardon", "Lift a player's ban", name_params, false, false},
    {"ban_ip",
     "Ban an address, or the address an online player plays from (its players are kicked)",
     ban_ip_params, true, false},
    {"pardon_ip", "Lift an address's ban", pardon_ip_params, false, false},
    {"op", "Make a player an operator", name_params, false, false},
    {"deop", "Make a player no longer an operator", name_params, true, false},
    {"whitelist", "Change the whitelist: add or remove a player, or turn it on or off",
     whitelist_params, false, false},
    {"list_backups", "The backups, newest first", {}, false, true},
    {"backup", "Back up the world and settings now (a running server saves first and stays up)",
     backup_params, false, false},
    {"delete_backup", "Delete a backup", delete_backup_params, true, false},
    {"restore",
     "Restart the server with a backup's world, or with one dimension of it (what it replaces "
     "is kept in backups/)",
     restore_params, true, false},
    {"get_config", "The settings in server.toml", {}, false, true},
    {"set_config",
     "Change settings, e.g. {\"world.difficulty\": \"hard\"}; says which apply now and which at "
     "the next start",
     set_config_params, false, false},
    {"start", "Start the server in the background and wait until the game is up", {}, false, false},
    {"restart", "Restart the game (players are disconnected for a moment)", {}, true, false},
    {"stop", "Stop the game and velmora-server", stop_params, true, false},
}};

// The argument as given: null when absent or when the arguments are no object.
json given(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto member = arguments.find(key);
    return member == arguments.end() ? json(nullptr) : *member;
}

// Anything but a non-negative integer counts as 0, so -3, 1.5 and "5" all read from the start of
// what is kept.
std::uint64_t since_argument(const json& arguments) {
    const json since = given(arguments, "since");
    if (since.is_number_unsigned()) return since.get<std::uint64_t>();
    // A parsed non-negative number is stored as unsigned and returns above; this catches values
    // stored as signed, such as those built from an int in code.
    if (since.is_number_integer() && since.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(since.get<std::int64_t>());
    return 0;
}

// Fails when the argument is missing or is no string, with a text like "kick needs name". An empty
// string counts as given.
std::expected<std::string, std::string> required_text(std::string_view tool, const json& arguments,
                                                      std::string_view key) {
    auto text = string_argument(arguments, key);
    if (!text) return std::unexpected(fmt::format("{} needs {}", tool, key));
    return std::move(*text);
}

// Only the JSON value true confirms; the string "true" and the number 1 are refused.
std::expected<void, std::string> confirmed(std::string_view tool, const json& arguments) {
    if (given(arguments, "confirm") == json(true)) return {};
    return std::unexpected(fmt::format("{} needs confirm: true", tool));
}

// The game's own stop, which would end the server past the stop tool's confirmation. The
// control API sends the line with its leading slashes removed, and the game reads the first
// word as the command.
bool is_stop_command(std::string_view line) {
    // Trimming here and after each slash uncovers the first word whatever stands before it: "/
    // /stop now" becomes "/stop now", then "stop now", whose first word matches. "say stop"
    // doesn't match, as only the first word counts.
    line = core::trim_unicode_white_space(line);
    while (line.starts_with('/')) line = core::trim_unicode_white_space(line.substr(1));
    const auto words = core::split_unicode_white_space(line);
    return !words.empty() && words.front() == "stop";
}

// An empty `body` means the request carries none, as for restart and stop, which is not the same
// as an empty object.
McpToolRequest post(std::string path, std::optional<json> body) {
    return {"POST", std::move(path), std::move(body)};
}

McpToolRequest get(std::string path) {
    return {"GET", std::move(path), std::nullopt};
}

std::expected<McpToolRequest, std::string> whitelist_request(const json& arguments) {
    const auto action = string_argument(arguments, "action");
    if (!action) return std::unexpected(std::string("whitelist needs action"));
    // The switch is one route with a flag: "on" sends enabled true and "off" sends false. A `name`
    // given along with them is ignored.
    if (*action == "on" || *action == "off")
        return post("/api/v1/whitelist", json{{"enabled", *action == "on"}});
    if (*action == "add" || *action == "remove") {
        VELMORA_TRY_ASSIGN(auto name, required_text("whitelist", arguments, "name"));
        // The action is one of two fixed words by now, so it can go into the path as it is.
        return post("/api/v1/whitelist/" + *action, json{{"name", std::move(name)}});
    }
    return std::unexpected("whitelist's action is add, remove, on or off, not " +
                           server_launch::quote_text(*action));
}

std::expected<McpToolRequest, std::string> events_request(const json& arguments) {
    const std::string types = string_argument(arguments, "types").value_or("");
    // The text goes into the query unescaped, so this check keeps out "&", "=" and spaces, which
    // would change the request: "chat,death" passes, "chat&since=0" doesn't. An empty text passes
    // too and is left out below.
    if (!std::ranges::all_of(types, [](char c) { return (c >= 'a' && c <= 'z') || c == ','; }))
        return std::unexpected(std::string("types are words like chat,death, separated by commas"));
    // With since 12 and types "chat,death" the path ends as
    // /api/v1/events?since=12&types=chat,death.
    std::string path = fmt::format("/api/v1/events?since={}", since_argument(arguments));
    // The route reads an empty list as "no type at all"; without one it gives every type.
    if (!types.empty()) path += "&types=" + types;
    return get(std::move(path));
}

std::expected<McpToolRequest, std::string> delete_backup_request(const json& arguments) {
    // The confirmation comes first, so an unconfirmed call gets that error even when its name is
    // missing or malformed.
    VELMORA_TRY(confirmed("delete_backup", arguments));
    VELMORA_TRY_ASSIGN(auto name, required_text("delete_backup", arguments, "name"));
    // "." and ".." name folders, and backups never begin with a dot.
    if (has_unsafe_name_char(name) || name.starts_with('.'))
        return std::unexpected(
            std::string("a backup's file name has letters, digits, -, _ and . only"));
    // The name is put into the query without escaping, which works because the check above leaves
    // no character with a meaning there.
    return McpToolRequest{"DELETE", "/api/v1/backups?name=" + name, std::nullopt};
}

}  // namespace

// The rows are constants that live as long as the program, so callers may keep the span.
std::span<const McpToolSpec> mcp_tool_table() {
    return tools;
}

// Compares the name with each tool in turn and returns either a complete request or a text for the
// agent. Names match exactly and no two branches share one, so their order doesn't matter. An
// error here means nothing has been sent.
std::expected<McpToolRequest, std::string> mcp_tool_request(std::string_view tool,
                                                            const json& arguments) {
    if (tool == "status") return get("/api/v1/status");
    if (tool == "players") return get("/api/v1/players");
    if (tool == "run_command") {
        VELMORA_TRY_ASSIGN(auto command, required_text(tool, arguments, "command"));
        // Refused before the request is built, since the stop tool asks for a confirmation that a
        // console line would go round.
        if (is_stop_command(command))
            return std::unexpected(
                std::string("run_command doesn't run stop: the stop tool ends the server, with "
                            "confirm: true"));
        return post("/api/v1/command", json{{"line", std::move(command)}});
    }
    if (tool == "logs") return get(fmt::format("/api/v1/logs?since={}", since_argument(arguments)));
    if (tool == "events") return events_request(arguments);
    // Both tools share one body, and the tool's name is the last part of the path. A kick of Alex
    // without a reason sends {"name": "Alex"} to /api/v1/players/kick.
    if (tool == "kick" || tool == "ban") {
        VELMORA_TRY_ASSIGN(auto name, required_text(tool, arguments, "name"));
        return post(
            fmt::format("/api/v1/players/{}", tool),
            without_nulls(json{{"name", std::move(name)}, {"reason", given(arguments, "reason")}}));
    }
    if (tool == "pardon" || tool == "op" || tool == "deop") {
        VELMORA_TRY_ASSIGN(auto name, required_text(tool, arguments, "name"));
        return post(fmt::format("/api/v1/players/{}", tool), json{{"name", std::move(name)}});
    }
    // The route is spelled with a dash and the tool with an underscore, so the path can't be made
    // from the tool's name as for kick and op.
    if (tool == "ban_ip")
        return post("/api/v1/players/ban-ip",
                    without_nulls(json{{"ip", given(arguments, "ip")},
                                       {"name", given(arguments, "name")},
                                       {"reason", given(arguments, "reason")}}));
    if (tool == "pardon_ip") {
        VELMORA_TRY_ASSIGN(auto ip, required_text(tool, arguments, "ip"));
        return post("/api/v1/players/pardon-ip", json{{"ip", std::move(ip)}});
    }
    if (tool == "whitelist") return whitelist_request(arguments);
    if (tool == "list_backups") return get("/api/v1/backups");
    // Without a label the body is an empty object, not null, because without_nulls starts from
    // one.
    if (tool == "backup")
        return post("/api/v1/backups", without_nulls(json{{"name", given(arguments, "name")}}));
    if (tool == "delete_backup") return delete_backup_request(arguments);
    if (tool == "restore") {
        // Checked before the name, as in delete_backup_request.
        VELMORA_TRY(confirmed(tool, arguments));
        VELMORA_TRY_ASSIGN(auto name, required_text(tool, arguments, "name"));
        // A `dimension` left out drops from the body, which then holds the name alone and asks for
        // the whole world.
        return post("/api/v1/restore",
                    without_nulls(json{{"dimension", given(arguments, "dimension")},
                                       {"name", std::move(name)}}));
    }
    if (tool == "get_config") return get("/api/v1/config");
    // `changes` doesn't pass through without_nulls, so the key is in the body even when the
    // argument is missing, with null as its value.
    if (tool == "set_config")
        return McpToolRequest{"PATCH", "/api/v1/config",
                              json{{"changes", given(arguments, "changes")}}};
    if (tool == "restart") return post("/api/v1/restart", std::nullopt);
    if (tool == "stop") {
        VELMORA_TRY(confirmed(tool, arguments));
        return post("/api/v1/stop", std::nullopt);
    }
    // "start" ends up here too if it is passed in, since it has no request.
    return std::unexpected(fmt::format("Unknown tool {}", tool));
}

// Tests bytes against ASCII ranges, so the result doesn't depend on the locale and each byte of a
// non-ASCII letter counts as unsafe. "world_1.zip" gives false and "a/b" gives true. Dots are
// allowed anywhere, so a caller that can't take ".." must check for it, as delete_backup_request
// does.
bool has_unsafe_name_char(std::string_view text) {
    return !std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Empty when the arguments are no object, the key is missing or the value is no string. Nothing is
// converted: the number 5 doesn't become "5".
std::optional<std::string> string_argument(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto member = arguments.find(key);
    if (member == arguments.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// Turns optional arguments that weren't given into absent keys: {"ip": null, "name": "Alex"}
// becomes {"name": "Alex"}. Only the top level is looked at, so nulls inside a member stay, and a
// value that is no object gives an empty one.
json without_nulls(json value) {
    json kept = json::object();
    if (!value.is_object()) return kept;
    for (auto& [key, member] : value.items())
        if (!member.is_null()) kept[key] = std::move(member);
    return kept;
}

}  // namespace velmora::server::cli
