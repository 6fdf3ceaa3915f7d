// The status object of the control API and its Prometheus text.
#include "velmora/server/api/status_report.hpp"

#include <fmt/format.h>

#include "velmora/core/build_tag.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/api/prometheus_number.hpp"

namespace velmora::server::api {
namespace {

// Builds the server's status in two shapes: a JSON object made under the state's locks, and
// Prometheus text made from a copied status record. Missing data differs between them: the JSON
// keeps the member with null, while the text leaves out the whole metric. Both take their uptimes
// from here, in whole seconds rounded down (1.9 s is 1), and a start that isn't in the past gives
// 0, since a negative count would turn into a huge unsigned number.
std::uint64_t whole_seconds_since(platform::Clock& clock, platform::Clock::time_point then) {
    const auto now = clock.now();
    if (now <= then) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Looks up `key` in `value` when it is an object; null otherwise.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
    // Static because the function returns a reference: a missing member must refer to something
    // that outlives the call. It also lets lookups be chained, as a null passed back in gives null
    // again.
    static const nlohmann::json null;
    if (!value.is_object()) return null;
    const auto found = value.find(key);
    return found == value.end() ? null : *found;
}

// A quote or line break left as it is would end the label or the line early, and the backslash is
// escaped so that the other two escapes stay unambiguous: a"b becomes a\"b.
std::string label_value(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

// Collects the text in call order. A metric's `header` has to come right before its `series`
// calls, because nothing here sorts or groups the lines.
class Exposition {
  public:
    void header(std::string_view name, std::string_view help) {
        text_ += fmt::format("# HELP velmora_{} {}\n# TYPE velmora_{} gauge\n", name, help, name);
    }
    // `labels` is either empty or the complete block with its braces, already escaped by the
    // caller.
    void series(std::string_view name, std::string_view labels, double value) {
        text_ += fmt::format("velmora_{}{} {}\n", name, labels, prometheus_number(value));
    }
    // One metric of one plain number, written only when `value` is a number.
    void number(std::string_view name, std::string_view help, const nlohmann::json& value) {
        if (!value.is_number()) return;
        header(name, help);
        series(name, "", value.get<double>());
    }
    // Moves the text out, so this is the last call on the object.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// Writes one metric with a line for each dimension, taking `key` from each element of `levels`. An
// element without a text dimension or a numeric value is skipped, and the others still appear.
void per_dimension(Exposition& out, std::string_view name, std::string_view help,
                   const nlohmann::json& levels, std::string_view key) {
    if (!levels.is_array()) return;
    // Gathered first, so that a header is written only when at least one line follows it.
    std::vector<std::pair<std::string, double>> lines;
    for (const auto& level : levels) {
        const auto& dimension = member(level, "dimension");
        const auto& value = member(level, key);
        if (!dimension.is_string() || !value.is_number()) continue;
        lines.emplace_back(fmt::format("{{dimension=\"{}\"}}",
                                       label_value(dimension.get_ref<const std::string&>())),
                           value.get<double>());
    }
    if (lines.empty()) return;
    out.header(name, help);
    for (const auto& [labels, value] : lines) out.series(name, labels, value);
}

}  // namespace

std::string_view build_tag() {
    return core::build_tag;
}

nlohmann::json status_json(ServerState& state) {
    auto& clock = state.clock();
    nlohmann::json out = nlohmann::json::object();
    // Both locks for the whole build, status first, so every member tells the same moment.
    state.update_status([&](const StatusRecord& status) {
        out["phase"] = phase_name(status.phase);
        out["version"] = build_tag();
        out["pid"] = platform::process_id();
        out["uptime_seconds"] = whole_seconds_since(clock, state.started());
        out["engine_pid"] =
            status.engine_pid ? nlohmann::json(*status.engine_pid) : nlohmann::json(nullptr);
        out["engine_uptime_seconds"] =
            status.engine_started
                ? nlohmann::json(whole_seconds_since(clock, *status.engine_started))
                : nlohmann::json(nullptr);
        out["crashes"] = status.crashes;
        out["last_crash"] = optional_text(status.last_crash);
        out["sample"] = status.sample;
        // This leaves only the callback; `out` is still returned below, with "update" as null.
        if (!state.release()) {
            out["update"] = nullptr;
            return;
        }
        // Taken inside the status callback, so the order is status, then update status. Code that
        // nests them the other way round could deadlock with this.
        state.change_update_status([&](const UpdateStatus& update) {
            // Each inner pair starts with a string, which makes nlohmann::json build an object
            // here and not an array of arrays.
            out["update"] = {
                {"installed", optional_text(state.release()->current_version())},
                {"previous", optional_text(state.release()->previous_version())},
                {"available", optional_text(update.available)},
                {"busy", optional_text(update.busy)},
                {"last", optional_text(update.last_text)},
                {"ok", update.last_ok},
                {"finished", update.finished},
            };
        });
    });
    return out;
}

// Takes plain values and no ServerState, so it needs no lock. `sample` may be null or lack
// members: each lookup then gives null and its metric is left out, while "up", the uptime and the
// crash count are written regardless.
std::string prometheus_exposition(Phase phase, std::uint32_t crashes, std::uint64_t uptime_seconds,
                                  const nlohmann::json& sample) {
    const auto& game = member(sample, "game");
    Exposition out;
    out.header("up", "1 while the game runs and answers");
    // A running phase alone isn't enough: without a "game" member in the sample this is 0.
    out.series("up", "", phase == Phase::running && !game.is_null() ? 1 : 0);
    out.header("supervisor_uptime_seconds", "Seconds since velmora-server started");
    out.series("supervisor_uptime_seconds", "", static_cast<double>(uptime_seconds));
    out.header("crashes", "Game crashes since velmora-server started");
    out.series("crashes", "", crashes);
    out.number("tps", "Ticks per second over the last 5 seconds", member(game, "tps"));
    out.number("tps_target", "The tick rate the game aims for (/tick rate)",
               member(game, "target_tps"));

    const auto& mspt = member(game, "mspt");
    static constexpr std::string_view stats[] = {"average", "p50", "p95", "p99"};
    bool any = false;
    // Looks ahead for one numeric statistic, so the header isn't written alone. With only p50
    // present, the metric has the single line stat="p50".
    for (const auto stat : stats) any = any || member(mspt, stat).is_number();
    if (any) {
        out.header("mspt",
                   "Milliseconds per tick: the average and the percentiles /tick query reports");
        for (const auto stat : stats)
            if (const auto& v = member(mspt, stat); v.is_number())
                out.series("mspt", fmt::format("{{stat=\"{}\"}}", stat), v.get<double>());
    }

    // The count is the length of the player list; an empty list is written as 0, a missing one not
    // at all.
    if (const auto& players = member(game, "players"); players.is_array()) {
        out.header("players_online", "Players online");
        out.series("players_online", "", static_cast<double>(players.size()));
    }
    out.number("players_max", "max-players", member(game, "max_players"));
    out.number("chunks_loaded", "Chunks loaded", member(game, "chunks"));
    per_dimension(out, "loaded_chunks", "Chunks loaded, by dimension", member(game, "levels"),
                  "chunks");
    per_dimension(out, "entities", "Entities (players and block entities apart), by dimension",
                  member(game, "levels"), "entities");
    out.number("memory_rss_bytes", "The game process's resident memory",
               member(sample, "rss_bytes"));
    out.number("cpu_percent", "The game process's CPU use (100 = one core)",
               member(sample, "cpu_percent"));
    return out.take();
}

http::HttpResponse prometheus_text(const ServerState& state) {
    // One copy, so the phase, the crash count and the sample belong together.
    const StatusRecord status = state.status();
    http::HttpResponse response;
    response.content_type = "text/plain; version=0.0.4";
    response.body =
        prometheus_exposition(status.phase, status.crashes,
                              whole_seconds_since(state.clock(), state.started()), status.sample);
    return response;
}

}  // namespace velmora::server::api
