// Reading the global options and dispatching on the command word.
#include "velmora/ctl/entry.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "velmora/ctl/commands.hpp"
#include "velmora/ctl/endpoint.hpp"
#include "velmora/ctl/game_home.hpp"
#include "velmora/ctl/help.hpp"
#include "velmora/ctl/json_text.hpp"
#include "velmora/ctl/run_line.hpp"
#include "velmora/ctl/wait_time.hpp"

namespace velmora::ctl {
namespace {

// Turns the words of the command line into one printed result and an exit status. The options
// before the command word fill a session and the pretty flag; the remaining words then go to the
// help texts, to a few commands answered on the spot, or to run_line with that session. Results
// and failures are written as JSON on the output stream, while help and log text are written raw
// and the mcp messages go to the error stream. Each write is flushed at once, so text is not left
// in the buffer when the function returns.
void print(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// The exit status travels inside the failure, so every return through here prints the reply and
// yields the status that belongs to it.
int print_failure(std::FILE* out, const CommandFailure& failure, bool pretty) {
    print(out, write_json(failure.reply, pretty) + "\n");
    return failure.exit_code;
}

int print_outcome(std::FILE* out, const Outcome& outcome, bool pretty) {
    if (!outcome) return print_failure(out, outcome.error(), pretty);
    print(out, write_json(*outcome, pretty) + "\n");
    return exit_code::success;
}

// 0, 0.1 or 0.1.2: at most three parts of digits, none empty.
bool is_protocol_line(std::string_view line) {
    if (line.empty()) return false;
    int parts = 1;
    bool digit_seen = false;
    for (const char c : line) {
        if (c == '.') {
            if (!digit_seen || ++parts > 3) return false;
            digit_seen = false;
        } else if (c >= '0' && c <= '9') {
            digit_seen = true;
        } else {
            return false;
        }
    }
    // Still false after a trailing dot, which is how "0." is refused.
    return digit_seen;
}

bool is_help_word(std::string_view word) {
    return word == "-h" || word == "--help";
}

}  // namespace

// The options are read only up to the first word that is not one; everything from there on belongs
// to the command, even a later --pretty. The command checks then run from special words to the
// general case, and run_line receives what no earlier branch has claimed.
int main_entry(std::span<const std::string> words, std::FILE* out, std::FILE* err) {
    ControlSession session;
    session.endpoint = control_endpoint();
    bool pretty = false;

    std::size_t at = 0;
    while (at < words.size()) {
        const auto& word = words[at];
        // An option standing last has no value, so it matches no branch below and ends the loop as
        // if it were the command word.
        const bool has_value = at + 1 < words.size();
        if (word == "--timeout" && has_value) {
            auto seconds = parse_seconds(words[at + 1]);
            if (!seconds)
                return print_failure(out, usage_failure("--timeout takes seconds"), false);
            // NaN has no place in a time-out, so it is turned into 0.001 seconds before the
            // conversion.
            session.reply_timeout_ms = receive_timeout_ms(std::isnan(*seconds) ? 0.001 : *seconds);
            at += 2;
        } else if (word == "--socket" && has_value) {
            session.endpoint = words[at + 1];
            at += 2;
        } else if (word == "--api" && has_value) {
            session.api_line = words[at + 1];
            at += 2;
        } else if (word == "--pretty") {
            pretty = true;
            at += 1;
        } else {
            break;
        }
    }
    // Tested once after the loop, so when --api is repeated only the last value has to be well
    // formed.
    if (session.api_line && !is_protocol_line(*session.api_line))
        return print_failure(out, usage_failure("--api takes a protocol line such as 0.1"), false);
    session.game_home = game_home();

    const auto rest = words.subspan(at);
    // This has to come before the lookup of rest[1] below: a bare "help" has no second word.
    if (rest.empty() || is_help_word(rest[0]) || (rest[0] == "help" && rest.size() == 1)) {
        print(out, commands::general_help());
        return exit_code::success;
    }
    if (rest[0] == "help") {
        if (rest[1] == "--markdown")
            return print_failure(
                out, plain_failure("velmora-ctl help --markdown is not part of this build yet"),
                pretty);
        // The whole of rest is passed on, the word "help" included, because the list of the game's
        // own commands is obtained through run_line.
        if (rest[1] == "--game") return print_outcome(out, run_line(session, rest), pretty);
        if (const auto* row = commands::find_command(rest[1])) {
            print(out, commands::command_usage(*row));
            return exit_code::success;
        }
        return print_failure(
            out,
            usage_failure(fmt::format("unknown command {}; velmora-ctl help lists them, "
                                      "velmora-ctl help --game lists the game's own",
                                      rest[1])),
            pretty);
    }
    // Only exactly two words count, as in "goto --help"; with more words the help word is left to
    // the command as an argument.
    if (rest.size() == 2 && is_help_word(rest[1])) {
        if (const auto* row = commands::find_command(rest[0])) {
            print(out, commands::command_usage(*row));
            return exit_code::success;
        }
        return print_failure(
            out,
            usage_failure(fmt::format(
                "no help for {}; velmora-ctl help --game lists the game's own commands", rest[0])),
            pretty);
    }
    if (rest[0] == "mcp") {
        // The No AI setting is looked at first, so its exit status wins over the one for the
        // absent server.
        if (extras_file(session.game_home)) {
            print(err, fmt::format("velmora-ctl mcp: {}\n", no_ai_message));
            return exit_code::no_ai;
        }
        print(err, "velmora-ctl mcp: the MCP server is not part of this build yet\n");
        return exit_code::unreachable;
    }
    if (rest[0] == "-" || rest[0] == "script")
        return print_failure(out, plain_failure("velmora-ctl does not run scripts yet"), pretty);
    // A successful reply is reduced to its "text" member and written without JSON quoting or an
    // added newline; a reply without such a string prints nothing and still counts as success.
    // Failures keep the JSON form.
    if (rest[0] == "logs") {
        auto outcome = run_line(session, rest);
        if (!outcome) return print_failure(out, outcome.error(), pretty);
        if (outcome->is_object() && outcome->contains("text") && (*outcome)["text"].is_string())
            print(out, (*outcome)["text"].get_ref<const std::string&>());
        return exit_code::success;
    }
    return print_outcome(out, run_line(session, rest), pretty);
}

}  // namespace velmora::ctl
