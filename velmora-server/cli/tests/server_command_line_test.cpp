// velmora-server run as a program: the stack guard before anything else, usage and the
// exit codes of the command line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using velmora::testing::run_process;

// Takes the arguments by value so the program's path can be put in front, then gives back the exit
// code and both output streams of the finished process.
velmora::testing::ProcessResult server(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_SERVER_PROGRAM);
    return run_process(args);
}

// The output of an empty command line is the reference that the other spellings are compared with.
// A lone --dir with its folder counts as an empty command line too, and the folder need not exist
// for the usage to be printed.
TEST(ServerCommandLine, prints_the_same_usage_for_help_words_and_an_empty_command_line) {
    const auto usage = server({});
    ASSERT_EQ(usage.exit_code, 0) << usage.err;
    EXPECT_EQ(usage.err, "");
    // The first entry spells out its type because the bare braces after it take theirs from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help"},
                                                 {"-h"},
                                                 {"--help"},
                                                 {"--dir", "srv"},
                                                 {"help", "--dir", "srv"}}) {
        const auto again = server(args);
        EXPECT_EQ(again.exit_code, 0);
        EXPECT_EQ(again.out, usage.out) << args[0];
    }
    const std::string& text = usage.out;
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the usage begins with this text.
    EXPECT_EQ(text.rfind("velmora-server: host a Velmora (Minecraft Java Edition 26.3) server\n\n"
                         "Usage: velmora-server [--dir DIR] <command>\n\n"
                         "  init        Set up a server here: the EULA, the world, the port, who "
                         "may join (asks, or takes flags:\n"
                         "              --eula --world NAME",
                         0),
              0u);
    // Each piece starts with a line break, which ties it to the beginning of a line and so checks
    // the indentation as well.
    for (const char* line : {
             "\n  stop, restart\n",
             "\n  status [--json]\n              Up or not, TPS, MSPT, players, RAM and CPU\n",
             "\n  import FILE Write server.toml from a vanilla server.properties\n",
             "\n  panel       A one-time login link for the web panel ([panel] in server.toml; "
             "127.0.0.1:8130 by\n"
             "              default)\n",
             "\n  op NAME, deop NAME\n  whitelist on|off|list, whitelist add|remove NAME\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Command words are case-sensitive, so RUN is unknown. Exit code 1 stands for an unknown command,
// 2 for a --dir without its folder. Only one --dir is taken: in the second case "--dir a" is
// consumed, and the next --dir is then read as the command word.
TEST(ServerCommandLine, command_line_failures_and_their_exit_codes) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        {{"RUN"}, 1, "velmora-server: unknown command RUN; `velmora-server help` lists them\n"},
        {{"--dir", "a", "--dir", "b", "status"},
         1,
         "velmora-server: unknown command --dir; `velmora-server help` lists them\n"},
        {{"status", "--dir"}, 2, "velmora-server: --dir needs a folder\n"},
        {{"--dir"}, 2, "velmora-server: --dir needs a folder\n"},
    };
    for (const auto& c : cases) {
        const auto result = server(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // The version line is compared whole, so it has to be changed together with the program's.
    const auto version = server({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "velmora-server nightly-2026-11-22\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // ASan needs far more address space than the limit leaves
#else
constexpr bool sanitized = false;
#endif

TEST(ServerCommandLine, refuses_to_start_without_room_for_its_stack) {
    // A constant instead of a second #if keeps the test body compiled in both kinds of build.
    if (sanitized || !velmora::testing::have_program("prlimit"))
        GTEST_SKIP() << "needs prlimit, no ASan";
    // 100 MB of address space cannot hold the 136 MiB stack; the command line is never read.
    const auto result = run_process({"prlimit", "--as=100000000", VELMORA_SERVER_PROGRAM, "help"});
    // The same "help" exits with 0 and prints the usage when there is room, so code 1 with empty
    // output shows that the guard ran first. The limit is about 95 MiB, well under the 136 MiB
    // needed.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("GuestStackUnavailable: ")) << result.err;
    // Starting at 1 skips the prefix already found at 0; a second hit would mean the message was
    // printed twice or wrapped in itself.
    EXPECT_EQ(result.err.find("GuestStackUnavailable: ", 1), std::string::npos);
    EXPECT_TRUE(result.err.ends_with("\n"));
}

}  // namespace

// The steps share one folder and depend on their order: the first import creates server.toml, and
// the second is refused because of it.
TEST(ServerCommandLine, import_writes_server_toml_once_and_reports_failures) {
    velmora::testing::TempDir dir;
    // The difficulty is given as a number on purpose: the import has to turn 2 into the word
    // "normal".
    velmora::testing::write_file(dir / "vanilla.properties", "max-players=50\ndifficulty=2\n");
    const auto folder = dir.path().string();
    const auto source = (dir / "vanilla.properties").string();
    const auto target = (dir / "server.toml").string();

    const auto wrote = server({"--dir", folder, "import", source});
    EXPECT_EQ(wrote.exit_code, 0) << wrote.err;
    EXPECT_EQ(wrote.out, "Wrote " + target + "\n");
    const std::string text = velmora::testing::read_file(dir / "server.toml");
    EXPECT_NE(text.find("max_players = 50"), std::string::npos) << text;
    EXPECT_NE(text.find("difficulty = \"normal\""), std::string::npos) << text;

    const auto again = server({"--dir", folder, "import", source});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "velmora-server: " + target + " already exists; move it away first\n");
    // The refused import must leave the existing file exactly as it was, not merely report an
    // error.
    EXPECT_EQ(velmora::testing::read_file(dir / "server.toml"), text);

    // server.toml still exists here, yet the message is about the missing argument, so that check
    // comes before the one for an existing file.
    const auto usage = server({"--dir", folder, "import"});
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_EQ(usage.err, "velmora-server: import needs the server.properties to read\n");
}

// The folder is checked before the command does its work. In the last case x.properties is never
// created either, but the error names the folder. The second case also shows that --dir may follow
// the command.
TEST(ServerCommandLine, a_dir_that_is_missing_or_not_a_folder_is_named) {
    velmora::testing::TempDir dir;
    velmora::testing::write_file(dir / "plain", "");
    const auto missing = (dir / "nowhere").string();
    const auto plain = (dir / "plain").string();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--dir", missing, "run"}, "velmora-server: " + missing + ": No such file or directory\n"},
        {{"run", "--dir", plain}, "velmora-server: " + plain + ": Not a directory\n"},
        {{"--dir", missing, "import", "x.properties"},
         "velmora-server: " + missing + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const auto result = server(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

// Ties the command table to the printed usage, so a new row needs both a handler and a place in
// the help text.
TEST(ServerCommandLine, every_command_word_is_listed_and_built) {
    const auto usage = server({"help"}).out;
    for (const auto& row : velmora::server::cli::command_table()) {
        const std::string word(row.word);
        // The word must follow a line's two-space indent or a comma and a space, and end at a
        // space, comma or line break. So "op" isn't satisfied by the tail of "deop", while
        // "restart" is found in "stop, restart".
        EXPECT_TRUE(std::regex_search(usage, std::regex("(\n  |, )" + word + "[ ,\n]"))) << word;
        EXPECT_TRUE(row.handler) << word;
    }
    EXPECT_EQ(usage.find("Not in this build yet"), std::string::npos) << usage;
    // An unknown word gives a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(velmora::server::cli::find_command("RUN"), nullptr);
    EXPECT_EQ(velmora::server::cli::find_command("pardon-ip")->word, "pardon-ip");
}

TEST(ServerCommandLine, restore_words) {
    using velmora::server::cli::parse_restore_args;
    const std::vector<std::string> full{"b1", "--yes", "--dimension", "minecraft:the_nether"};
    const auto parsed = parse_restore_args(full);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->backup, "b1");
    EXPECT_EQ(parsed->dimension, "minecraft:the_nether");
    EXPECT_TRUE(parsed->yes);
    // The first word is taken as the backup's name whatever it looks like, so a lone --dimension
    // is a name and no dimension is set.
    const std::vector<std::string> dimension_first{"--dimension"};
    EXPECT_EQ(parse_restore_args(dimension_first)->backup, "--dimension");
    EXPECT_FALSE(parse_restore_args(dimension_first)->dimension);

    const auto none = server({"restore"});
    EXPECT_EQ(none.err,
              "velmora-server: restore needs a backup (`velmora-server backups` lists them)\n");
    // Here --dimension comes after the backup and is read as an option, so its missing id is an
    // error, with exit code 1 where a bare --dir gives 2.
    const auto no_id = server({"restore", "b1", "--dimension"});
    EXPECT_EQ(no_id.err, "velmora-server: --dimension needs an id (like minecraft:the_nether)\n");
    EXPECT_EQ(no_id.exit_code, 1);
    // The flag counts at a later position too, but only as the exact word: a longer word that
    // starts with it is not accepted.
    EXPECT_TRUE(velmora::server::cli::json_flag(std::vector<std::string>{"x", "--json"}));
    EXPECT_FALSE(velmora::server::cli::json_flag(std::vector<std::string>{"--jsonx"}));
}
