// Reading the engine's launch command as the engine reads it: where the game's folder and
// home end up, which arguments take values, and where reading stops.
#include "velmora/mod_package/game_args.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velmora::mod_package {
namespace {

namespace fs = std::filesystem;

// The tests expect these values where a case does not override them: the working folder becomes
// the game folder, and VELMORA_HOME the home.
platform::ProcessLaunch command(std::vector<std::string> args) {
    platform::ProcessLaunch invocation;
    invocation.program = "/opt/game/velmora-client";
    invocation.args = std::move(args);
    invocation.working_dir = "/srv/mc";
    invocation.set_env("VELMORA_HOME", "/home/u/.velmora");
    return invocation;
}

// --control-socket and --transfers are unknown to the reader and still become options with their
// values. What follows --dedicated stays raw text.
TEST(GameArgs, reads_the_supervisors_own_launch_command) {
    const auto args = read_game_args(
        command({"--resources", "/srv/mc/resources", "--control-socket",
                 "/srv/mc/.velmora/engine.json", "--transfers", "a=1", "--dedicated", "--nogui"}));
    ASSERT_TRUE(args.has_value()) << args.error().message;
    EXPECT_EQ(args->game_dir, fs::path("/srv/mc"));
    EXPECT_EQ(args->home, fs::path("/home/u/.velmora"));
    const std::vector<GameArg> expected{
        GameOption{"--resources", "/srv/mc/resources"},
        GameOption{"--control-socket", "/srv/mc/.velmora/engine.json"},
        GameOption{"--transfers", "a=1"}, DedicatedArgs{{"--nogui"}}};
    EXPECT_EQ(args->args, expected);
}

TEST(GameArgs, options_flags_and_where_reading_stops) {
    struct Case {
        std::vector<std::string> args;
        std::vector<GameArg> items;
        // The defaults repeat what command() sets, so a row names a home or game folder only when
        // its arguments change it.
        fs::path home = "/home/u/.velmora";
        fs::path game_dir = "/srv/mc";
    };
    const Case cases[] = {
        // The last --home wins; one after --dedicated is only a dedicated argument.
        {{"--home", "a", "--home", "/b", "--dedicated", "--home", "c"},
         {DedicatedArgs{{"--home", "c"}}},
         "/b"},
        {{"--gameDir", "g", "--game-dir", "h"}, {}, "/home/u/.velmora", "/srv/mc/h"},
        // Reading stops at help; what follows changes nothing.
        {{"--help", "--home", "/x"}, {GameFlag{"--help"}}},
        {{"--pregen"}, {GameFlag{"--pregen"}}},
        // An option takes the next argument whatever it looks like.
        {{"--resources", "--pregen"}, {GameOption{"--resources", "--pregen"}}},
        {{"--HELP", "x"}, {GameOption{"--HELP", "x"}}},
        {{"--dev-mod", "m", "--no-pause"}, {GameFlag{"--no-pause"}}},
        {{"--dedicated"}, {DedicatedArgs{}}},
    };
    // The first argument labels a failure, so each row needs at least one.
    for (const auto& c : cases) {
        const auto args = read_game_args(command(c.args));
        ASSERT_TRUE(args.has_value()) << c.args.front();
        EXPECT_EQ(args->args, c.items) << c.args.front();
        EXPECT_EQ(args->home, c.home) << c.args.front();
        EXPECT_EQ(args->game_dir, c.game_dir) << c.args.front();
    }
}

TEST(GameArgs, a_missing_value_or_text_that_is_not_utf8_is_refused) {
    // The leading --pregen shows that a flag is satisfied alone, and that the error names the
    // option which ran out of arguments.
    auto missing = read_game_args(command({"--pregen", "--resources"}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing value after --resources");
    EXPECT_EQ(missing.error().code, std::errc::invalid_argument);
    // A name the reader does not know is assumed to take a value, so alone it fails in the same
    // way.
    auto last = read_game_args(command({"--weird"}));
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().message, "missing value after --weird");
    // The byte c3 opens a two-byte UTF-8 sequence that nothing completes.
    auto bad = read_game_args(command({"--resources", "caf\xc3"}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "game arguments must be valid UTF-8");
}

TEST(GameArgs, home_comes_from_the_commands_environment_before_ours) {
    ::setenv("APPDATA", "/appdata", 1);
    ::setenv("VELMORA_HOME", "/ours", 1);
    // Our own environment now holds both variables, so each result below shows which source was
    // used.
    auto invocation = command({});
    // Removing the variable from the command also hides our "/ours", while APPDATA, which the
    // command does not mention, still comes through from our environment.
    invocation.remove_env("VELMORA_HOME");
    EXPECT_EQ(child_home(invocation).value(), fs::path("/appdata/velmora"));
    invocation.set_env("VELMORA_HOME", "");  // empty counts as unset
    EXPECT_EQ(child_home(invocation).value(), fs::path("/appdata/velmora"));
    invocation.set_env("VELMORA_HOME", "rel/home");  // relative to the working folder
    EXPECT_EQ(child_home(invocation).value(), fs::path("/srv/mc/rel/home"));
    invocation.remove_env("VELMORA_HOME");
    // With both hidden only the temporary folder is left.
    invocation.remove_env("APPDATA");
    EXPECT_EQ(child_home(invocation).value(), fs::temp_directory_path() / "velmora");
    invocation = command({});
    // Clearing drops the command's changes altogether, the setting made by command() included, so
    // our own value shows through again.
    invocation.env.clear();
    EXPECT_EQ(child_home(invocation).value(), fs::path("/ours"));
    ::unsetenv("APPDATA");
    ::unsetenv("VELMORA_HOME");
}

}  // namespace
}  // namespace velmora::mod_package
