// Reading a scenario file; unknown fields are refused so a typo in a test shows at once.
#include "scenario.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmora::test_engine {
namespace {

template <class T>
void take(const nlohmann::json& doc, const char* name, T& into) {
    if (const auto found = doc.find(name); found != doc.end()) into = found->get<T>();
}

void take_path(const nlohmann::json& doc, const char* name, std::filesystem::path& into) {
    if (const auto found = doc.find(name); found != doc.end()) into = found->get<std::string>();
}

void take_optional_json(const nlohmann::json& doc, const char* name,
                        std::optional<nlohmann::json>& into) {
    if (const auto found = doc.find(name); found != doc.end()) into = *found;
}

}  // namespace

std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& file) {
    Scenario scenario;
    if (file.empty()) return scenario;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(file.string() + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected(file.string() + ": not a JSON object");
    static const std::set<std::string> known{"record",
                                             "request_log",
                                             "help_exit",
                                             "help_stderr",
                                             "endpoint",
                                             "endpoint_delay_ms",
                                             "token",
                                             "auth",
                                             "status",
                                             "status_mode",
                                             "status_delay_ms",
                                             "console_delay_ms",
                                             "console_edits",
                                             "events",
                                             "mods",
                                             "stdout_lines",
                                             "stderr_lines",
                                             "invalid_utf8",
                                             "huge_line_bytes",
                                             "flood_lines",
                                             "flood_line_bytes",
                                             "flood_report",
                                             "done_after_ms",
                                             "on_stop",
                                             "on_end_of_input",
                                             "help_wait_for_file",
                                             "helper_pid_file",
                                             "stop_exit",
                                             "exit_after_ms",
                                             "exit_code",
                                             "busy_threads",
                                             "game_port",
                                             "game_port_file",
                                             "game_secret_file",
                                             "game_status",
                                             "game_status_mode",
                                             "game_login",
                                             "game_refuse_reason",
                                             "game_compression",
                                             "game_packet_log",
                                             "game_backlog",
                                             "capture",
                                             "console_captures"};
    for (const auto& [key, value] : doc.items()) {
        if (!known.contains(key) && !tool_fields().contains(key))
            return std::unexpected(file.string() + ": unknown field " + key);
    }
    try {
        take_path(doc, "record", scenario.record);
        take_path(doc, "request_log", scenario.request_log);
        take(doc, "help_exit", scenario.help_exit);
        take(doc, "help_stderr", scenario.help_stderr);
        take(doc, "endpoint", scenario.endpoint);
        take(doc, "endpoint_delay_ms", scenario.endpoint_delay_ms);
        take(doc, "token", scenario.token);
        take(doc, "auth", scenario.auth);
        take_optional_json(doc, "status", scenario.status);
        take(doc, "status_mode", scenario.status_mode);
        take(doc, "status_delay_ms", scenario.status_delay_ms);
        take(doc, "console_delay_ms", scenario.console_delay_ms);
        take(doc, "console_edits", scenario.console_edits);
        take(doc, "console_captures", scenario.console_captures);
        take_optional_json(doc, "events", scenario.events);
        take_optional_json(doc, "mods", scenario.mods);
        take(doc, "stdout_lines", scenario.stdout_lines);
        take(doc, "stderr_lines", scenario.stderr_lines);
        take(doc, "invalid_utf8", scenario.invalid_utf8);
        take(doc, "huge_line_bytes", scenario.huge_line_bytes);
        take(doc, "flood_lines", scenario.flood_lines);
        take(doc, "flood_line_bytes", scenario.flood_line_bytes);
        take_path(doc, "flood_report", scenario.flood_report);
        if (const auto done = doc.find("done_after_ms"); done != doc.end()) {
            scenario.done_after_ms =
                done->is_null() ? std::nullopt : std::optional(done->get<std::uint32_t>());
        }
        take(doc, "on_stop", scenario.on_stop);
        take(doc, "on_end_of_input", scenario.on_end_of_input);
        take_path(doc, "helper_pid_file", scenario.helper_pid_file);
        take_path(doc, "help_wait_for_file", scenario.help_wait_for_file);
        take(doc, "stop_exit", scenario.stop_exit);
        if (const auto after = doc.find("exit_after_ms"); after != doc.end() && !after->is_null()) {
            scenario.exit_after_ms = after->get<std::uint32_t>();
        }
        take(doc, "exit_code", scenario.exit_code);
        take(doc, "busy_threads", scenario.busy_threads);
        if (const auto port = doc.find("game_port"); port != doc.end() && port->is_string()) {
            // "server.properties": the port the server wrote for the game, as the real engine
            // takes it from its working folder.
            if (port->get<std::string>() != "server.properties")
                throw std::runtime_error("game_port: a number or \"server.properties\"");
            scenario.game_port_from_properties = true;
        } else if (port != doc.end() && !port->is_null()) {
            scenario.game_port = port->get<std::uint16_t>();
        }
        take_path(doc, "game_port_file", scenario.game_port_file);
        take_path(doc, "game_secret_file", scenario.game_secret_file);
        take(doc, "game_status", scenario.game_status);
        take(doc, "game_status_mode", scenario.game_status_mode);
        take(doc, "game_login", scenario.game_login);
        take(doc, "game_refuse_reason", scenario.game_refuse_reason);
        take(doc, "game_compression", scenario.game_compression);
        take_path(doc, "game_packet_log", scenario.game_packet_log);
        take(doc, "game_backlog", scenario.game_backlog);
        take_optional_json(doc, "capture", scenario.capture);
        load_tool_fields(doc, scenario.tool);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(file.string() + ": " + e.what());
    }
    return scenario;
}

}  // namespace velmora::test_engine
