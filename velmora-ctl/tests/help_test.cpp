// The help texts: the general help's fixed head and tail and its group listing, the usage
// text of a command, the re-flow of a detail (against Python's textwrap), and the program's
// help dispatch.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl_harness.hpp"
#include "velmora/ctl/commands.hpp"
#include "velmora/ctl/help.hpp"

namespace velmora::ctl::testing {
namespace {

using commands::CommandGroup;

// The text runs on through the first row of the first group, so it also pins that nothing stands
// between the usage lines and the listing, and that a row is two spaces, the name padded to 16
// characters, one space and the summary.
constexpr std::string_view head =
    "velmora-ctl: play and script a running Velmora from the command line.\n"
    "\n"
    "usage: velmora-ctl [--socket PATH] [--timeout SECONDS] [--api LINE] [--pretty] COMMAND "
    "[ARGS...]\n"
    "       velmora-ctl COMMAND --help      (or: velmora-ctl help COMMAND)\n"
    "\n"
    "Session:\n"
    "  launch           start Velmora with the control socket and wait until it answers\n";

// Of the two leading newlines the first ends the last row of the listing and the second leaves one
// blank line, so the join between the generated rows and the fixed text is tested too.
constexpr std::string_view tail =
    "\n"
    "\n"
    "Every reply is one JSON line. Errors are {\"error\": \"...\"}; the exit status is 0 on\n"
    "success, 1 when the game replied with an error, 2 for a usage error, 3 when the\n"
    "game cannot be reached or started, 4 while No AI is on (the launcher's settings) and 5 when\n"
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

TEST(Help, general_help_has_the_fixed_head_and_tail) {
    const auto text = commands::general_help();
    EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 400);
    EXPECT_TRUE(text.ends_with(tail));
}

// Every row appears once, under its group's title, in table order, whatever its flags.
TEST(Help, general_help_lists_every_row_under_its_group) {
    const auto lines = lines_of(commands::general_help());
    std::vector<std::string> expected;
    // The whole table is walked once per group, so rows of one group keep their table order even
    // where the table mixes groups. The casts assume that the group values run from 0 to
    // group_count - 1 in the order of the listing.
    for (int group = 0; group < commands::group_count; ++group) {
        expected.push_back(std::string(commands::group_title(static_cast<CommandGroup>(group))) +
                           ":");
        for (const auto& row : commands::table()) {
            if (static_cast<int>(row.group) != group) continue;
            std::string name(row.name);
            // The size test matters because resize would also cut a longer name. "events" gets ten
            // spaces, while "screenshot-sequence", with its 19 characters, stays whole and just
            // pushes its summary to the right.
            if (name.size() < 16) name.resize(16, ' ');
            expected.push_back("  " + name + " " + std::string(row.summary));
        }
    }
    std::vector<std::string> listed;
    // The head's title and usage lines come before the first group and must not count as rows. The
    // switch is made before the push, so the "Session:" title is itself collected, while the break
    // comes before the push and keeps the tail out.
    bool in_groups = false;
    for (const auto& line : lines) {
        if (line == "Session:") in_groups = true;
        if (line.starts_with("Every reply")) break;
        if (in_groups && !line.empty()) listed.push_back(line);
    }
    // Comparing whole lists makes a missing, doubled or misplaced row fail, as well as a wrong
    // title.
    EXPECT_EQ(listed, expected);
    const auto observe = std::find(listed.begin(), listed.end(), "Observe (JSON state):");
    // This has to stop the test, since the lines below index from the iterator: observe[1] and
    // observe[2] are the two rows right after the title.
    ASSERT_NE(observe, listed.end());
    EXPECT_TRUE(observe[1].starts_with("  events "));
    EXPECT_TRUE(observe[2].starts_with("  input-log "));
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        "  screenshot-sequence write a sequence of frames as PNGs"),
              listed.end());
}

TEST(Help, usage_text_of_sleep) {
    const auto* sleep = commands::find_command("sleep");
    ASSERT_NE(sleep, nullptr);
    // The summary is stored without its capital and full stop, and the usage text adds both.
    // Examples are indented by two spaces under their own heading.
    EXPECT_EQ(commands::command_usage(*sleep),
              "usage: velmora-ctl sleep SECONDS\n\nWait (in scripts).\n\nExamples:\n  sleep 0.5\n");
}

TEST(Help, usage_text_with_detail_and_without_examples) {
    // The detail mixes a double space, a newline and a tab after a space, and each run must come
    // out as one space. With no examples the heading is left out too, and the text ends in a
    // single newline.
    const commands::CommandSpec detailed{
        std::nullopt,          "x",   "x ARG", "do x", "one  two\nthree\t four", {}, {}, {},
        CommandGroup::session, false, false};
    EXPECT_EQ(commands::command_usage(detailed),
              "usage: velmora-ctl x ARG\n\nDo x.\n\none two three four\n");
    // An empty detail must leave no blank paragraph behind: the text ends right after the summary.
    const commands::CommandSpec bare{std::nullopt,          "y",   "y",  "do y", "", {}, {}, {},
                                     CommandGroup::session, false, false};
    EXPECT_EQ(commands::command_usage(bare), "usage: velmora-ctl y\n\nDo y.\n");
}

// The first character takes its full upper-case form, which may be several characters.
TEST(Help, summary_starts_with_its_full_upper_case_form) {
    EXPECT_EQ(commands::capitalize_first("wait"), "Wait");
    // The first character is a UTF-8 sequence, not a byte: the two bytes of the sharp s become the
    // two letters SS, and the next case grows from two bytes to three. A result of the same length
    // as the input cannot be assumed.
    EXPECT_EQ(commands::capitalize_first("\u00DFig"), "SSig");
    EXPECT_EQ(commands::capitalize_first("\u0149x"), "\u02BCNx");
    // The last letter stays small, so the change stops after the first character.
    EXPECT_EQ(commands::capitalize_first("\u00E9t\u00E9"), "\u00C9t\u00E9");
    EXPECT_EQ(commands::capitalize_first("1st"), "1st");
    EXPECT_EQ(commands::capitalize_first(""), "");
}

TEST(Help, table_lookups_and_flags) {
    const auto* alias = commands::find_command("look-at-block");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->wire, "look-at block");
    // The subtraction works because the lookup returns a pointer into the table itself, not to a
    // copy. It pins the row's position, so a row put in before it changes the 36.
    EXPECT_EQ(alias - commands::table().data(), 36);
    // Lookup is by the exact name: the wire form with its space, another case and a trailing space
    // each find nothing.
    EXPECT_EQ(commands::find_command("look-at block"), nullptr);
    EXPECT_EQ(commands::find_command("Launch"), nullptr);
    EXPECT_EQ(commands::find_command("launch "), nullptr);
    EXPECT_EQ(commands::find_command("launch"), commands::table().data());
    EXPECT_EQ(commands::table().size(), 115u);
    std::set<std::string_view> names, not_tools, in_tool;
    for (const auto& row : commands::table()) {
        // insert reports false in second when the name is already there, which is how a doubled
        // name shows. A lookup by name could reach just one of two such rows.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (!row.mcp_tool) not_tools.insert(row.name);
        if (row.in_tool) in_tool.insert(row.name);
        EXPECT_FALSE(row.summary.empty()) << row.name;
        // The usage text adds the full stop, so a summary that brought its own would print two.
        EXPECT_FALSE(row.summary.ends_with('.')) << row.name;
        for (const auto example : row.examples)
            EXPECT_TRUE(example.starts_with("velmora-ctl ") || row.name == "sleep") << row.name;
    }
    // The two flags are independent: hold, script, sleep and mcp are in both sets, launch just in
    // the second. A new row with mcp_tool off or in_tool on has to be added here, in any order, as
    // sets are compared.
    EXPECT_EQ(not_tools,
              (std::set<std::string_view>{"menu", "hold", "chat-log", "render-distance", "script",
                                          "sleep", "mcp", "gpu-passes", "trace",
                                          "screenshot-sequence", "render-capture", "fly"}));
    EXPECT_EQ(in_tool,
              (std::set<std::string_view>{"launch", "wait-ready", "logs", "hunt", "collect", "hold",
                                          "interact-entity", "script", "sleep", "mcp"}));
    EXPECT_EQ(commands::find_command("status")->replies.size(), 29u);
    EXPECT_EQ(commands::find_command("hello")->replies.size(), 3u);
    EXPECT_EQ(commands::usage_line("hold"), "velmora-ctl hold KEY SECONDS");
    // An unknown name comes back as it is, without the program's name in front, so callers get no
    // null to handle.
    EXPECT_EQ(commands::usage_line("nosuch"), "nosuch");
}

// Python's textwrap fills the same way for words of ASCII text: lines of at most 78 bytes,
// a longer word alone and uncut.
TEST(Help, reflow_matches_textwrap) {
    // A skip on a build server would pass unnoticed, so there the missing interpreter is a
    // failure.
    if (!velmora::testing::have_program("python3")) {
        if (std::getenv("CI") != nullptr) FAIL() << "python3 is missing";
        GTEST_SKIP() << "python3 is missing";
    }
    // The second text tests the edges: 90 letters exceed the width and stand alone, 78 fill a line
    // exactly, and 77 plus a space and "z" make 79, so "z" moves down. In the third, 48 characters
    // are used before the 37 letters, which would make 86 and so wrap.
    const std::vector<std::string> details{
        "Walks to the block, looks at it and holds the attack key until the block breaks or the "
        "time-out passes; blocks out of reach are refused before any key is pressed.",
        std::string(90, 'w') + " short words after a long one " + std::string(78, 'x') + " " +
            std::string(77, 'y') + " z",
        "a\n\nb   c\td " + std::string(40, 'e') + " " + std::string(37, 'f') + " g",
    };
    for (const auto& detail : details) {
        // The split and join folds white space as reflow does, and the two switched-off breaks
        // keep long words whole. print adds the final newline that reflow's result must therefore
        // have as well.
        const auto python = velmora::testing::run_process(
            {"python3", "-c",
             "import sys, textwrap\n"
             "text = sys.stdin.read()\n"
             "print(textwrap.fill(' '.join(text.split()), width=78, break_long_words=False, "
             "break_on_hyphens=False))"},
            detail);
        ASSERT_EQ(python.exit_code, 0) << python.err;
        EXPECT_EQ(commands::reflow(detail), python.out) << detail;
    }
}

TEST(Help, program_prints_help_for_each_way_of_asking) {
    velmora::testing::TempDir dir;
    // The endpoint file is not created, so these answers have to come without a running game.
    const std::map<std::string, std::string> env{{"VELMORA_HOME", (dir / "home").string()},
                                                 {"VELMORA_CONTROL", (dir / "none.json").string()}};
    const auto general = commands::general_help();
    // Asking for nothing counts as asking for help. A leading --help wins over the word after it,
    // and the value of --socket is not taken for the command.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--pretty"}, {"-h"}, {"--help", "x"}, {"help"}, {"--socket", "s", "help"}}) {
        const auto run = run_ctl(args, dir.path(), env);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, general);
    }
    // A word after the command's name is ignored by help. For mcp and script the flag must print
    // the usage text instead of starting them.
    for (const auto& [args, command] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"goto", "--help"}, "goto"},
             {{"help", "goto", "x"}, "goto"},
             {{"mcp", "--help"}, "mcp"},
             {{"script", "-h"}, "script"}}) {
        const auto run = run_ctl(args, dir.path(), env);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, commands::command_usage(*commands::find_command(command)));
    }
    // Errors go to standard output as one JSON line, like other replies, with exit status 2 for
    // usage. The two ways of asking about an unknown command have different texts.
    const auto unknown = run_ctl({"help", "nosuch"}, dir.path(), env);
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out,
              "{\"error\":\"unknown command nosuch; velmora-ctl help lists them, velmora-ctl help "
              "--game lists "
              "the game's own\",\"kind\":\"usage\"}\n");
    const auto no_help = run_ctl({"nosuch", "--help"}, dir.path(), env);
    EXPECT_EQ(no_help.exit_code, 2);
    EXPECT_EQ(no_help.out,
              "{\"error\":\"no help for nosuch; velmora-ctl help --game lists the game's own "
              "commands\",\"kind\":\"usage\"}\n");
    // The flag asks for help directly after the command's name. Behind the arguments it is
    // refused, so the goto is not carried out.
    const auto inside = run_ctl({"goto", "1", "2", "3", "--help"}, dir.path(), env);
    EXPECT_EQ(inside.exit_code, 2);
    EXPECT_EQ(
        inside.out,
        "{\"error\":\"use velmora-ctl COMMAND --help outside scripts\",\"kind\":\"usage\"}\n");
}

}  // namespace
}  // namespace velmora::ctl::testing
