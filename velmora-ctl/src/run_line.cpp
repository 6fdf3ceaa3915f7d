// The command runner: shape checks of the tool's own commands, the two-step hold, and the
// general path that sends a line to the game.
#include "velmora/ctl/run_line.hpp"
#include "velmora/core/decimal_word.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "velmora/core/path_text.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/ctl/commands.hpp"
#include "velmora/ctl/game_home.hpp"
#include "velmora/ctl/in_tool.hpp"
#include "velmora/ctl/launch.hpp"
#include "velmora/ctl/wait_time.hpp"

namespace velmora::ctl {
namespace {

namespace fs = std::filesystem;

// Turns the words of one command into requests on the session. run_line is the entry: it refuses
// bad input first, then handles the commands that need shape checks, waits or several steps, and
// leaves the rest to general_path, which joins the words into one request line. Results travel as
// an Outcome, either a JSON reply or a CommandFailure with its exit code. The helpers index
// words[0] unchecked, relying on run_line having refused an empty command.
CommandFailure shape_failure(std::string_view word) {
    return usage_failure("usage: " + commands::usage_line(word));
}

std::optional<std::int64_t> parse_id(std::string_view word) {
    return core::parse_decimal_word<std::int64_t>(word);
}

void wait_for(ControlSession& session, double seconds) {
    auto& clock = *session.clock;
    // Zero, negative and NaN seconds come back as a wait of zero, while none means longer than a
    // century and falls through to the endless loop.
    if (const auto wait = wait_duration(seconds)) {
        clock.sleep_for(*wait);
        return;
    }
    for (;;) clock.sleep_for(std::chrono::hours(24));  // no limit: until the tool is stopped
}

// Paths the game writes are taken from the tool's current folder, not the game's.
void make_absolute(std::string& word, const fs::path& here) {
    const fs::path path(word);
    if (path.is_absolute()) return;
    word = core::path_text(here / path);
}

Outcome hold(ControlSession& session, std::span<const std::string> words) {
    if (words.size() != 3) return std::unexpected(shape_failure(words[0]));
    // The number is parsed before the key goes down, so a bad SECONDS cannot leave the key
    // pressed.
    auto seconds = seconds_argument(words, 2);
    if (!seconds) return std::unexpected(std::move(seconds).error());
    if (auto down = connect(session, fmt::format("key {} down", words[1])); !down) return down;
    wait_for(session, *seconds);
    return connect(session, fmt::format("key {} up", words[1]));
}

Outcome run_launch(ControlSession& session, std::span<const std::string> words) {
    auto launched = launch::launch(session, words.subspan(1));
    if (!launched) {
        const auto& reply = launched.error();
        // contains comes first because reading a missing key from a const JSON object is
        // undefined.
        const bool usage = reply.contains("kind") && reply["kind"] == "usage";
        return std::unexpected(
            CommandFailure{reply, usage ? exit_code::usage : exit_code::unreachable});
    }
    const bool wait = std::any_of(words.begin(), words.end(), [](const std::string& w) {
        return w == "--wait" || w == "--wait-ready";
    });
    if (!wait) return std::move(*launched);
    auto ready = wait_ready(session, 300);
    if (!ready) return ready;
    // Only an object can take the extra member; indexing an array or a string by name would throw,
    // so such a reply is returned as it is.
    if (ready->is_object()) (*ready)["launch"] = std::move(*launched);
    return ready;
}

Outcome general_path(ControlSession& session, std::span<const std::string> given) {
    std::vector<std::string> words(given.begin(), given.end());
    const auto* row = commands::find_command(words[0]);
    if (row != nullptr && row->in_tool)
        return std::unexpected(usage_failure(fmt::format(
            "{} runs only as velmora-ctl {}, not inside a script", words[0], words[0])));
    // Kept apart because words[0] may be replaced by wire words below, while the path rules go by
    // the name as typed.
    const std::string command = words[0];
    if (row != nullptr && row->wire) {
        std::vector<std::string> wire;
        std::string_view rest = *row->wire;
        // Splits the wire form at each space; the last word has no space after it and ends the
        // loop. With the wire form "look-at block", the command "look-at-block 1 2 3 up" becomes
        // "look-at block 1 2 3 up".
        for (;;) {
            const auto space = rest.find(' ');
            wire.emplace_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        words.erase(words.begin());
        words.insert(words.begin(), wire.begin(), wire.end());
    }
    std::error_code ec;
    const auto here = fs::current_path(ec);
    // If the current folder cannot be read, the paths are sent as typed and the command still goes
    // out.
    if (!ec) {
        if (command == "screenshot" && words.size() >= 2) make_absolute(words[1], here);
        // The third word may be a plain name instead of a path: "mybundle" is sent unchanged,
        // while "out.zip" or a word with a slash is made absolute.
        if (command == "repro-export" && words.size() >= 3 &&
            (words[2].find('/') != std::string::npos || words[2].ends_with(".zip")))
            make_absolute(words[2], here);
        if (command == "screenshot-sequence" && words.size() >= 4) make_absolute(words[3], here);
    }
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return connect(session, line);
}

}  // namespace

std::optional<std::string> refused_word(std::string_view word) {
    if (!core::is_valid_utf8(word)) return std::string("a word of the command is not valid UTF-8");
    for (const char c : word) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return fmt::format(
                "a word of the command holds the control character U+{:04X}; one command is "
                "one request line",
                static_cast<unsigned>(byte));
    }
    return std::nullopt;
}

// Words after the position are not looked at, and negative numbers are accepted; a caller with a
// narrower range must check it itself.
std::expected<double, CommandFailure> seconds_argument(std::span<const std::string> words,
                                                       std::size_t position) {
    const auto usage = commands::usage_line(words.empty() ? std::string_view{} : words[0]);
    if (position >= words.size())
        return std::unexpected(usage_failure(fmt::format("missing SECONDS; usage: {}", usage)));
    const auto seconds = parse_seconds(words[position]);
    if (!seconds)
        return std::unexpected(
            usage_failure(fmt::format("SECONDS must be a number; usage: {}", usage)));
    return *seconds;
}

Outcome run_line(ControlSession& session, std::span<const std::string> words) {
    if (words.empty()) return std::unexpected(usage_failure("no command; try velmora-ctl help"));
    // Comes before the words are examined, so even a malformed command gets the No AI answer.
    if (extras_file(session.game_home)) return std::unexpected(no_ai_failure());
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i] == "-h" || words[i] == "--help")
            return std::unexpected(usage_failure("use velmora-ctl COMMAND --help outside scripts"));
    for (const auto& word : words)
        if (auto refused = refused_word(word)) return std::unexpected(usage_failure(*refused));

    const std::string_view command = words[0];
    if (command == "hunt") {
        // Accepts "hunt ID" or "hunt ID --timeout SECONDS". Three words leave id empty, which ends
        // in the usage failure, and the two-word form waits 30 seconds.
        const bool shaped = words.size() == 2 || (words.size() == 4 && words[2] == "--timeout");
        const auto id = shaped ? parse_id(words[1]) : std::nullopt;
        const auto seconds = words.size() == 4 ? parse_seconds(words[3]) : std::optional(30.0);
        if (!id || !seconds) return std::unexpected(shape_failure(command));
        return hunt(session, *id, *seconds);
    }
    if (command == "hold") return hold(session, words);
    if (command == "logs") return logs(session, words.subspan(1));
    // Words after --game are dropped, so the game receives just "help".
    if (command == "help" && words.size() >= 2 && words[1] == "--game")
        return connect(session, "help");
    if (command == "sleep") {
        auto seconds = seconds_argument(words, 1);
        if (!seconds) return std::unexpected(std::move(seconds).error());
        wait_for(session, *seconds);
        return nlohmann::json{{"ok", true}};
    }
    if (command == "launch") return run_launch(session, words);
    if (command == "collect") {
        const auto radius = words.size() == 1   ? std::optional(8.0)
                            : words.size() == 2 ? parse_seconds(words[1])
                                                : std::nullopt;
        // Written as a negated comparison so that NaN, which parse_seconds accepts, is refused
        // along with zero and negative radii.
        if (!radius || !(*radius > 0)) return std::unexpected(shape_failure(command));
        return collect(session, *radius);
    }
    if (command == "wait-ready") {
        double seconds = 120;
        if (words.size() > 1) {
            auto given = seconds_argument(words, 1);
            if (!given) return std::unexpected(std::move(given).error());
            seconds = *given;
        }
        return wait_ready(session, seconds);
    }
    if (command == "interact-entity") {
        const auto id = words.size() == 2 ? parse_id(words[1]) : std::nullopt;
        if (!id) return std::unexpected(shape_failure(command));
        return interact_entity(session, *id);
    }
    return general_path(session, words);
}

}  // namespace velmora::ctl
