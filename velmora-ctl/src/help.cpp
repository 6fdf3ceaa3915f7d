// The general help and the usage text of one command.
#include "velmora/ctl/help.hpp"

#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/ctl/upper_case.hpp"

namespace velmora::ctl::commands {
namespace {

// Builds the help texts as plain strings and leaves the printing to the caller. The general help
// places the command table, sorted into its groups, between a fixed head and tail. The usage of
// one command is put together from its table row, with the summary turned into a sentence and the
// detail refilled to a fixed width. Both draw on the same rows, so a changed summary shows in both
// places.
constexpr std::string_view help_head =
    "velmora-ctl: play and script a running Velmora from the command line.\n"
    "\n"
    "usage: velmora-ctl [--socket PATH] [--timeout SECONDS] [--api LINE] [--pretty] COMMAND "
    "[ARGS...]\n"
    "       velmora-ctl COMMAND --help      (or: velmora-ctl help COMMAND)\n";

constexpr std::string_view help_tail =
    "\n"
    "Every reply is one JSON line. Errors are {\"error\": \"...\"}; the exit status is 0 on\n"
    "success, 1 when the game replied with an error, 2 for a usage error, 3 when the\n"
    "game cannot be reached or started, 4 while No AI is on (the launcher's settings) and 5 "
    "when\n"
    "--api LINE (such as --api 0.1) names a protocol line the game's hello does not report.\n"
    "Actions (goto, break, place...) block until done.\n"
    "velmora-ctl help --game lists the running game's own commands, test hooks included.\n"
    "The socket is $VELMORA_CONTROL, else $XDG_RUNTIME_DIR/velmora-control.sock (on Windows\n"
    "%TEMP%\\velmora-control.json, a localhost TCP port with a token; any path ending in .json\n"
    "uses that transport).\n"
    "\n"
    "First steps:\n"
    "  velmora-ctl launch --world Test --seed 1 --wait\n"
    "  velmora-ctl state\n"
    "  velmora-ctl find-block oak_log\n"
    "  velmora-ctl goto X Y Z --near 2 && velmora-ctl break X Y Z\n"
    "  velmora-ctl inventory\n";

// A name is padded to this width and followed by one more space. With the two leading spaces,
// summaries start after 19 characters: "state" gets 11 spaces of padding and then the separator.
constexpr std::size_t name_column = 16;
constexpr std::size_t line_limit = 79;  // a filled line stays below this many bytes

}  // namespace

// Replaces only the first character and copies the rest. The capital form is appended character by
// character, as it may be longer than one. Text that does not begin with well-formed UTF-8 comes
// back unchanged.
std::string capitalize_first(std::string_view text) {
    if (text.empty()) return {};
    const auto first = core::decode_utf8_at(text, 0);
    if (!first.well_formed) return std::string(text);
    std::string out;
    for (const char32_t c : upper_case(first.value)) core::append_utf8(out, c);
    out += text.substr(first.length);
    return out;
}

// Fills lines greedily from the words of the text; existing line breaks and runs of spaces are
// lost, so paragraphs merge into one.
std::string reflow(std::string_view text) {
    std::string out;
    std::string line;
    for (const auto word : core::split_unicode_white_space(text)) {
        if (line.empty()) {
            // A word starts a line without a length test, so one longer than the limit stands
            // whole on its own line.
            line = word;
        } else if (line.size() + 1 + word.size() < line_limit) {
            // The sum counts the joining space: a line of 70 bytes still takes a word of 7 (78 in
            // all), while a word of 8 would make 79 and moves to the next line.
            line += ' ';
            line += word;
        } else {
            out += line;
            out += '\n';
            line = word;
        }
    }
    if (!line.empty()) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string general_help() {
    std::string out(help_head);
    // Groups come in the order of their numbers, and within a group the rows keep the order of the
    // table.
    for (int group = 0; group < group_count; ++group) {
        out += '\n';
        out += group_title(static_cast<CommandGroup>(group));
        out += ":\n";
        for (const auto& row : table()) {
            if (static_cast<int>(row.group) != group) continue;
            out += "  ";
            out += row.name;
            // The subtraction is unsigned, so it is done only for names shorter than the column;
            // longer ones get just the single space.
            if (row.name.size() < name_column) out.append(name_column - row.name.size(), ' ');
            out += ' ';
            out += row.summary;
            out += '\n';
        }
    }
    out += help_tail;
    return out;
}

std::string command_usage(const CommandSpec& row) {
    std::string out = "usage: velmora-ctl ";
    out += row.usage;
    out += "\n\n";
    // The capital and the full stop are added here, so a summary in the table should have neither.
    out += capitalize_first(row.summary);
    out += ".\n";
    if (!row.detail.empty()) {
        out += '\n';
        out += reflow(row.detail);
    }
    if (!row.examples.empty()) {
        out += "\nExamples:\n";
        for (const auto example : row.examples) {
            out += "  ";
            out += example;
            out += '\n';
        }
    }
    return out;
}

}  // namespace velmora::ctl::commands
