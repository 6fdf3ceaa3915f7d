// The body of velmora-server: the folder from --dir, usage and version, and the dispatch of the
// command word.
#include "velmora/server/cli/server_main.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "command_table.hpp"
#include "velmora/core/build_tag.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/error_text.hpp"

namespace velmora::server::cli {
namespace {

constexpr std::string_view version_tag = core::build_tag;

// One block of the help. Each element of summary is one output line, wrapped by hand: adjacent
// literals without a comma between them join into one line, and a comma starts the next. The views
// need text that outlives the entry, which string literals do.
struct UsageEntry {
    std::string_view synopsis;
    // May be empty, as for "stop, restart", which then prints its synopsis alone.
    std::vector<std::string_view> summary;
};

// Lays out the handwritten entries, then walks command_table() for the rows without a handler. The
// two lists are separate, so a command added to the table with a handler shows up in the help once
// it has an entry here too.
std::string usage_text() {
    const std::vector<UsageEntry> entries{
        {"init",
         {"Set up a server here: the EULA, the world, the port, who may join (asks, or takes "
          "flags:",
          "--eula --world NAME --seed SEED --port N --whitelist/--no-whitelist --player NAME... "
          "--op NAME",
          "--offline --yes)"}},
        {"run",
         {"Run the server in the foreground; type console commands, Ctrl-C stops it cleanly. It",
          "restarts the game if it crashes."}},
        {"start",
         {"Run the server in the background, or resume a stopped supervisor (output goes to "
          "logs/supervisor.log)"}},
        {"stop, restart", {}},
        {"status [--json]", {"Up or not, TPS, MSPT, players, RAM and CPU"}},
        {"cmd COMMAND...",
         {"Run a console command on the running server and print what it answers"}},
        {"report [SECONDS] [--profile] [--no-samples]",
         {"Record a performance capture for SECONDS (default 60) into "
          "reports/profile-<time>Z.vmperf",
          "(no player data); prints its path and where to open it"}},
        {"logs [-f] [-n N]", {"The last N lines of the log (default 50); -f follows it"}},
        {"console",
         {"Attach to the running server: its log as it happens, TPS, MSPT, players and RAM at the",
          "top, and a command line for console commands; Ctrl-D detaches"}},
        {"mcp",
         {"An MCP server on stdin and stdout, for an AI agent to run and moderate the server",
          "(players, kick, ban, whitelist, logs, events, backups, settings, restart...)"}},
        {"backup [NAME]",
         {"Zip the world and the settings into backups/ (a running server saves first and stays "
          "up)"}},
        {"backups [--json]", {"List the backups"}},
        {"restore BACKUP [--dimension ID] [--yes]",
         {"Put a backup's world in place (the current one is kept in backups/); a running",
          "server restarts with it. --dimension (like minecraft:the_nether) brings back only",
          "that dimension and leaves the rest of the world as it is"}},
        {"service install|uninstall|print [--system]",
         {"Start the server at boot or login: a systemd unit on Linux (--system: for every user,",
          "with sudo), a launchd agent on macOS, a task at logon on Windows"}},
        {"panel",
         {"A one-time login link for the web panel ([panel] in server.toml; 127.0.0.1:8130 by",
          "default)"}},
        {"update [--check [--json]] [--version TAG] [--timeout SECONDS]",
         {"Install the newest release (checked against GitHub's SHA-256), back up the world and",
          "restart on it; goes back by itself if the game isn't up within the timeout (300 s).",
          "--archive FILE --version NAME installs an archive you have"}},
        {"rollback", {"Back to the release used before the update"}},
        {"config [--json]", {"The settings in server.toml"}},
        {"config set KEY=VALUE... [--json]",
         {"Change settings (for example world.difficulty=hard server.max_players=10), checked "
          "first;",
          "a running server takes the difficulty, default game mode, whitelist, message of the "
          "day,",
          "player limit and the backup and update settings at once, the rest at its next start"}},
        {"import FILE", {"Write server.toml from a vanilla server.properties"}},
        {"import-resources DIR",
         {"Copy game files prepared elsewhere (by the launcher or velmora-prepare) into place, "
          "after",
          "checking they are complete and for this Minecraft version; the old copy stays on "
          "failure"}},
        {"op NAME, deop NAME", {}},
        {"whitelist on|off|list, whitelist add|remove NAME",
         {"Who may join (on the running server, or in the files when it is stopped)"}},
        {"players [--json]", {"Who is online, the operators, the whitelist and the bans"}},
        {"kick NAME [REASON], ban NAME [REASON], pardon NAME, ban-ip ADDRESS|NAME [REASON], "
         "pardon-ip ADDRESS",
         {"Moderate the running server, or edit ban files while it is stopped"}},
    };
    std::string text =
        "velmora-server: host a Velmora (Minecraft Java Edition 26.3) server\n"
        "\n"
        "Usage: velmora-server [--dir DIR] <command>\n"
        "\n";
    // The two spaces of indent plus a column of 12 for the synopsis. Continuation lines therefore
    // start under a summary that shares the synopsis line: "init" takes 2 + 4 characters and 8 of
    // padding, which is 14 as well.
    const std::string continuation(14, ' ');
    for (const auto& entry : entries) {
        text += "  ";
        text += entry.synopsis;
        // The next summary line to print. A branch that puts the first one beside the synopsis
        // moves it on, so the loop below doesn't print that line again.
        std::size_t line = 0;
        // At 11 characters it is one over the limit of the next branch, but a single space still
        // lands on column 14 (2 + 11 + 1). This branch reads the first summary line without a
        // test, so the entry must keep one.
        if (entry.synopsis == "import FILE") {
            // The one long synopsis whose summary shares its line.
            text += ' ';
            text += entry.summary[line++];
        } else if (entry.synopsis.size() <= 10 && !entry.summary.empty()) {
            // The limit of 10 leaves a gap of at least two spaces and keeps the unsigned
            // subtraction from wrapping. "run" gets 9 spaces; "backups [--json]" has 16
            // characters, so its summary starts on the line below.
            text.append(12 - entry.synopsis.size(), ' ');
            text += entry.summary[line++];
        }
        text += '\n';
        // Prints what is left of the summary: all of it after a long synopsis, nothing when it is
        // empty or was already placed.
        for (; line < entry.summary.size(); ++line) {
            text += continuation;
            text += entry.summary[line];
            text += '\n';
        }
    }
    // The words listed above that this build does not have yet, so help never promises them.
    std::string absent;
    for (const auto& row : command_table()) {
        // An empty handler marks a word that is known but not built in. dispatch refuses such a
        // word by the same test, so the help and the refusal agree.
        if (row.handler) continue;
        absent += absent.empty() ? "" : ", ";
        absent += row.word;
    }
    // With a handler in every row the note is left out altogether.
    if (!absent.empty()) text += "\n  Not in this build yet: " + absent + "\n";
    text +=
        "\n"
        "  --dir DIR   The server folder (default: the current folder)\n"
        "\n"
        "Settings live in server.toml; the server writes server.properties from it before every "
        "start.\n";
    return text;
}

// A folder named with --dir must exist and be a folder before a command works in it.
std::expected<void, core::Error> check_folder(const std::filesystem::path& folder) {
    // The overload with an error code reports a failure instead of throwing. status follows
    // symbolic links, so a link to a folder passes as a folder.
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    // When the path doesn't exist but ec is clear, there is no system error to quote, so "no such
    // file" stands in for it. Otherwise the message would carry the text of a success.
    if (ec || !std::filesystem::exists(status)) {
        return std::unexpected(core::Error(error_with_path(
            folder, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory))));
    }
    if (!std::filesystem::is_directory(status)) {
        return std::unexpected(
            core::Error(error_with_path(folder, std::make_error_code(std::errc::not_a_directory))));
    }
    return {};
}

// Checks from the general to the particular: the word is known, its handler exists, the folder is
// usable, then the handler runs. The handler's number becomes the exit code, while an error goes
// back to server_main, which prints it and exits with 1.
std::expected<int, core::Error> dispatch(const std::filesystem::path& folder, bool folder_given,
                                         const std::string& word,
                                         std::span<const std::string> rest) {
    const CommandRow* row = find_command(word);
    if (row == nullptr) {
        return std::unexpected(
            core::Error(fmt::format("unknown command {}; `velmora-server help` lists them", word)));
    }
    // Parsed here for its errors alone; the handler still receives the raw words. Since this comes
    // before the next two checks, a mistake in the arguments of restore is reported first, even
    // where the handler or the folder is missing.
    if (word == "restore") VELMORA_TRY(parse_restore_args(rest));
    if (!row->handler) {
        return std::unexpected(
            core::Error(fmt::format("{} is not available in this build of velmora-server", word)));
    }
    // The default folder "." skips this check, and so does a command whose row doesn't need a
    // folder.
    if (folder_given && row->needs_folder) VELMORA_TRY(check_folder(folder));
    return row->handler(folder, rest);
}

}  // namespace

// Expects args without the program name, since args[0] is read as the command word. Returns 2 for
// --dir without a value, 1 for a failed command, 0 for help and version, and otherwise what the
// handler returned.
int server_main(std::vector<std::string> args) {
    std::string folder = ".";
    bool folder_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // --dir is accepted at any position, before or after the command word. The loop stops at
        // the first one, so a second --dir stays among the words handed to the command.
        if (args[i] != "--dir") continue;
        if (i + 1 == args.size()) {
            std::fputs("velmora-server: --dir needs a folder\n", stderr);
            return 2;
        }
        folder = args[i + 1];
        folder_given = true;
        // Removes the option together with its value, so that args[0] is the command word wherever
        // --dir stood: {"--dir", "srv", "status", "--json"} becomes {"status", "--json"}.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    // The test for empty comes first because the others read args[0]. A bare call, or one with
    // nothing but --dir, prints the help and succeeds without looking at the folder.
    if (args.empty() || args[0] == "help" || args[0] == "-h" || args[0] == "--help") {
        const auto text = usage_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // This reference and the span below point into args, so args must not change from here on.
    const std::string& word = args[0];
    if (word == "version" || word == "-V" || word == "--version") {
        fmt::print("velmora-server {}\n", version_tag);
        return 0;
    }
    // args holds at least the command word here, so subspan(1) is valid; for a lone word it is
    // empty.
    const std::span<const std::string> rest = std::span(args).subspan(1);
    const auto result = dispatch(folder, folder_given, word, rest);
    if (!result) {
        // What the command printed comes before its failure.
        std::fflush(stdout);
        fmt::print(stderr, "velmora-server: {}\n", result.error().message);
        return 1;
    }
    return *result;
}

}  // namespace velmora::server::cli
