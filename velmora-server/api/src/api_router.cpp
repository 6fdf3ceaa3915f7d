// The route table of the control API and the routes that answer from the state or the game.
#include "velmora/server/api/api_router.hpp"

#include "route_call.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/server/admin/mod_inventory.hpp"
#include "velmora/server/admin/moderation.hpp"
#include "velmora/server/admin/players_listing.hpp"
#include "velmora/server/api/game_control_routes.hpp"
#include "velmora/server/api/query.hpp"
#include "velmora/server/api/status_report.hpp"
#include "velmora/server/api/update_route.hpp"

namespace velmora::server::api {

using json = nlohmann::json;
using admin::ModerationAction;

// Turns exceptions off with the third argument, so text that isn't JSON comes back as a discarded
// value, which becomes null here. An empty body ends the same way, so a route whose fields are all
// optional can hand the result to body_member and go on with its defaults.
json parse_body(std::string_view body) {
    auto value = json::parse(body, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}

// The result points into `body`, which must outlive it: keep the parsed body in a local and don't
// pass a temporary. Null means that the body is no object or lacks the key. A key present with the
// JSON value null still gives a non-null pointer, so callers check the type as well.
const json* body_member(const json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

// The refusal brings its own status, so a route passes on what the admin code decided instead of
// choosing a code itself.
http::HttpResponse refusal_response(const admin::Refusal& refusal) {
    return http::json_error_response(refusal.status, refusal.message);
}

// Takes either outcome of an admin call: a value goes out as JSON, an error through
// refusal_response.
http::HttpResponse answer_response(const admin::Answer& answer) {
    return answer ? http::json_response(*answer) : refusal_response(answer.error());
}

// Gives nothing for a body that isn't an object, a `line` that is missing or no string, a blank
// line, or one with a CR or LF in it. The caller answers 400 to all of these alike.
std::optional<std::string> command_line_from_body(std::string_view body) {
    const json parsed = parse_body(body);
    const auto* line = body_member(parsed, "line");
    if (!line || !line->is_string()) return std::nullopt;
    const auto& text = line->get_ref<const std::string&>();
    // Trimming only serves the blank test, with Unicode spaces counted as blank. A line break
    // anywhere refuses the text, even at its end, so one body carries one command: "say hi"
    // passes, "say hi\nstop" doesn't.
    if (core::trim_unicode_white_space(text).empty() ||
        text.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    // Copies the text as it was sent, outer spaces included; the reference points into `parsed`,
    // which ends with this function.
    return text;
}

namespace {

http::HttpResponse status_route(const RouteCall& call) {
    return http::json_response(status_json(*call.state));
}

http::HttpResponse metrics_route(const RouteCall& call) {
    // Without a usable `since` the position is 0, so a plain GET asks for the history from its
    // start.
    const auto since = parse_position(query_param(call.request.query, "since")).value_or(0);
    return http::json_response(json{{"samples", call.state->history_since(since)}});
}

// A client polls by sending the `next` of one answer as the `since` of the following request.
http::HttpResponse logs_route(const RouteCall& call) {
    const auto since = parse_position(query_param(call.request.query, "since")).value_or(0);
    LogRing::Page page;
    {
        // The ring's mutex is held just while the page is taken. `page` is declared outside the
        // block so that the JSON is built after the lock is released, and a large answer doesn't
        // hold up other users of the log.
        std::lock_guard lock(call.state->log_ring().mutex);
        page = call.state->log_ring().lines_since(since);
    }
    // Moving `lines` out leaves `next` untouched, so the order of the two members doesn't matter.
    return http::json_response(json{{"lines", std::move(page.lines)}, {"next", page.next}});
}

http::HttpResponse events(const RouteCall& call) {
    return events_route(call.state, call.request, call.services.stream);
}

// Checks go from cheap to costly: the body (400), then the phase (409), and only then a connection
// to the game. A connection is made for this one request and dropped when the function returns.
http::HttpResponse command_route(const RouteCall& call) {
    const auto line = command_line_from_body(call.request.body);
    if (!line)
        return http::json_error_response(400, R"(the body must be {"line": "<one command>"})");
    // The phase can change right after this test, so the failures of connecting and of the request
    // below still need their own answers.
    if (call.state->phase() != Phase::running)
        return http::json_error_response(409, "the game isn't running right now");
    auto connection = call.connector()(call.state->folder());
    // Two failures are told apart: the connector may return an error, whose text is passed on, or
    // succeed with an empty connection, which has no text of its own and gets "no connection".
    if (!connection || !*connection)
        return refusal_response(
            admin::no_answer(connection ? std::string("no connection") : connection.error()));
    // Leading slashes are dropped, so a command can be written as in the game's chat: for "/list"
    // `first` is 1 and the request is "console list". A line of slashes alone gives npos, which
    // substr would answer with an exception, hence the separate case.
    const auto first = line->find_first_not_of('/');
    const std::string command = first == std::string::npos ? "" : line->substr(first);
    auto reply = (*connection)->request("console " + command);
    if (!reply) return refusal_response(admin::no_answer(reply.error()));
    return http::json_response(*reply);
}

// The result is dereferenced unchecked, here and in the start and restart routes, so each path
// literal must be one that game_control_route knows. When a path is renamed, change it there, here
// and in the table together.
http::HttpResponse stop_route(const RouteCall& call) {
    return *game_control_route(*call.state, "/api/v1/stop");
}

http::HttpResponse start_route(const RouteCall& call) {
    return *game_control_route(*call.state, "/api/v1/start");
}

http::HttpResponse restart_route(const RouteCall& call) {
    return *game_control_route(*call.state, "/api/v1/restart");
}

http::HttpResponse update(const RouteCall& call) {
    return update_route(call.state, call.request);
}

http::HttpResponse prometheus_route(const RouteCall& call) {
    return prometheus_text(*call.state);
}

// Unlike mods_route this has no refusal branch: what players_json returns is sent as it is.
http::HttpResponse players_route(const RouteCall& call) {
    return http::json_response(admin::players_json(*call.state, call.connector()));
}

http::HttpResponse mods_route(const RouteCall& call) {
    return answer_response(admin::mods_json(*call.state, call.connector()));
}

// Each action gets its own instantiation, so all of them fit the table's handler signature and the
// action is fixed by the route, not by the client. The body goes on unparsed, because
// admin::moderate reads the fields that its action needs.
template <ModerationAction action>
http::HttpResponse moderation_route(const RouteCall& call) {
    return answer_response(
        admin::moderate(*call.state, call.connector(), action, call.request.body));
}

// The refusal has the same status and text as route_api_request gives for a method that a path
// lacks, so a caller can't tell this case from a missing table row.
http::HttpResponse panel_login_route(const RouteCall& call) {
    // Panel sessions never mint login links: through the panel this path has no POST.
    if (!call.services.panel_login) return http::json_error_response(405, "wrong method");
    return call.services.panel_login();
}

// Shared by the ten moderation rows, from kick to whitelist/remove, which answer in the same
// shape.
constexpr std::string_view moderation_answer =
    "`{\"changed\": bool, \"output\": [...]}`: whether the list (or who is online) changed, and "
    "the console's lines";

}  // namespace

// Each row holds the method, path, parameters, answer, summary and handler; the texts between path
// and handler play no part in routing. A path with several methods has one row for each, as
// `/api/v1/backups` has three. The array size must grow with the list: too many rows don't
// compile, but too few do and leave blank entries at the end.
const std::array<ApiRoute, 32> api_routes{{
    {"GET", "/api/v1/status", "",
     "`phase`, `version`, `pid`, `uptime_seconds`, `engine_pid`, `engine_uptime_seconds`, "
     "`crashes`, `last_crash`, `sample` (TPS, MSPT, players, RAM, CPU), `update`",
     "How the server does", status_route},
    {"GET", "/api/v1/metrics", "`?since=T` (seconds since 1970)",
     "`{\"samples\": [...]}`: one a second, the last 10 minutes",
     "The samples taken after T, for graphs", metrics_route},
    {"GET", "/api/v1/logs", "`?since=N`", "`{\"next\": N, \"lines\": [...]}`",
     "The log lines after the Nth (the last 2000 are kept)", logs_route},
    {"GET", "/api/v1/events",
     "`?since=N` (or `Last-Event-ID`), "
     "`?types=join,leave,kick,chat,chat_filtered,death,log,phase` (all by default)",
     "with `Accept: text/event-stream`, server-sent events as they happen (`id`, `event`: the "
     "type, `data`: JSON); otherwise `{\"next\": N, \"events\": [...]}`",
     "Log lines, the supervisor's phase, and the game's joins, leaves, kicks, chat, messages the "
     "chat filter refused (`chat_filtered`, without their text) and deaths (the last 2000 kept)",
     events},
    {"POST", "/api/v1/command", "`{\"line\": \"<one command>\"}`", "the lines the command logged",
     "Run a console command on the running game", command_route},
    {"POST", "/api/v1/stop", "", "`{\"ok\": true}`", "Stop the game and the supervisor",
     stop_route},
    {"POST", "/api/v1/start", "", "`{\"ok\": true}`",
     "Start the game while keeping the supervisor and API running", start_route},
    {"POST", "/api/v1/restart", "", "`{\"ok\": true}`", "Restart the game", restart_route},
    {"GET", "/api/v1/backups", "", "`{\"backups\": [{\"name\", \"bytes\"}]}`", "List the backups",
     backups_list_route},
    {"POST", "/api/v1/backups", "`{\"name\": \"...\"}` (optional)", "`{\"name\": \"<file>\"}`",
     "Back up now (a running game saves first and stays up)", backup_create_route},
    {"DELETE", "/api/v1/backups", "`?name=<file>` (the full name `backups` lists)",
     "`{\"name\": \"<file>\"}`", "Delete a backup", backup_delete_route},
    {"GET", "/api/v1/backups/download", "`?name=<file>`", "the zip", "Download a backup",
     backup_download_route},
    {"GET", "/api/v1/crash-reports", "",
     "`{\"reports\": [{\"name\", \"bytes\"}]}`, newest first (the `.txt` files in "
     "`crash-reports/`)",
     "List the game's crash reports", crash_reports_route},
    {"GET", "/api/v1/crash-reports/read", "`?name=<file>` (a name `crash-reports` lists)",
     "the report's text (`text/plain`)", "Read one crash report", crash_report_read_route},
    {"POST", "/api/v1/restore",
     "`{\"name\": \"<backup>\", \"dimension\": \"minecraft:the_nether\"}` (`dimension` optional)",
     "`{\"name\": \"<backup>\", \"dimension\": \"<id>\" or null}`",
     "Restart the game with that backup's world, or only one dimension of it (what it replaces "
     "is kept in backups/)",
     restore_route},
    {"POST", "/api/v1/update", "`{\"tag\": \"...\", \"timeout\": seconds}` (both optional)",
     "`{\"ok\": true}`; `status` says how it went (`update`)",
     "Restart on that installed release, or download the newest first; goes back if the game "
     "isn't up within the timeout",
     update},
    {"GET", "/api/v1/metrics/prometheus", "",
     "the latest sample as Prometheus text: `velmora_up`, `velmora_tps`, `velmora_mspt{stat}`, "
     "`velmora_players_online`, `velmora_memory_rss_bytes`, `velmora_loaded_chunks{dimension}` "
     "and `velmora_entities{dimension}` (players and block entities apart)...",
     "Metrics for a monitoring tool to scrape", prometheus_route},
    {"GET", "/api/v1/players", "",
     "`online` (name, uuid, address, ping_ms, dimension, position, op_level), `max_players`, "
     "`ops`, `whitelist` (`enabled`, `players`), `bans`, `ip_bans` (with reason, source, "
     "created, expires)",
     "Who is online, and vanilla's lists", players_route},
    {"GET", "/api/v1/mods", "",
     "`mods` (id, version) from the running engine's LoadedMods inventory; `provenance` contains "
     "`engine` (found, target, base, velmora, hooks) and `native` (id, version, sha256) from the "
     "configured program's native-mods.json. 409 when the runtime inventory is unavailable",
     "The packages loaded by the running server, with build provenance separate", mods_route},
    {"POST", "/api/v1/players/kick", "`{\"name\", \"reason\"}` (reason optional)",
     moderation_answer, "Kick an online player", moderation_route<ModerationAction::kick>},
    {"POST", "/api/v1/players/ban", "`{\"name\", \"reason\"}` (reason optional)", moderation_answer,
     "Ban a player (kicked if online)", moderation_route<ModerationAction::ban>},
    {"POST", "/api/v1/players/pardon", "`{\"name\"}`", moderation_answer, "Lift a player's ban",
     moderation_route<ModerationAction::pardon>},
    {"POST", "/api/v1/players/ban-ip",
     "`{\"ip\", \"reason\"}`, or `{\"name\"}` of an online player", moderation_answer,
     "Ban an address (its players are kicked)", moderation_route<ModerationAction::ban_ip>},
    {"POST", "/api/v1/players/pardon-ip", "`{\"ip\"}`", moderation_answer, "Lift an address's ban",
     moderation_route<ModerationAction::pardon_ip>},
    {"POST", "/api/v1/players/op", "`{\"name\"}`", moderation_answer,
     "Make a player an operator (op-permission-level)", moderation_route<ModerationAction::op>},
    {"POST", "/api/v1/players/deop", "`{\"name\"}`", moderation_answer,
     "Make a player no longer an operator", moderation_route<ModerationAction::deop>},
    {"POST", "/api/v1/whitelist", "`{\"enabled\": bool}`", moderation_answer,
     "Turn the whitelist on or off", moderation_route<ModerationAction::whitelist_switch>},
    {"POST", "/api/v1/whitelist/add", "`{\"name\"}`", moderation_answer, "Whitelist a player",
     moderation_route<ModerationAction::whitelist_add>},
    {"POST", "/api/v1/whitelist/remove", "`{\"name\"}`", moderation_answer,
     "Take a player off the whitelist (kicked if enforce-whitelist)",
     moderation_route<ModerationAction::whitelist_remove>},
    {"GET", "/api/v1/config", "",
     "`{\"config\": {...}}`: server.toml's settings by section (secrets hidden)", "The settings",
     config_get_route},
    {"PATCH", "/api/v1/config", "`{\"changes\": {\"world.difficulty\": \"hard\", ...}}`",
     "`saved`, `applied` (taken by the running game at once), `restart` (from the next start), "
     "`running`",
     "Change settings as `config set` does; not `engine.*`, `panel.*`, `api.*`, nor RCON, query "
     "or management keys",
     config_patch_route},
    {"POST", "/api/v1/panel/login", "", "`{\"url\": \"...\"}`",
     "A one-time login link for the web panel (with the token only, not from the panel)",
     panel_login_route},
}};

// Walks the table and runs the first row whose path and method both match. Paths are compared
// whole, so a trailing slash or a longer path is unknown, and the method's case counts too.
http::HttpResponse route_api_request(const std::shared_ptr<ServerState>& state,
                                     const http::HttpRequest& request,
                                     const RouteServices& services) {
    // Remembers that some row had this path, which separates 405 from 404 after the loop. PUT on
    // `/api/v1/backups` passes three rows with that path, none with its method, and gets 405; an
    // unknown path gets 404.
    bool known_path = false;
    for (const auto& route : api_routes) {
        if (route.path != request.path) continue;
        known_path = true;
        if (route.method == request.method)
            return route.handler(RouteCall{state, request, services});
    }
    if (known_path) return http::json_error_response(405, "wrong method");
    return http::json_error_response(404, "no such endpoint");
}

}  // namespace velmora::server::api
