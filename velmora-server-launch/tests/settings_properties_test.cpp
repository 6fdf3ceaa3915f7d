// Writing server.properties from the settings, keeping the keys they do not own.
#include "velmora/server_launch/settings_properties.hpp"

#include <gtest/gtest.h>
#include <filesystem>

#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using velmora::java_properties::Properties;
using velmora::server_launch::effective_op_permission_level;
using velmora::server_launch::effective_property;
using velmora::server_launch::PropertyPairs;
using velmora::server_launch::read_properties_file;
using velmora::server_launch::Settings;
using velmora::server_launch::write_server_properties;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

namespace {

// Turns Settings into server.properties and checks the result by reading the file back.
// Settings::to_property_pairs gives an ordered list of keys and values, and
// write_server_properties merges that list into the file of the given directory: keys from the
// settings replace the stored ones, other keys stay. The effective_ functions answer which value
// holds once the settings are laid over the file. A file that can't be parsed, or a link that
// leads nowhere, must come through a failed write unchanged.
Properties stored(const TempDir& dir) {
    auto document = read_properties_file(dir / "server.properties");
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. After
    // a failed read the test goes on with an empty Properties.
    EXPECT_TRUE(document) << document.error();
    return document.value_or(Properties{});
}

std::string get(const Properties& p, std::string_view key) {
    // The marker keeps a missing key apart from a key with an empty value, such as server-ip in
    // the default settings.
    return std::string(p.get(key).value_or("<none>"));
}

}  // namespace

TEST(SettingsProperties, default_settings_write_the_owned_keys_after_the_comment_and_date) {
    TempDir dir;
    // 2026-12-21 20:49:37.250 UTC.
    velmora::testing::ManualClock clock(
        velmora::testing::ManualClock::Mode::hand,
        velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(1797886177250)));
    auto pairs = write_server_properties(Settings{}, dir.path(), clock);
    ASSERT_TRUE(pairs) << pairs.error().message;
    ASSERT_EQ(pairs->size(), 21u);
    const std::string text = read_file(dir / "server.properties");
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The lines end in CRLF, and the date drops the clock's 250 milliseconds.
    EXPECT_EQ(text.rfind("#Minecraft server properties\r\n#Mon Dec 21 20:49:37 UTC 2026\r\n", 0),
              0u)
        << text;
    const auto document = stored(dir);
    // As many keys as pairs: a new file gets nothing beyond what the settings write.
    EXPECT_EQ(document.size(), 21u);
    EXPECT_EQ(get(document, "server-ip"), "");
    EXPECT_EQ(get(document, "level-seed"), "");
    EXPECT_EQ(get(document, "motd"), "A Minecraft Server");
    EXPECT_EQ(get(document, "server-port"), "25565");
    for (const auto& [key, value] : *pairs) EXPECT_EQ(get(document, key), value) << key;
    // Sorted store: the pairs' order does not show in the file.
    EXPECT_LT(text.find("difficulty="), text.find("motd="));
    // The game keeps secrets here, so a new file is its owner's alone.
    EXPECT_EQ(fs::status(dir / "server.properties").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SettingsProperties, keys_the_settings_do_not_name_keep_their_values) {
    TempDir dir;
    // One key the settings don't write and one they do, to show the merge going both ways.
    write_file(dir / "server.properties", "spawn-protection=16\nmotd=Old\n");
    ASSERT_TRUE(write_server_properties(Settings{}, dir.path()));
    const auto document = stored(dir);
    EXPECT_EQ(get(document, "spawn-protection"), "16");
    EXPECT_EQ(get(document, "motd"), "A Minecraft Server");
}

TEST(SettingsProperties, properties_entries_follow_the_owned_keys_in_key_order) {
    Settings settings;
    // Inserted out of order and with three kinds of value: the pairs must come out sorted by key,
    // with the integer and the boolean written as text.
    settings.properties.insert_or_assign("max-world-size", std::int64_t{1000});
    settings.properties.insert_or_assign("allow-flight", true);
    settings.properties.insert_or_assign("level-type", "minecraft:flat");
    const PropertyPairs pairs = settings.to_property_pairs();
    // The 21 owned keys take indexes 0 to 20, so the three entries start at 21.
    ASSERT_EQ(pairs.size(), 24u);
    EXPECT_EQ(pairs[21], (std::pair<std::string, std::string>{"allow-flight", "true"}));
    EXPECT_EQ(pairs[22], (std::pair<std::string, std::string>{"level-type", "minecraft:flat"}));
    EXPECT_EQ(pairs[23], (std::pair<std::string, std::string>{"max-world-size", "1000"}));
}

TEST(SettingsProperties, the_proxy_puts_the_game_on_loopback_in_place) {
    Settings settings;
    settings.server.bind = "0.0.0.0";
    settings.proxy.enabled = true;
    settings.proxy.game_port = 25570;
    const PropertyPairs pairs = settings.to_property_pairs();
    // Pairs are looked up by position: port, address and online mode sit at 1, 2 and 4, and
    // reordering the owned keys breaks these lines.
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"server-port", "25570"}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"server-ip", "127.0.0.1"}));
    EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"online-mode", "false"}));

    // The proxy is still enabled here. A game_port of 0 alone brings back the server's own port,
    // bind address and online mode.
    settings.proxy.game_port = 0;
    const PropertyPairs plain = settings.to_property_pairs();
    EXPECT_EQ(plain[1].second, "25565");
    EXPECT_EQ(plain[2].second, "0.0.0.0");
    EXPECT_EQ(plain[4].second, "true");
}

TEST(SettingsProperties, a_file_it_cannot_read_or_parse_is_left_as_it_is) {
    TempDir dir;
    const std::string broken = "motd=Old\nlevel-name=world\nbad=\\u00zz\n";
    write_file(dir / "server.properties", broken);
    auto result = write_server_properties(Settings{}, dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, (dir / "server.properties").string() +
                                          ", line 3: Malformed \\uxxxx encoding. (left as it is)");
    EXPECT_EQ(read_file(dir / "server.properties"), broken);

    TempDir linked;
    // The target is never created. The write must neither replace the link with a file nor create
    // the target through it.
    fs::create_symlink(linked / "missing.properties", linked / "server.properties");
    auto dangling = write_server_properties(Settings{}, linked.path());
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().message,
              (linked / "server.properties").string() +
                  ": it links to a file that isn't there (left as it is)");
    EXPECT_TRUE(fs::is_symlink(linked / "server.properties"));
    EXPECT_FALSE(fs::exists(linked / "missing.properties"));
}

TEST(SettingsProperties, read_properties_file_errors_name_the_file_and_the_cause) {
    TempDir dir;
    fs::create_directory(dir / "folder.properties");
    const std::pair<fs::path, std::errc> cases[] = {
        {dir / "none.properties", std::errc::no_such_file_or_directory},
        {dir / "folder.properties", std::errc::is_a_directory},
    };
    for (const auto& [path, cause] : cases) {
        auto read = read_properties_file(path);
        ASSERT_FALSE(read) << path;
        // The cause is worded by the standard library, so the test doesn't fix the system's own
        // text.
        EXPECT_EQ(read.error().message,
                  path.string() + ": " + std::make_error_code(cause).message());
    }
}

TEST(SettingsProperties, effective_values_lay_the_settings_over_the_file) {
    TempDir dir;
    // With no file, a key the settings don't write has no value, while motd comes from the
    // settings.
    EXPECT_EQ(effective_property(Settings{}, dir.path(), "enable-status"), std::nullopt);
    EXPECT_EQ(effective_property(Settings{}, dir.path(), "motd"), "A Minecraft Server");
    EXPECT_EQ(effective_op_permission_level(Settings{}, dir.path()), 4);
    write_file(dir / "server.properties", "enable-status=false\nop-permission-level=2\nmotd=Old\n");
    EXPECT_EQ(effective_property(Settings{}, dir.path(), "enable-status"), "false");
    // The file says Old, but the settings win for a key they write.
    EXPECT_EQ(effective_property(Settings{}, dir.path(), "motd"), "A Minecraft Server");
    EXPECT_EQ(effective_op_permission_level(Settings{}, dir.path()), 2);
}

TEST(SettingsProperties, an_unrelated_bad_key_keeps_the_operators_level) {
    TempDir dir;
    write_file(dir / "server.properties",
               "op-permission-level=2\nentity-broadcast-range-percentage=abc\n");
    EXPECT_EQ(effective_op_permission_level(Settings{}, dir.path()), 2);
    write_file(dir / "server.properties", "op-permission-level=9\ngenerator-settings=[]\n");
    // A level of 9 gives 4, the same result as with no file at all.
    EXPECT_EQ(effective_op_permission_level(Settings{}, dir.path()), 4);
}
