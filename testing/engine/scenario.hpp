// What the test engine is told to do: read once at start from the JSON file named by
// VELMORA_TEST_ENGINE_SCENARIO. Every field is optional; the defaults make a well-behaved
// game that starts, reports "Done (", serves its status and stops cleanly.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_requests.hpp"

namespace velmora::test_engine {

struct Scenario {
    // Where to write {"argv", "env", "cwd", "pid"} at start; nothing when empty.
    std::filesystem::path record;
    // Every request line the control endpoint receives, one per line, appended.
    std::filesystem::path request_log;

    int help_exit = 0;
    std::string help_stderr;

    // "ok", or a broken endpoint file: "port_70000", "negative_port", "fraction",
    // "numeric_token", "not_json", "none".
    std::string endpoint = "ok";
    std::uint32_t endpoint_delay_ms = 0;
    std::string token;  // a fresh random one when empty

    // "ok" (the token is checked), "refused", "ok_string", "array", "not_json", "close",
    // "silent" (never answers).
    std::string auth = "ok";

    // The "server-status" reply; the default names the pid, 20 TPS and no players.
    std::optional<nlohmann::json> status;
    // "answer", "silent" (never answers), "close", "not_json".
    std::string status_mode = "answer";
    std::uint32_t status_delay_ms = 0;

    // How long a "console X" request takes, by X.
    std::map<std::string, std::uint32_t> console_delay_ms;
    // Files a "console X" request writes in the working folder, by X: name to content, the
    // way the game saves its lists after a command.
    std::map<std::string, std::map<std::string, std::string>> console_edits;
    // Performance captures a "console X" request writes into reports/, by X (capture steps as
    // for `capture`), the way the game answers velmora-report.
    std::map<std::string, nlohmann::json> console_captures;
    std::optional<nlohmann::json> events;
    std::optional<nlohmann::json> mods;

    // Output at start, before "Done (".
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    bool invalid_utf8 = false;
    std::uint64_t huge_line_bytes = 0;
    // A flood of lines for the readers' benchmark, and where to write how long writes blocked.
    std::uint64_t flood_lines = 0;
    std::uint32_t flood_line_bytes = 100;
    std::filesystem::path flood_report;

    // Milliseconds before "Done ("; none: never.
    std::optional<std::uint32_t> done_after_ms = 0;

    // What "stop" on standard input does: "exit" with stop_exit, "ignore", "crash".
    std::string on_stop = "exit";
    // What the end of standard input does: "exit" with stop_exit, or "stay" (runs on, as the
    // real game does).
    std::string on_end_of_input = "exit";
    // `--help` waits until this file exists (a start-up check that takes a while).
    std::filesystem::path help_wait_for_file;
    // Starts a helper process in the engine's process group and writes its pid here.
    std::filesystem::path helper_pid_file;
    int stop_exit = 0;
    // Ends by itself after this long, with exit_code (a crash the supervisor did not ask for).
    std::optional<std::uint32_t> exit_after_ms;
    int exit_code = 1;

    // Threads that spin, so CPU use shows.
    std::uint32_t busy_threads = 0;
    // A performance capture written into reports/ at start, before "Done (" (capture_writer.hpp).
    std::optional<nlohmann::json> capture;

    // The game port on 127.0.0.1; none: no game side. 0 takes a free port.
    std::optional<std::uint16_t> game_port;
    bool game_port_from_properties = false;  // "server.properties": read when the game side starts
    // Where the bound game port is written, as decimal text.
    std::filesystem::path game_port_file;
    // The forwarding secret's file; relative paths are taken from the working folder.
    std::filesystem::path game_secret_file = "forwarding.secret";
    // The status JSON the game answers with; the default names 26.3 and protocol 777.
    std::string game_status;
    // "answer", "silent" (never answers), "close".
    std::string game_status_mode = "answer";
    // "accept", "refuse" (login Disconnect with game_refuse_reason), "silent", "drop" (closes
    // after the login start), "encrypt" (asks for encryption), "shutdown_kick" (joins, then is
    // kicked with server_shutdown), "kick" (joins, then is kicked), "drop_after_join" (closes
    // right after the play login).
    std::string game_login = "accept";
    std::string game_refuse_reason = R"({"text":"You are not white-listed on this server!"})";
    // Compression threshold sent before the forwarding query; negative: none.
    std::int32_t game_compression = -1;
    // JSON lines: every serverbound packet, and each forwarding answer as checked.
    std::filesystem::path game_packet_log;
    // Connections the game port queues before accepting them; a storm of logins needs more.
    int game_backlog = 64;

    // What velmora-ctl is answered.
    ToolScenario tool;
};

// The scenario of the file, or the default one for an empty path.
[[nodiscard]] std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& file);

}  // namespace velmora::test_engine
