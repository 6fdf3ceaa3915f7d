// The status and players reports.
#include "status_commands.hpp"

#include <cctype>
#include <ostream>

#include <fmt/format.h>

#include "api_client.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/admin/players_listing.hpp"
#include "velmora/server/http/http_exchange.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;

// The member `key` of an object, or null when either is missing.
const json& member(const json& value, std::string_view key) {
    // Static, so the reference returned for a missing member stays valid. Lookups can therefore be
    // chained without tests: member(member(status, "sample"), "game") is null when either level is
    // absent. A found member is a reference into value, which must outlive it.
    static const json null_value;
    if (!value.is_object()) return null_value;
    const auto found = value.find(key);
    return found == value.end() ? null_value : *found;
}

std::optional<std::string> text_of(const json& value) {
    // A wrong type counts as missing, so the callers need one fallback for both.
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::int64_t> whole_of(const json& value) {
    // Asked first because is_number_integer is true for unsigned values as well, and reading a
    // large one as signed would turn it negative. Values above INT64_MAX are cut to it. A number
    // with a fraction part, even 5.0, gives nothing.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

double number_or_zero(const json& value) {
    // The test is needed because get<double> throws on null or text.
    return value.is_number() ? value.get<double>() : 0.0;
}

// Phase, uptime and crashes on one line. With the phase "running", 3720 seconds and one crash it
// reads "Running, up 1 h 02 min, 1 crash (last: ...)". Parts without a usable value are left out.
std::string first_line(const json& status) {
    const auto phase_text = text_of(member(status, "phase"));
    // The "?" covers a missing phase. An empty one is still possible, hence the test before the
    // first letter is changed.
    std::string line = phase_text.value_or("?");
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    // The uptime of the engine is preferred; the general one is used when it is missing or not a
    // whole number.
    auto uptime = whole_of(member(status, "engine_uptime_seconds"));
    if (!uptime) uptime = whole_of(member(status, "uptime_seconds"));
    // A negative uptime is dropped, since the cast to unsigned would make it enormous.
    if (uptime && *uptime >= 0)
        line += ", up " + duration_text(static_cast<std::uint64_t>(*uptime));
    const auto crashes = whole_of(member(status, "crashes"));
    if (crashes && *crashes != 0) {
        line += fmt::format(", {} crash{} (last: {})", *crashes, *crashes == 1 ? "" : "es",
                            text_of(member(status, "last_crash")).value_or("?"));
    }
    return line + '\n';
}

std::string game_lines(const json& game) {
    const auto& tps = member(game, "tps");
    // A numeric TPS is the sign that there is a game to describe. Without it the player and chunk
    // line is left out too, so a null game adds nothing to the report.
    if (!tps.is_number()) return {};
    const auto& mspt = member(game, "mspt");
    // Missing MSPT values print as 0.0. Comparing with true holds for the JSON boolean alone, so a
    // missing "paused" reads as not paused.
    std::string text =
        fmt::format("TPS {:.1f}, MSPT {:.1f} ms average, {:.1f} ms P95{}\n", tps.get<double>(),
                    number_or_zero(member(mspt, "average")), number_or_zero(member(mspt, "p95")),
                    member(game, "paused") == true ? " (paused: nobody online)" : "");
    // Collected first because the count is printed ahead of the names. A player without a text
    // name is left out of both.
    std::vector<std::string> names;
    const auto& players = member(game, "players");
    if (players.is_array()) {
        for (const auto& player : players) {
            if (auto name = text_of(member(player, "name"))) names.push_back(std::move(*name));
        }
    }
    text +=
        fmt::format("{} of {} players{}{}, {} chunks loaded\n", names.size(),
                    whole_of(member(game, "max_players")).value_or(0), names.empty() ? "" : ": ",
                    fmt::join(names, ", "), whole_of(member(game, "chunks")).value_or(0));
    return text;
}

// Memory and CPU are independent: either is shown without the other, and with neither there is no
// line. The memory is in decimal gigabytes, so 2147483648 bytes print as 2.15 GB.
std::string resources_line(const json& sample) {
    if (!sample.is_object()) return {};
    std::vector<std::string> parts;
    if (const auto& rss = member(sample, "rss_bytes"); rss.is_number())
        parts.push_back(fmt::format("RAM {:.2f} GB", rss.get<double>() / 1e9));
    if (const auto& cpu = member(sample, "cpu_percent"); cpu.is_number())
        parts.push_back(fmt::format("CPU {:.0f} % of a core", cpu.get<double>()));
    if (parts.empty()) return {};
    return fmt::format("{}\n", fmt::join(parts, ", "));
}

std::string update_line(const json& update) {
    if (!update.is_object()) return {};
    // An update in progress wins over one on offer, so the advice to install isn't shown while one
    // is running.
    if (const auto busy = text_of(member(update, "busy"))) return "Updating: " + *busy + '\n';
    if (const auto available = text_of(member(update, "available"))) {
        return fmt::format(
            "Velmora {} is out (this server runs {}): `velmora-server update` installs it\n",
            *available, text_of(member(update, "installed")).value_or("?"));
    }
    return {};
}

// Entries of the array under `key`, each written by `entry`, joined by ", "; "none" for a
// missing, mistyped or empty array.
template <class Entry>
std::string list_text(const json& document, std::string_view key, Entry entry) {
    const auto& list = member(document, key);
    if (!list.is_array() || list.empty()) return "none";
    std::string text;
    for (const auto& item : list) {
        // Written before an item, not after it, so the list doesn't end in a comma.
        if (!text.empty()) text += ", ";
        text += entry(item);
    }
    return text;
}

// Passes the value on without a type test, so a number and the null of a missing member take the
// same way into the text.
std::string json_or_null(const json& value) {
    return http::json_text(value);
}

// Brings its own leading space and brackets, so an entry without a reason ends right after the
// name.
std::string reason_part(const json& entry) {
    const auto reason = text_of(member(entry, "reason"));
    return reason ? " (" + *reason + ")" : std::string();
}

}  // namespace

// Shows at most two units and cuts off the rest: 59 is "59 s", 3599 is "59 min", 3600 is "1 h 00
// min" and 90061 is "1 d 1 h".
std::string duration_text(std::uint64_t s) {
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return fmt::format("{} min", s / 60);
    if (s < 86400) return fmt::format("{} h {:02} min", s / 3600, (s / 60) % 60);
    return fmt::format("{} d {} h", s / 86400, (s / 3600) % 24);
}

// Joins sections that are each either empty or end in their own newline, so a missing one leaves
// no blank line. A status that holds nothing but the phase gives that one line.
std::string status_report(const json& status) {
    const auto& sample = member(status, "sample");
    return first_line(status) + game_lines(member(sample, "game")) + resources_line(sample) +
           update_line(member(status, "update"));
}

std::string players_report(const json& players) {
    std::string text;
    // A whole number here is taken as the sign of a running game; without it the online list isn't
    // looked at.
    const auto max_players = whole_of(member(players, "max_players"));
    if (max_players) {
        const auto& online = member(players, "online");
        // The array test matters for the count, since size() is 1 for a JSON string or number.
        text += fmt::format("Online ({}/{}): {}\n", online.is_array() ? online.size() : 0,
                            *max_players, list_text(players, "online", [](const json& entry) {
                                const auto name = text_of(member(entry, "name")).value_or("");
                                const auto ping = json_or_null(member(entry, "ping_ms"));
                                const auto& level = member(entry, "op_level");
                                const auto whole = whole_of(level);
                                // The level is named for operators above 0 alone: "NAME (op 4, 35
                                // ms)" against "NAME (35 ms)".
                                if (whole && *whole > 0)
                                    return fmt::format("{} (op {}, {} ms)", name, *whole, ping);
                                return fmt::format("{} ({} ms)", name, ping);
                            }));
    } else {
        text += "Online: the game isn't running\n";
    }
    text += "Operators: " +
            list_text(players, "ops",
                      [](const json& entry) {
                          return fmt::format("{} ({})", text_of(member(entry, "name")).value_or(""),
                                             json_or_null(member(entry, "level")));
                      }) +
            '\n';
    const auto& whitelist = member(players, "whitelist");
    // The list sits one level deeper, inside the whitelist object. When that object is missing the
    // line reads "off" and "none".
    text += fmt::format("Whitelist ({}): {}\n", member(whitelist, "enabled") == true ? "on" : "off",
                        list_text(whitelist, "players", [](const json& entry) {
                            return text_of(member(entry, "name")).value_or("");
                        }));
    text += "Banned: " +
            list_text(players, "bans",
                      [](const json& entry) {
                          return text_of(member(entry, "name")).value_or("") + reason_part(entry);
                      }) +
            '\n';
    text += "Banned addresses: " +
            list_text(players, "ip_bans",
                      [](const json& entry) {
                          return text_of(member(entry, "ip")).value_or("") + reason_part(entry);
                      }) +
            '\n';
    return text;
}

// Tells three outcomes apart: a failure to open the client or to ask is returned as an error, no
// client means the server is stopped, and a reply is printed.
std::expected<void, core::Error> cli_status(const std::filesystem::path& dir, bool as_json,
                                            std::ostream& out) {
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir));
    if (!client) {
        // A stopped server is an answer, not a failure. The JSON form has the same "phase" member
        // the report reads, so a reader of the output can test one field in both cases.
        out << (as_json ? "{\"phase\":\"stopped\"}\n" : "Stopped.\n");
        return {};
    }
    VELMORA_TRY_ASSIGN(const auto status,
                       client->request("GET", "/api/v1/status", std::nullopt, api_reply_timeout));
    out << (as_json ? http::json_text(status) + '\n' : status_report(status));
    return {};
}

std::expected<void, core::Error> cli_players(const std::filesystem::path& dir, bool as_json,
                                             std::ostream& out) {
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir));
    // Declared outside the branches so that the reply and the listing from the files go through
    // the same output code below.
    json players;
    if (client) {
        VELMORA_TRY_ASSIGN(
            players, client->request("GET", "/api/v1/players", std::nullopt, api_reply_timeout));
    } else {
        // What GET /api/v1/players answers with no game to ask, from the folder's files.
        players = admin::players_listing(dir, nullptr);
    }
    out << (as_json ? http::json_text(players) + '\n' : players_report(players));
    return {};
}

}  // namespace velmora::server::cli
