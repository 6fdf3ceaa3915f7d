// Writing the settings file from its template, checked with tomllib.
#include "velmora/server_launch/settings_template.hpp"

#include <gtest/gtest.h>
#include <functional>

#include "toml_peers.hpp"

using namespace velmora::server_launch;
namespace vt = velmora::server_launch::toml;

namespace {

// The template with one line replaced (the line holding `old_line` exactly).
std::string template_with(std::string_view old_line, std::string_view new_line) {
    std::string text(server_toml_template());
    // The newline ties the match to the end of a line, so "[properties]" is found only where
    // nothing follows it. It is not part of the replaced length and stays in the text.
    const auto at = text.find(std::string(old_line) + "\n");
    EXPECT_NE(at, std::string::npos) << old_line;
    text.replace(at, old_line.size(), new_line);
    return text;
}

}  // namespace

TEST(SettingsTemplate, default_settings_write_the_template_byte_for_byte) {
    const auto text = server_toml_template();
    // The size is in bytes and, with the line count, pins the template itself. Any edit to the
    // template means updating both numbers, along with the full lines quoted in the cases below.
    EXPECT_EQ(text.size(), 7483u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 111);
    // With default settings each value must be written exactly as the template spells it, and no
    // optional section may be added.
    EXPECT_EQ(write_server_toml(Settings{}), text);
}

TEST(SettingsTemplate, changed_values_keep_their_line_and_comment) {
    // One change to default settings and the whole file expected from it, so a side effect on any
    // other line fails the case too.
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::string expected;
    };
    // The full template text, used by the case whose new section goes after the last line.
    const std::string tail = std::string(server_toml_template());
    // Only the value is replaced, and the comment behind it keeps its spacing: "Hi" pulls the
    // comment to the left and a longer motd pushes it to the right, with no realignment.
    const std::vector<Case> cases = {
        {"same-width port", [](Settings& s) { s.server.port = 25566; },
         template_with("port = 25565                 # the port players connect to",
                       "port = 25566                 # the port players connect to")},
        {"longer motd", [](Settings& s) { s.server.motd = "A Longer Minecraft Server"; },
         template_with(
             "motd = \"A Minecraft Server\"  # the line under the server's name in the server list",
             "motd = \"A Longer Minecraft Server\"  # the line under the server's name in the "
             "server list")},
        {"shorter motd", [](Settings& s) { s.server.motd = "Hi"; },
         template_with(
             "motd = \"A Minecraft Server\"  # the line under the server's name in the server list",
             "motd = \"Hi\"  # the line under the server's name in the server list")},
        {"string seed", [](Settings& s) { s.world.seed = "12345"; },
         template_with(
             "seed = \"\"                    # empty: a random seed on the first start",
             "seed = \"12345\"                    # empty: a random seed on the first start")},
        {"properties under their header in key order",
         [](Settings& s) {
             // The three keys are inserted out of order and must come out sorted. "rcon.password"
             // needs quotes, because a bare dot in TOML would make a table rcon with a key
             // password; the quote inside its value is escaped.
             s.properties.insert_or_assign("spawn-protection", vt::Value(16));
             s.properties.insert_or_assign("allow-flight", vt::Value(true));
             s.properties.insert_or_assign("rcon.password", vt::Value("p\"w"));
         },
         template_with("[properties]",
                       "[properties]\nallow-flight = true\n\"rcon.password\" = \"p\\\"w\"\n"
                       "spawn-protection = 16")},
        {"legacy combat appended after the last line", [](Settings& s) { s.combat.legacy = true; },
         tail + "\n[combat]\nlegacy = true\n"},
        {"api token", [](Settings& s) { s.api.token = "0123456789abcdef"; },
         template_with("token = \"\"                   # its token (16 characters or more); \"\" a "
                       "new random one at every start",
                       "token = \"0123456789abcdef\"                   # its token (16 characters "
                       "or more); \"\" a new random one at every start")},
    };
    for (const auto& c : cases) {
        // Starting from new defaults keeps the changes of one case out of the next.
        Settings s;
        c.change(s);
        EXPECT_EQ(write_server_toml(s), c.expected) << c.name;
    }
}

TEST(SettingsTemplate, optional_sections_are_appended_in_order_with_sub_tables) {
    Settings s;
    // The proxy is set first but written second, because the sections come in name order. One key
    // away from its default is enough to write a section whole, with its untouched keys.
    s.proxy.enabled = true;
    s.anticheat.alert_level = 3;
    const auto text = write_server_toml(s);
    // Neither change touches a line of the template, so that part keeps its length and what
    // follows it is exactly the appended text.
    const auto appended = text.substr(server_toml_template().size());
    // Plain keys come before the sub-tables, since in TOML a key after [anticheat.combat] would
    // belong to that table. A blank line precedes each top-level section but no sub-table. The
    // timer's decay prints with many digits because it is the single-precision 0.02 widened to
    // double.
    EXPECT_EQ(appended,
              "\n[anticheat]\nalert_level = 3\nalerts = true\nenabled = true\n"
              "log = \"logs/anticheat.log\"\nstrikes = \"anticheat-strikes.json\"\n"
              "[anticheat.combat]\nalert = 5.0\nban_after = 2\ndecay = 0.5\nenabled = true\n"
              "kick = 20.0\nsetback = 2.0\n"
              "[anticheat.ground]\nalert = 15.0\nban_after = 2\ndecay = 2.0\nenabled = true\n"
              "kick = 30.0\nsetback = 10.0\n"
              "[anticheat.prediction]\nalert = 0.0\nban_after = 0\ndecay = 2.0\nenabled = true\n"
              "kick = 0.0\nsetback = 0.0\ntolerance = 0.03\n"
              "[anticheat.timer]\nalert = 0.0\nban_after = 0\ndecay = 0.019999999552965164\n"
              "enabled = true\nkick = 0.0\nmax_lag_ms = 1000.0\nsetback = 0.0\n"
              "tolerance_ms = 300.0\n"
              "\n[proxy]\nenabled = true\ngame_port = 0\nhold_seconds = 60\n");
}

// Python's tomllib reads each written file to exactly the settings' TOML form.
TEST(SettingsTemplate, tomllib_reads_every_written_file_as_the_settings_table) {
    // The first record stays at its defaults; the others collect values that are easy to write
    // wrongly.
    std::vector<Settings> records(7);
    // Covers the characters that need escapes in a TOML string, and UTF-8 sequences of two and
    // four bytes.
    records[1].server.motd = "quote \" backslash \\ tab \t unicode \xc3\xa9 \xf0\x9f\x98\x80";
    records[1].world.seed = "-42";
    records[1].server.max_viewed_loaded_chunks = 100000;
    // In single precision 0.1 is really 0.10000000149011612, and the file has to carry that value,
    // not 0.1.
    records[2].anticheat.timer.decay = 0.1f;
    // Far below the range of a float, so this key only survives as a double. The next line is the
    // other extreme, the largest finite float.
    records[2].anticheat.prediction.tolerance = 1e-300;
    records[2].anticheat.ground.kick = 3.4028234663852886e38f;
    records[2].chat_filter.log = "logs/\"odd\".log";
    // An empty list must be written as such, not left out as if it were the default, which has
    // entries.
    records[3].prune_chunks.keep_files = {};
    records[3].prune_chunks.mode = PruneMode::delete_chunks;
    // The smallest 64-bit integer. It is built by subtraction because 9223372036854775808 without
    // its sign does not fit a long long literal.
    records[3].prune_chunks.min_inhabited_ticks = -9223372036854775807LL - 1;
    records[3].entities.dab = true;
    records[3].biome_regions.adopt_installed = true;
    records[4].discord.events = {"kick", "announce"};
    records[4].discord.webhook = "https://example.invalid/hook";
    records[4].discord.enabled = false;
    records[4].properties.insert_or_assign("motd-extra", vt::Value("x"));
    // A key with a dot again, this time with a float value; the entries around it add a string and
    // a negative integer.
    records[4].properties.insert_or_assign("level.type", vt::Value(2.5));
    records[4].properties.insert_or_assign("max-tick-time", vt::Value(std::int64_t{-1}));
    records[5].missing_mods.allow = true;
    records[5].combat.legacy = true;
    records[5].proxy.game_port = 25566;
    // The smallest positive float, about 1.4e-45, which must not be rounded to zero when written.
    records[5].anticheat.timer.setback = std::numeric_limits<float>::denorm_min();
    // Properties that are no scalar keep their own form, not their text as a string.
    vt::Table nested;
    nested.insert_or_assign("depth", vt::Value(2));
    nested.insert_or_assign("names", vt::Value(vt::Array{vt::Value("a"), vt::Value("b")}));
    records[6].properties.insert_or_assign("ports",
                                           vt::Value(vt::Array{vt::Value(1), vt::Value(2)}));
    records[6].properties.insert_or_assign("generator", vt::Value(nested));
    // A date without time or offset is a TOML type of its own and must not come back as a string
    // or a full timestamp.
    records[6].properties.insert_or_assign(
        "since", vt::Value(vt::DateTime{.date = vt::LocalDate{2026, 12, 27},
                                        .time = std::nullopt,
                                        .offset_minutes = std::nullopt,
                                        .offset_is_z = false}));

    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(write_server_toml(r));
    const auto python = toml_peers::tomllib_load_many(texts);
    ASSERT_TRUE(python.is_array()) << python.dump();
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(python[i].contains("document")) << python[i].dump() << "\n" << texts[i];
        // The expected side comes from the record's own TOML form, so the test proves that the
        // written text and that form agree, types included.
        const auto expected = toml_peers::tagged(records[i].to_toml_value());
        EXPECT_TRUE(toml_peers::same(python[i]["document"], expected))
            << "record " << i << "\ntomllib: " << python[i]["document"].dump()
            << "\nmeant:   " << expected.dump() << "\n"
            << texts[i];
    }
}
