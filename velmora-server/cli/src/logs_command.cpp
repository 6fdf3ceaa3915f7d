// Showing and following the log.
#include "logs_command.hpp"

#include <fmt/format.h>
#include <iostream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "log_tail.hpp"
#include "velmora/core/decimal_word.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/supervisor/console_control.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"

namespace velmora::server::cli {
namespace {

// Prints the end of the log and, when following, polls for what comes after it. cli_logs parses
// the words and opens the API client: without a client it reads the log file, otherwise it asks
// for the lines since 0 and cuts them to the wanted count here. The reply's `next` number becomes
// the position of the following request, so each round in follow continues where the last reply
// ended. When a poll fails, stopped_cleanly decides between success and an error.
constexpr auto follow_interval = std::chrono::milliseconds(500);
// How long a server whose API stopped answering may take to let go of its lock.
constexpr auto end_grace = std::chrono::seconds(10);

std::optional<std::uint64_t> line_count(std::string_view word) {
    return core::parse_decimal_word<std::uint64_t>(word);
}

// An entry that is no string still prints an empty line, and a `from` at or past the end prints
// nothing.
void print_lines(const nlohmann::json& lines, std::size_t from, std::ostream& out) {
    for (std::size_t i = from; i < lines.size(); ++i)
        out << (lines[i].is_string() ? lines[i].get<std::string>() : std::string()) << '\n';
}

// The result points into `reply`, or at the shared empty array when there are no usable lines, so
// the reply must outlive it. Callers keep it in a named variable.
const nlohmann::json& lines_of(const nlohmann::json& reply) {
    static const nlohmann::json none = nlohmann::json::array();
    if (!reply.is_object()) return none;
    const auto lines = reply.find("lines");
    return lines != reply.end() && lines->is_array() ? *lines : none;
}

// Empty for a missing, negative or non-integer `next`; each caller picks its own fallback.
std::optional<std::uint64_t> next_of(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto next = reply.find("next");
    if (next == reply.end() || !next->is_number_unsigned()) return std::nullopt;
    return next->get<std::uint64_t>();
}

// A server that stops cleanly takes its api.json away before it lets go of the lock; one that
// crashed or was killed leaves the file behind, and one that hangs keeps the lock.
bool stopped_cleanly(const std::filesystem::path& dir, platform::Clock& clock) {
    const auto deadline = clock.now() + end_grace;
    while (true) {
        // The lock is tried first, since a file seen before the lock is free may just not be
        // removed yet. It stays held while the file is looked up.
        if (auto lock = supervisor::InstanceLock::try_acquire(dir))
            return !std::filesystem::exists(dir / ".velmora" / "api.json");
        // Checked after the attempt, so the lock is tried at least once even if the clock jumps
        // past the deadline.
        if (clock.now() >= deadline) return false;
        clock.sleep_for(std::chrono::milliseconds(100));
    }
}

std::expected<void, core::Error> follow(const std::filesystem::path& dir, const ApiClient& client,
                                        std::uint64_t position, std::ostream& out,
                                        platform::Clock& clock) {
    (void)supervisor::install_console_ctrl_handler();
    // Nothing here needs time to wind down when the console closes.
    supervisor::SHUTDOWN_DONE.store(true);
    // The signal count is read only between rounds, so lines a request has already brought are
    // printed before Ctrl-C ends the loop.
    while (supervisor::STOP_SIGNALS.load() == 0) {
        clock.sleep_for(follow_interval);
        auto reply = client.request("GET", fmt::format("/api/v1/logs?since={}", position),
                                    std::nullopt, api_reply_timeout);
        // One failed request ends the following; there is no retry.
        if (!reply) {
            if (stopped_cleanly(dir, clock)) {
                out << "The server stopped.\n" << std::flush;
                return {};
            }
            return std::unexpected(
                core::Error(fmt::format("lost the server: {}", reply.error().message)));
        }
        print_lines(lines_of(*reply), 0, out);
        out << std::flush;
        // Without a usable `next` the old position stays, as falling back to 0 would print the
        // whole kept log again.
        position = next_of(*reply).value_or(position);
    }
    return {};
}

}  // namespace

std::expected<LogsArgs, core::Error> parse_logs_args(std::span<const std::string> words) {
    LogsArgs args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "-f" || word == "--follow") {
            args.follow = true;
        } else if (word == "-n") {
            // A trailing "-n" has no word after it and takes the same error as a bad number.
            const auto count =
                i + 1 < words.size() ? line_count(words[i + 1]) : std::optional<std::uint64_t>();
            if (!count) return std::unexpected(core::Error("-n needs a number of lines"));
            args.lines = *count;
            // Skips the count just read: in "-n 20 -f" the next round sees "-f", not "20".
            ++i;
        } else {
            return std::unexpected(core::Error(fmt::format("logs: unknown option {}", word)));
        }
    }
    return args;
}

std::expected<void, core::Error> cli_logs(const std::filesystem::path& dir,
                                          std::span<const std::string> words, std::ostream& out,
                                          platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(const auto args, parse_logs_args(words));
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir));
    // An empty client means no server is running, which differs from a failure to open one,
    // already returned above.
    if (!client) {
        if (args.follow) return std::unexpected(core::Error("no server is running to follow"));
        return print_log_tail(dir / "logs" / "latest.log", args.lines, out);
    }
    VELMORA_TRY_ASSIGN(const auto reply, client->request("GET", "/api/v1/logs?since=0",
                                                         std::nullopt, api_reply_timeout));
    const auto& lines = lines_of(reply);
    // With 2000 lines and a count of 50 printing starts at index 1950; with 30 lines it starts at
    // 0. The comparison keeps the unsigned subtraction from wrapping.
    print_lines(lines, lines.size() > args.lines ? lines.size() - args.lines : 0, out);
    out << std::flush;
    if (!args.follow) return {};
    return follow(dir, *client, next_of(reply).value_or(0), out, clock);
}

std::expected<int, core::Error> logs_word(const std::filesystem::path& dir,
                                          std::span<const std::string> args) {
    VELMORA_TRY(cli_logs(dir, args, std::cout, platform::Clock::system()));
    return 0;
}

}  // namespace velmora::server::cli
