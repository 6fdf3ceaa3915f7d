// Loading the settings file: each way of failing, UTF-8, syntax errors and defaults.
#include <gtest/gtest.h>

#include "velmora/server_launch/settings.hpp"
#include "velmora/testing/hex.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/testing/utf8_cases.hpp"

namespace velmora::server_launch {
namespace {

using testing::TempDir;
using testing::write_file;

// Puts a server.toml into a temporary directory, gives that directory to Settings::load and
// compares the Settings or the error message that comes back. Messages from load start with the
// path of the file; those from Settings::parse, which takes text alone, start directly with the
// reading error or the broken rule. Text is first read into Settings and then checked against the
// rules, and the tests tell these two stages apart by their messages. Each test has its own
// directory, so no file carries over between tests.
TEST(SettingsLoad, reports_the_file_and_the_reason_for_each_way_of_failing) {
    TempDir dir;
    const std::string path = (dir / "server.toml").string();
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no server.toml at all
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no file", std::nullopt,
         path + ": No such file or directory (run `velmora-server init` first)"},
        {"bytes that are not UTF-8", std::string("motd = \"\xFF\"\n"),
         path + ": stream did not contain valid UTF-8 (run `velmora-server init` first)"},
        {"a reading error keeps its caret block", std::string("[server]\nport = 70000\n"),
         path + ": TOML parse error at line 2, column 8\n  |\n2 | port = 70000\n  |        ^^^^^\n"
                "invalid value: integer `70000`, expected u16\n"},
        {"a rule gets no init hint", std::string("[server]\nport = 0\n"),
         path + ": server.port must be a port number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case wrote, so a case without text meets a missing file
        // wherever it stands in the table. In the first round there is nothing to remove, which
        // remove accepts.
        std::filesystem::remove(dir / "server.toml");
        if (c.file) write_file(dir / "server.toml", *c.file);
        const auto loaded = Settings::load(dir.path());
        ASSERT_FALSE(loaded.has_value()) << c.name;
        EXPECT_EQ(loaded.error().message, c.expected) << c.name;
    }

    // The last case left a regular file under this name, and a directory can't be created until it
    // is gone.
    std::filesystem::remove(dir / "server.toml");
    std::filesystem::create_directory(dir / "server.toml");
    EXPECT_EQ(Settings::load(dir.path()).error().message,
              path + ": Is a directory (run `velmora-server init` first)");
}

TEST(SettingsLoad, refuses_exactly_the_text_that_is_not_utf8) {
    TempDir dir;
    // Just the middle of the message: the path before it and the init hint after it are left out,
    // so the test depends on neither.
    const std::string refusal = ": stream did not contain valid UTF-8";
    for (const auto& c : testing::utf8_cases()) {
        SCOPED_TRACE(c.name);
        write_file(dir / "server.toml", "motd = \"" + testing::from_hex_text(c.hex) + "\"\n");
        const auto loaded = Settings::load(dir.path());
        // Well-formed text may still be refused, for a control character in a string.
        const bool refused_encoding =
            !loaded.has_value() && loaded.error().message.find(refusal) != std::string::npos;
        // Checks both directions: malformed bytes must get this refusal, and well-formed bytes
        // must not.
        EXPECT_EQ(refused_encoding, !c.well_formed)
            << (loaded ? std::string("loaded") : loaded.error().message);
    }
}

TEST(SettingsLoad, a_syntax_error_is_shown_at_its_position) {
    TempDir dir;
    write_file(dir / "server.toml", "[server]\nport = = 1\n");
    const auto loaded = Settings::load(dir.path());
    ASSERT_FALSE(loaded.has_value());
    // The expected text stops after "column ", which fixes the line as 2 but leaves open where in
    // `port = = 1` the parser points.
    EXPECT_TRUE(loaded.error().message.starts_with((dir / "server.toml").string() +
                                                   ": TOML parse error at line 2, column "))
        << loaded.error();
}

TEST(SettingsLoad, empty_and_comment_only_files_are_the_defaults) {
    TempDir dir;
    for (const char* text : {"", "# nothing here\n\n"}) {
        write_file(dir / "server.toml", text);
        const auto loaded = Settings::load(dir.path());
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(*loaded == Settings{});
    }
}

TEST(SettingsParse, reads_then_validates_the_given_text_only) {
    TempDir dir;
    // Port 0 breaks a rule, so a parse that took its settings from this file would be refused
    // instead of giving 25566.
    write_file(dir / "server.toml", "[server]\nport = 0\n");
    const auto parsed = Settings::parse("[server]\nport = 25566\n[world]\nseed = 42\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->server.port, 25566);
    // The seed is held as text, so the integer 42 comes back as "42".
    EXPECT_EQ(parsed->world.seed, "42");

    // Reading comes before validation: a bad kind is reported even when a rule also fails.
    EXPECT_EQ(Settings::parse("[server]\nport = 0\nmotd = 1\n").error().message,
              "TOML parse error at line 3, column 8\n  |\n3 | motd = 1\n  |        ^\n"
              "invalid type: integer `1`, expected a string\n");
    // Values the readers take as read, refused afterwards by the rules.
    const std::vector<std::pair<std::string, std::string>> refused_by_rules{
        {"[world]\ngame_mode = \"Survival\"\n",
         "world.game_mode is \"Survival\": use survival, creative, adventure, spectator"},
        {"[anticheat.timer]\nsetback = 1e300\n",
         "anticheat.timer: setback, alert, kick and decay are numbers from 0 up"},
        {"[anticheat]\nalert_level = 9\n",
         "anticheat: alert_level is a permission level from 0 to 4"},
        {"[anticheat.prediction]\ntolerance = 0\n",
         "anticheat.prediction: tolerance is a number of blocks above 0"},
        {"[proxy]\nhold_seconds = 0\n", "proxy.hold_seconds must be from 1 to 3600"},
        {"[properties]\nwhite-list = true\n",
         "[properties] sets white-list: set server.whitelist instead"},
    };
    // Messages are compared whole and have no path in front, because parse has no file to name.
    for (const auto& [text, line] : refused_by_rules)
        EXPECT_EQ(Settings::parse(text).error().message, line) << text;
}

}  // namespace
}  // namespace velmora::server_launch
