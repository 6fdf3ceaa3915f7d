// start, stop, restart, panel, cmd and kick over the control API of the folder's server.
#include "server_commands.hpp"

#include <cstdint>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server_launch/settings.hpp"
#include "wait_until_running.hpp"

namespace velmora::server::cli {
namespace {

// Drives the folder's server through HTTP-style requests to its control API, and falls back to
// spawning this same program with `run` when there is no API client to open. Starting, stopping
// and restarting send a request or spawn a process, then poll until the status, the process or the
// instance lock shows the outcome. The console and kick commands check their words first, open the
// running server, wait for the game, send one request and print the output lines of the reply.
// Failures travel up as error values, so a step that fails skips the ones after it.
constexpr auto start_poll = std::chrono::milliseconds(500);
// Counted from the spawn of the background server. With a poll each 500 ms this allows roughly 600
// looks.
constexpr auto start_limit = std::chrono::seconds(300);
constexpr auto stop_poll = std::chrono::milliseconds(200);
constexpr auto stop_limit = std::chrono::seconds(180);

// A reply that is not an object, or has no text under "phase", gives an empty string. That matches
// no phase, so callers treat it as "not there yet" rather than as a failure.
std::string phase_of(const nlohmann::json& status) {
    const auto phase = status.is_object() ? status.find("phase") : status.end();
    return phase != status.end() && phase->is_string() ? phase->get<std::string>() : std::string();
}

// False for a malformed status as well, so a start is refused unless the server plainly says
// "stopped".
bool phase_is_stopped(const nlohmann::json& status) {
    const auto phase = status.is_object() ? status.find("phase") : status.end();
    return phase != status.end() && phase->is_string() && *phase == "stopped";
}

// Rebuilds one line from words the shell has split: "say", "hi", "all" becomes "say hi all".
// Spaces inside a quoted word are kept as they are.
std::string join(std::span<const std::string> words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Each element of the reply's "output" on a line of its own; a non-text one as an empty line.
void print_output(const nlohmann::json& reply, std::ostream& out) {
    const auto output = reply.is_object() ? reply.find("output") : reply.end();
    if (output == reply.end() || !output->is_array()) return;
    for (const auto& line : *output)
        out << (line.is_string() ? line.get_ref<const std::string&>() : std::string()) << '\n';
}

// For a supervisor that is up while its game is stopped. The phase is read first, so a start
// request is not sent to a game in any other phase.
std::expected<void, core::Error> resume_game(const ApiClient& client,
                                             const std::filesystem::path& dir, std::ostream& out,
                                             platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(const auto status,
                       client.request("GET", "/api/v1/status", std::nullopt, api_reply_timeout));
    if (!phase_is_stopped(status)) {
        return std::unexpected(
            core::Error(fmt::format("a server is already running in {}", dir.string())));
    }
    VELMORA_TRY(client.request("POST", "/api/v1/start", std::nullopt, api_reply_timeout));
    // No earlier engine pid is given, because the game was stopped and there is no old process to
    // tell apart from the new one.
    VELMORA_TRY(wait_until_running(client, std::nullopt, out, clock));
    out << "The server is running.\n";
    return {};
}

std::expected<void, core::Error> start_in_background(const std::filesystem::path& dir,
                                                     std::ostream& out, platform::Clock& clock) {
    // The loaded settings are dropped; the call is here so that settings that don't load are
    // reported directly, before any file is touched or process spawned.
    VELMORA_TRY(server_launch::Settings::load(dir));
    const auto api_file = dir / ".velmora" / "api.json";
    std::error_code ec;
    // A file left by an earlier server would pass the existence test in the loop below before the
    // new server had written its own. A file that isn't there is no error here.
    std::filesystem::remove(api_file, ec);
    const auto logs = dir / "logs";
    // This call sets the error code afresh, so the test below sees the outcome of creating the
    // folder and not that of the removal above.
    std::filesystem::create_directories(logs, ec);
    if (ec) return std::unexpected(core::Error(ec));
    const auto log = logs / "supervisor.log";
    // Creating the log here gives a new file owner-only permissions before the server writes to
    // it. A log that already exists is accepted, and its permissions are left alone.
    if (auto made = platform::File::create_exclusive(log, platform::owner_only_permissions);
        !made && made.error() != std::errc::file_exists)
        return std::unexpected(core::file_error(log, made.error()));

    VELMORA_TRY_ASSIGN(const auto program, platform::executable_path());
    platform::ProcessLaunch launch;
    launch.program = program;
    // The folder is passed on explicitly, so the child serves the same one as this command.
    launch.args = {"--dir", dir.string(), "run"};
    // The server gets no input from this terminal, and both of its output streams go to the log,
    // which is why the failures below name that file.
    launch.stdin_mode = platform::StreamMode::null;
    launch.stdout_mode = platform::StreamMode::file;
    launch.stderr_mode = platform::StreamMode::file;
    launch.output_file = log;
    // Out of the command's console and its Ctrl-C: the server outlives the command.
    launch.creation_flags = platform::detached_process | platform::create_new_process_group;
    VELMORA_TRY_ASSIGN(auto child, platform::Child::spawn(launch));

    out << "Starting" << std::flush;
    const auto deadline = clock.now() + start_limit;
    while (true) {
        // Checked first in each round, so a server that dies during start-up is reported at once
        // instead of after the full 300 s.
        VELMORA_TRY_ASSIGN(const auto ended, child.try_wait());
        if (ended) {
            out << '\n';
            return std::unexpected(core::Error(
                fmt::format("the server stopped ({}); see {}",
                            exit_status_text(ended->code, ended->signal), log.string())));
        }
        // The new server writes api.json only once it holds its lock.
        if (std::filesystem::exists(api_file, ec)) {
            const auto client = ApiClient::open(dir, clock);
            // Opening can fail or give no client while the server is still coming up. Both cases,
            // like a failed request below, just lead to another round.
            if (client && *client) {
                const auto status =
                    (*client)->request("GET", "/api/v1/status", std::nullopt, api_reply_timeout);
                // An answering API is not enough: the supervisor can answer while its game is
                // still loading, so success waits for this phase.
                if (status && phase_of(*status) == "running") {
                    out << fmt::format(
                        "\nThe server is running (pid {}). `velmora-server status` shows how it "
                        "does, `velmora-server stop` stops it.\n",
                        child.pid());
                    return {};
                }
            }
        }
        // Tested after the status, so a game that comes up in the last round still counts as
        // started.
        if (clock.now() > deadline) {
            out << '\n';
            return std::unexpected(core::Error(
                fmt::format("the game isn't up after {} s; it may still be starting: see {}",
                            start_limit.count(), log.string())));
        }
        out << '.' << std::flush;
        clock.sleep_for(start_poll);
    }
}

}  // namespace

// Without a code the process was ended by a signal. Negative codes are shown as unsigned hex, the
// usual form of Windows exception codes: -1073741819 becomes 0xc0000005, while 1 stays "1".
std::string exit_status_text(std::optional<int> code, int signal) {
    if (!code) return fmt::format("signal {}", signal);
    if (*code < 0) return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(*code));
    return fmt::format("exit code: {}", *code);
}

// An error while opening the client ends the command. An empty client is not an error: it means
// there is no server to talk to, so one is started.
std::expected<void, core::Error> cli_start(const std::filesystem::path& dir, std::ostream& out,
                                           platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir, clock));
    if (client) return resume_game(*client, dir, out, clock);
    return start_in_background(dir, out, clock);
}

std::expected<void, core::Error> cli_stop_restart(const std::filesystem::path& dir, bool restart,
                                                  std::ostream& out, platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(const auto client, open_running(dir));
    if (restart) {
        VELMORA_TRY_ASSIGN(const auto status, client.request("GET", "/api/v1/status", std::nullopt,
                                                             api_reply_timeout));
        // Read before the restart is asked for. Afterwards the status may already describe the new
        // engine, and the wait would have no old pid to compare with.
        const auto previous = engine_pid_of(status);
        VELMORA_TRY(client.request("POST", "/api/v1/restart", std::nullopt, api_reply_timeout));
        out << "Restarting" << std::flush;
        VELMORA_TRY(wait_until_running(client, previous, out, clock));
        out << "\nThe game is running again.\n";
        return {};
    }
    VELMORA_TRY(client.request("POST", "/api/v1/stop", std::nullopt, api_reply_timeout));
    // A free lock means the server process has ended.
    const auto deadline = clock.now() + stop_limit;
    // The stop request returns before the process has gone, so the lock is what tells. A lock
    // taken here is a temporary that is destroyed at the end of the condition, so this command
    // doesn't keep it for itself.
    while (!supervisor::InstanceLock::try_acquire(dir)) {
        if (clock.now() > deadline)
            return std::unexpected(core::Error("the server is still stopping"));
        clock.sleep_for(stop_poll);
    }
    out << "Stopped.\n";
    return {};
}

// Prints the login link as the server gave it, and takes it apart only to fill in the
// port-forwarding hint. If the link has no two slashes, the hint keeps the default address and
// port.
std::expected<void, core::Error> cli_panel(const std::filesystem::path& dir, std::ostream& out) {
    VELMORA_TRY_ASSIGN(const auto client, open_running(dir));
    VELMORA_TRY_ASSIGN(const auto reply, client.request("POST", "/api/v1/panel/login", std::nullopt,
                                                        api_reply_timeout));
    const auto url_member = reply.is_object() ? reply.find("url") : reply.end();
    const std::string url = url_member != reply.end() && url_member->is_string()
                                ? url_member->get<std::string>()
                                : std::string();
    // scheme://host:port/path: the third piece between slashes is host:port.
    std::string authority = "127.0.0.1:8130";
    std::string port = "8130";
    const auto first = url.find('/');
    const auto second = first == std::string::npos ? first : url.find('/', first + 1);
    if (second != std::string::npos) {
        const auto third_end = url.find('/', second + 1);
        authority = url.substr(second + 1, third_end == std::string::npos ? std::string::npos
                                                                          : third_end - second - 1);
        // Searching from the end finds the port even when the host is a bracketed IPv6 address
        // with colons of its own. With no colon the port stays 8130.
        const auto colon = authority.rfind(':');
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    out << fmt::format(
        "Open this link in your browser (it works once, for 10 minutes):\n  {}\nFrom another "
        "computer: put a tailnet address in [panel] bind, or forward the port first:\n  ssh -L "
        "{}:{} <this server>\n",
        url, port, authority);
    return {};
}

std::expected<void, core::Error> cli_cmd(const std::filesystem::path& dir,
                                         std::span<const std::string> words, std::ostream& out,
                                         platform::Clock& clock) {
    // Refused before the server is looked for, so the mistake is reported even when none is
    // running.
    if (words.empty())
        return std::unexpected(
            core::Error("cmd needs a console command, for example: velmora-server cmd list"));
    VELMORA_TRY_ASSIGN(const auto client, open_running(dir));
    VELMORA_TRY(wait_for_game(client, clock));
    VELMORA_TRY_ASSIGN(const auto reply,
                       client.request("POST", "/api/v1/command",
                                      nlohmann::json{{"line", join(words)}}, api_reply_timeout));
    print_output(reply, out);
    return {};
}

std::expected<void, core::Error> check_moderate_words(std::string_view action,
                                                      std::span<const std::string> words) {
    if (!words.empty()) return {};
    return std::unexpected(core::Error(fmt::format(
        "{} needs a player's name{}", action, action.ends_with("-ip") ? " or an address" : "")));
}

std::expected<void, core::Error> cli_moderate(const std::filesystem::path& dir,
                                              std::string_view action,
                                              std::span<const std::string> words, std::ostream& out,
                                              platform::Clock& clock) {
    // This check must stay first: the code below reads words[0] without testing for an empty list.
    VELMORA_TRY(check_moderate_words(action, words));
    if (action != "kick") return {};
    // The port 0 is only there to complete the socket address; what matters is whether the word
    // parses as an IP literal.
    const bool is_address = platform::SocketAddress::from_literal(words[0], 0).has_value();
    // The nested braces make an object with one member, not an array. "kick Alex being rude" sends
    // name "Alex" and reason "being rude"; with no further words the reason member is left out.
    nlohmann::json body = {{is_address ? "ip" : "name", words[0]}};
    if (words.size() > 1) body["reason"] = join(words.subspan(1));
    VELMORA_TRY_ASSIGN(const auto client, open_running(dir));
    VELMORA_TRY(wait_for_game(client, clock));
    VELMORA_TRY_ASSIGN(const auto reply,
                       client.request("POST", "/api/v1/players/kick", body, api_reply_timeout));
    print_output(reply, out);
    return {};
}

}  // namespace velmora::server::cli
