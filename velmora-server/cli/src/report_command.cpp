// Recording and summarising a performance capture.
#include "report_command.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <iostream>
#include <ostream>
#include <set>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "velmora/capture/capture_file.hpp"
#include "velmora/capture/summary.hpp"
#include "velmora/core/decimal_word.hpp"
#include "velmora/core/try.hpp"
#include "wait_until_running.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

// Turns the command's words into one console line for the running game, then finds the capture
// that line produces by comparing the reports folder before and after. The words are checked
// before the server is contacted, and the folder is listed before the command is sent, so a new
// name can be told from an old one. After the recording time, polling goes on until a new file is
// complete or the deadline passes. The summary is printed last, from the finished file.
constexpr std::string_view usage =
    "report takes the seconds to record, 1 to 600 (60 by default), and --no-samples";
// Half a second between looks at the folder, so a finished capture is noticed at most about that
// long after it is complete.
constexpr auto poll_interval = std::chrono::milliseconds(500);
// What the game may take past the recording to finish the file.
constexpr std::uint64_t grace_seconds = 60;

std::optional<std::uint64_t> seconds_word(std::string_view word) {
    return core::parse_decimal_word<std::uint64_t>(word);
}

// The capture files in reports/, by name; what can't be read is passed over.
std::set<std::string> capture_names(const fs::path& reports) {
    std::set<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(reports, ec);
    // The error-code form of increment doesn't throw. A failure part-way ends the loop and keeps
    // the names found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        if (capture::is_capture_file_name(name)) names.insert(std::move(name));
    }
    return names;
}

}  // namespace

// Flags and the number may come in any order. "30 --no-samples" gives 30 and " --no-samples",
// while "0", "601", "30 40" and an unknown word all get the usage text.
std::expected<ReportArgs, core::Error> parse_report_args(std::span<const std::string> words) {
    ReportArgs args;
    bool seconds_given = false;
    for (const auto& word : words) {
        if (word == "--profile" || word == "--no-samples") {
            // The leading space lets the options be glued straight onto the number later; a flag
            // given twice is kept twice.
            args.options += " " + word;
            continue;
        }
        const auto seconds = seconds_word(word);
        if (!seconds || seconds_given || *seconds < 1 || *seconds > 600)
            return std::unexpected(core::Error(std::string(usage)));
        args.seconds = *seconds;
        seconds_given = true;
    }
    return args;
}

std::string report_console_command(const ReportArgs& args) {
    return fmt::format("velmora-report {}{}", args.seconds, args.options);
}

std::expected<void, core::Error> cli_report(const std::filesystem::path& dir,
                                            std::span<const std::string> words, std::ostream& out,
                                            platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(const auto args, parse_report_args(words));
    VELMORA_TRY_ASSIGN(const auto client, open_running(dir));
    // A stopped game fails at once: nothing would start it while we wait.
    VELMORA_TRY(wait_for_game(client, clock));
    const auto reports = dir / "reports";
    // Must come before the request: a capture listed here is never taken as the result.
    const auto before = capture_names(reports);
    VELMORA_TRY_ASSIGN(
        const auto reply,
        client.request("POST", "/api/v1/command",
                       nlohmann::json{{"line", report_console_command(args)}}, api_reply_timeout));
    if (const auto output = reply.is_object() ? reply.find("output") : reply.end();
        output != reply.end() && output->is_array()) {
        for (const auto& line : *output)
            out << (line.is_string() ? line.get<std::string>() : std::string()) << '\n';
    }
    out << fmt::format("Recording for {} s...\n", args.seconds) << std::flush;
    const auto start = clock.now();
    // The deadline counts from the accepted command: 60 s of recording gives up after 120 s.
    const auto deadline = start + std::chrono::seconds(args.seconds + grace_seconds);
    std::optional<fs::path> capture;
    while (!capture) {
        if (clock.now() >= deadline) {
            return std::unexpected(core::Error(fmt::format(
                "no capture in {} after {} s: is the game on a release with `velmora-report`?",
                reports.string(), args.seconds + grace_seconds)));
        }
        clock.sleep_for(poll_interval);
        // No file is examined while the recording should still be running.
        if (clock.now() - start < std::chrono::seconds(args.seconds)) continue;
        for (const auto& name : capture_names(reports)) {
            if (before.contains(name)) continue;
            const auto complete = capture::capture_file_is_complete(reports / name);
            // An error from the check is treated like an unfinished file: the next poll tries
            // again until the deadline.
            if (complete && *complete) {
                capture = reports / name;
                break;
            }
        }
    }
    // A summary that fails doesn't fail the command, since the capture itself is already saved.
    if (auto summary = capture::summarize_capture(*capture)) {
        for (const auto& line : *summary) out << line << '\n';
    } else {
        out << fmt::format("(no summary: {})\n", summary.error().message);
    }
    out << fmt::format("Saved {} (the file stays on your computer)\n", capture->string());
    return {};
}

std::expected<int, core::Error> report_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    VELMORA_TRY(cli_report(dir, args, std::cout, platform::Clock::system()));
    return 0;
}

}  // namespace velmora::server::cli
