// How a TOML reading error is shown: the caret block or the key path.
#include "velmora/server_launch/toml_read_error.hpp"

#include <gtest/gtest.h>

namespace velmora::server_launch {
namespace {

// Checks both forms of TomlReadError::to_text. With a range and the source text it prints the
// failing line with a gutter and carets; lacking either, it prints the message and the key path.
// Errors gather that context through in_key, called from the innermost key outwards, and the last
// test fixes what each call may change.
struct RenderCase {
    const char* name;
    std::string source;
    // Half-open: in "[Server]" the range {1, 7} covers the six bytes of the name and leaves out
    // both brackets.
    ByteRange range;
    std::string expected;
};

TEST(TomlReadErrorText, renders_the_caret_block_at_the_failing_range) {
    const std::vector<RenderCase> cases{
        {"first line, first column",
         "[Server]\n",
         {1, 7},
         "TOML parse error at line 1, column 2\n  |\n1 | [Server]\n  |  ^^^^^^\nboom\n"},
        {"later line",
         "a = 1\n\n[server]\nport = 70000\n",
         {23, 28},
         "TOML parse error at line 4, column 8\n  |\n4 | port = 70000\n  |        ^^^^^\nboom\n"},
        // Columns count characters, carets count bytes.
        {"multibyte text before the column",
         "motd = \"h\xC3\xA9llo\" # \xE2\x82\xAC\nx = 1",
         {7, 15},
         "TOML parse error at line 1, column 8\n  |\n1 | motd = \"h\xC3\xA9llo\" # \xE2\x82\xAC\n"
         "  |        ^^^^^^^^\nboom\n"},
        {"multibyte key",
         "\xC3\xA9t\xC3\xA9 = 1\n",
         {0, 6},
         "TOML parse error at line 1, column 1\n  |\n1 | \xC3\xA9t\xC3\xA9 = 1\n  | "
         "^^^^^^\nboom\n"},
        {"column after multibyte",
         "\xC3\xA9 = x\n",
         {5, 6},
         "TOML parse error at line 1, column 5\n  |\n1 | \xC3\xA9 = x\n  |     ^\nboom\n"},
        {"carets stop at the line end",
         "t = [\n1]\n",
         {4, 8},
         "TOML parse error at line 1, column 5\n  |\n1 | t = [\n  |     ^\nboom\n"},
        {"empty range still gets one caret",
         "abc",
         {1, 1},
         "TOML parse error at line 1, column 2\n  |\n1 | abc\n  |  ^\nboom\n"},
        {"range at the very end",
         "a = 1\n",
         {6, 6},
         "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\nboom\n"},
        {"carriage returns are not shown",
         "a = 1\r\nb = x\r\n",
         {11, 12},
         "TOML parse error at line 2, column 5\n  |\n2 | b = x\n  |     ^\nboom\n"},
        {"two-digit line numbers widen the gutter",
         std::string(9, '\n') + "key = 1\n",
         {15, 16},
         "TOML parse error at line 10, column 7\n   |\n10 | key = 1\n   |       ^\nboom\n"},
    };
    for (const auto& c : cases) {
        TomlReadError error("boom");
        error.range = c.range;
        error.source = c.source;
        // Set in each row although no expected text contains it: once the position can be shown,
        // the key path is left out.
        error.key_path = {"hidden"};
        EXPECT_EQ(error.to_text(), c.expected) << c.name;
    }
}

TEST(TomlReadErrorText, without_a_position_shows_the_key_path) {
    TomlReadError error("invalid value: integer `70000`, expected u16");
    // The innermost key comes first and each further call puts its key in front, giving
    // server.port. nullopt stands for a key whose position is not known.
    error.in_key("port", std::nullopt).in_key("server", std::nullopt);
    EXPECT_EQ(error.to_text(), "invalid value: integer `70000`, expected u16\nin `server.port`\n");

    // With no key path either, the "in" line is dropped and not printed empty.
    TomlReadError bare("unknown field `x`, expected `legacy`");
    EXPECT_EQ(bare.to_text(), "unknown field `x`, expected `legacy`\n");

    // A range without the source text cannot be shown either.
    TomlReadError unplaced("m");
    unplaced.range = ByteRange{0, 1};
    unplaced.key_path = {"a", "b"};
    EXPECT_EQ(unplaced.to_text(), "m\nin `a.b`\n");
}

TEST(TomlReadErrorText, the_innermost_range_wins) {
    TomlReadError error("m");
    // The first range is the most precise, so the wider {0, 20} does not replace it, though its
    // key is still added to the path.
    error.in_key("timer", ByteRange{5, 9}).in_key("anticheat", ByteRange{0, 20});
    EXPECT_EQ(error.range, (ByteRange{5, 9}));
    EXPECT_EQ(error.key_path, (std::vector<std::string>{"anticheat", "timer"}));
}

}  // namespace
}  // namespace velmora::server_launch
