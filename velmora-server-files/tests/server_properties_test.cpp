// server.properties: the model's defaults and normalising, and the file as Java reads it.
#include "velmora/server_files/server_properties.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "velmora/platform/file.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

using namespace velmora::server_files;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// All ones is -1 as a signed 64-bit number, so a seed drawn from this source is recognised by -1.
// Since below gives 0, a secret drawn from it would be forty times A.
class Fixed final : public RandomSource {
  public:
    std::uint64_t next_u64() override { return 0xFFFFFFFFFFFFFFFFULL; }
    std::uint32_t below(std::uint32_t) override { return 0; }
};

Properties doc(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    Properties p;
    for (auto [k, v] : pairs) p.set(k, std::string(v));
    return p;
}

// A failed build is reported and then replaced by a default model, so the calling test goes on
// without touching a result that is not there.
ServerProperties build(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    Fixed rng;
    auto m = ServerProperties::from_properties(doc(pairs), rng);
    EXPECT_TRUE(m) << m.error().message;
    return m ? std::move(*m) : ServerProperties{};
}

// The marker keeps a missing key apart from a key whose value is empty.
std::string stored(const ServerProperties& m, std::string_view key) {
    auto v = m.properties.get(key);
    return v ? std::string(*v) : std::string("<absent>");
}

// Stands at the start of 1970, which makes the date line of a saved file predictable.
velmora::testing::ManualClock epoch(
    velmora::testing::ManualClock::Mode::hand,
    velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(0)));

}  // namespace

TEST(ServerPropertiesModel, an_empty_document_gets_every_default_written_back) {
    auto m = build({});
    // The document started with no entries, so each of these was added by the build.
    EXPECT_EQ(m.properties.size(), 69u);
    EXPECT_TRUE(m.white_list);
    EXPECT_EQ(stored(m, "white-list"), "true");
    EXPECT_EQ(stored(m, "difficulty"), "easy");
    EXPECT_EQ(stored(m, "gamemode"), "survival");
    EXPECT_EQ(stored(m, "generator-settings"), "{}");
    EXPECT_EQ(stored(m, "motd"), "A Minecraft Server");
    EXPECT_EQ(stored(m, "initial-enabled-packs"), "vanilla");
    // The old key is not among the defaults written back.
    EXPECT_EQ(stored(m, "announce-player-achievements"), "<absent>");
    EXPECT_EQ(m.management_server_secret.size(), 40u);
    for (char c : m.management_server_secret)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_NE(m.management_server_secret, std::string(40, 'A'));  // not from the given source
    EXPECT_EQ(stored(m, "management-server-secret"), m.management_server_secret);
    EXPECT_TRUE(m.seed_is_random);
    // This is next_u64 of Fixed read as signed, which shows that the seed, unlike the secret, does
    // come from the given source.
    EXPECT_EQ(m.seed, -1);
    EXPECT_FALSE(m.resource_pack);
    EXPECT_TRUE(m.warnings.empty());
}

// Numbers that do not parse fall back to the default, and blanks around the digits are enough for
// that: " 25 " gives 25565. Digits of other scripts do count, so the Arabic-Indic 25 is accepted.
// For online-mode only the word true, in any letter case and without blanks, means true.
TEST(ServerPropertiesModel, values_are_read_forgivingly_and_written_back_normalised) {
    struct Case {
        // What stands in the document after the build, not what was put in.
        std::string key, value, written;
    };
    // A difficulty number wraps around four values: -1 and 7 both land on 3, hard, and 5 on 1,
    // easy. A gamemode number outside the range becomes survival instead. Names of both must match
    // in letter case, so Hard and Creative give the defaults. Other numbers are clamped, such as 9
    // to 4 for op-permission-level and 5 to 10 for the broadcast range. Lower-casing of level-type
    // goes beyond ASCII, with a separate final sigma, and generator-settings drops blanks and
    // trailing text but keeps 2.50 as written.
    const std::vector<Case> cases = {
        {"server-port", "abc", "25565"},
        {"server-port", " 25 ", "25565"},
        {"server-port", "٢٥", "25"},
        {"online-mode", "TRUE", "true"},
        {"online-mode", "yes", "false"},
        {"online-mode", " true", "false"},
        {"difficulty", "2", "normal"},
        {"difficulty", "-1", "hard"},
        {"difficulty", "7", "hard"},
        {"difficulty", "5", "easy"},
        {"difficulty", "Hard", "easy"},
        {"difficulty", "peaceful", "peaceful"},
        {"gamemode", "5", "survival"},
        {"gamemode", "-1", "survival"},
        {"gamemode", "3", "spectator"},
        {"gamemode", "creative", "creative"},
        {"gamemode", "Creative", "survival"},
        {"op-permission-level", "9", "4"},
        {"op-permission-level", "-3", "0"},
        {"function-permission-level", "0", "0"},
        {"max-world-size", "0", "1"},
        {"max-world-size", "99999999", "29999984"},
        {"entity-broadcast-range-percentage", "5", "10"},
        {"entity-broadcast-range-percentage", "5000", "1000"},
        {"max-tick-time", "-9223372036854775808", "-9223372036854775808"},
        {"max-tick-time", "1.5", "60000"},
        {"motd", "", ""},
        {"level-type", "FLAT", "flat"},
        {"level-type", "ÉTÉ", "été"},
        {"level-type", "ԱＡ𐐀İ", "աａ𐐨i̇"},
        {"level-type", "ΟΣ Σ ΑΣ'Α ΑΣ'", "ος σ ασ'α ας'"},
        {"generator-settings", "", "{}"},
        {"generator-settings", "{\"a\": [1, 2.50]} trailing", "{\"a\":[1,2.50]}"},
        {"level-seed", "  42 ", "  42 "},
        {"white-list", "false", "false"},
    };
    // One key is set at a time, so the outcome cannot depend on another entry of the table.
    for (const auto& c : cases) {
        Fixed rng;
        auto m = ServerProperties::from_properties(doc({{c.key, c.value}}), rng);
        ASSERT_TRUE(m) << c.key << "=" << c.value;
        EXPECT_EQ(stored(*m, c.key), c.written) << c.key << "=" << c.value;
    }
    // The typed fields have to agree with the normalised text. The last check shows that a
    // negative tick time is kept and not clamped to zero.
    EXPECT_EQ(build({{"difficulty", "3"}}).difficulty, Difficulty::hard);
    EXPECT_EQ(build({{"op-permission-level", "9"}}).op_permission_level, 4);
    EXPECT_EQ(build({{"max-tick-time", "-5"}}).max_tick_time, -5);
}

TEST(ServerPropertiesModel, three_faults_fail_the_build_with_the_games_texts) {
    struct Case {
        std::vector<std::pair<std::string_view, std::string_view>> pairs;
        std::string error;
    };
    // Unlike server-port, a broadcast range that is no number fails the build instead of taking a
    // default. An out-of-range number, by contrast, is only clamped in the table of the previous
    // test. In the last case both keys are bad and the number's error is the one reported, though
    // the JSON key is listed first.
    const std::vector<Case> cases = {
        {{{"entity-broadcast-range-percentage", "abc"}},
         "java.lang.NumberFormatException: For input string: \"abc\""},
        {{{"entity-broadcast-range-percentage", ""}},
         "java.lang.NumberFormatException: For input string: \"\""},
        {{{"generator-settings", "[]"}},
         "com.google.gson.JsonSyntaxException: Expected a com.google.gson.JsonObject"},
        {{{"generator-settings", "{"}}, "com.google.gson.JsonParseException: Expected name"},
        {{{"generator-settings", "nope"}},
         "com.google.gson.JsonParseException: Malformed JSON at 0"},
        {{{"generator-settings", "[]"}, {"entity-broadcast-range-percentage", "x"}},
         "java.lang.NumberFormatException: For input string: \"x\""},
    };
    for (const auto& c : cases) {
        // The pairs are in a vector here, which doc() cannot take, so they are set one by one.
        Properties p;
        for (auto [k, v] : c.pairs) p.set(k, std::string(v));
        Fixed rng;
        auto m = ServerProperties::from_properties(std::move(p), rng);
        // Fatal, because error() may only be read when the build has failed.
        ASSERT_FALSE(m) << c.error;
        EXPECT_EQ(m.error().message, c.error);
    }
}

TEST(ServerPropertiesModel, seeds_come_from_the_text_or_the_given_source) {
    struct Case {
        std::string text;
        std::int64_t seed;
        bool random;
    };
    // Text is trimmed and read as a signed 64-bit number. Anything else is hashed as Java hashes a
    // string: abc gives 97 * 961 + 98 * 31 + 99 = 96354. One more than the largest 64-bit value no
    // longer parses, so its digits are hashed too. Text that is blank after trimming means a
    // random seed.
    const std::vector<Case> cases = {
        {" 42 ", 42, false},
        {"abc", 96354, false},
        {"-9223372036854775808", INT64_MIN, false},
        {"9223372036854775808", -1773151197, false},
        {"   ", -1, true},
        {"", -1, true},
        {"\t1\n", 1, false},
    };
    for (const auto& c : cases) {
        auto m = build({{"level-seed", c.text}});
        EXPECT_EQ(m.seed, c.seed) << c.text;
        // The number alone is not enough, since a written seed of -1 would look like the one drawn
        // from Fixed.
        EXPECT_EQ(m.seed_is_random, c.random) << c.text;
    }
    EXPECT_EQ(parse_seed("9223372036854775808"), std::int64_t{-1773151197});
}

TEST(ServerPropertiesModel, resource_pack_checks_become_warnings) {
    const std::string url = "https://example.com/pack.zip";
    const std::string sha1(40, 'a');
    const std::string missing_id_prefix = "resource-pack-id missing, using default of ";
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> warnings;
        // Whether a pack comes out of the build at all. A warning does not decide this, as most of
        // the cases with one still offer the pack.
        bool offered;
        std::string hash;
    };
    // Groups shorter than the usual 8-4-4-4-12 digits are accepted in an id.
    const std::string id = "0-0-0-0-1";
    // Without a resource-pack address the other keys are not looked at, so even a nonsense id
    // gives no warning. A hash that is wrong only draws a warning and is kept: 39 times a plus g
    // has the right length but ends in no hex digit. When both hash keys are present the sha1 one
    // wins. A prompt that is no text component costs only the prompt, while an id that does not
    // parse costs the whole offer.
    const std::vector<Case> cases = {
        {{{"resource-pack-sha1", sha1}, {"resource-pack-id", "nonsense"}}, {}, false, ""},
        {{{"resource-pack", url}, {"resource-pack-id", id}, {"resource-pack-sha1", sha1}},
         {},
         true,
         sha1},
        {{{"resource-pack", url}, {"resource-pack-id", id}, {"resource-pack-hash", sha1}},
         {"resource-pack-hash is deprecated. Please use resource-pack-sha1 instead."},
         true,
         sha1},
        {{{"resource-pack", url},
          {"resource-pack-id", id},
          {"resource-pack-hash", "b"},
          {"resource-pack-sha1", sha1}},
         {"resource-pack-hash is deprecated and found along side resource-pack-sha1. "
          "resource-pack-hash will be ignored."},
         true,
         sha1},
        {{{"resource-pack", url}, {"resource-pack-id", id}},
         {"You specified a resource pack without providing a sha1 hash. Pack will be updated on "
          "the client only if you "
          "change the name of the pack."},
         true,
         ""},
        {{{"resource-pack", url},
          {"resource-pack-id", id},
          {"resource-pack-sha1", std::string(39, 'a') + "g"}},
         {"Invalid sha1 for resource-pack-sha1"},
         true,
         std::string(39, 'a') + "g"},
        {{{"resource-pack", url},
          {"resource-pack-id", id},
          {"resource-pack-sha1", sha1},
          {"resource-pack-prompt", "{}"}},
         {"Failed to parse resource pack prompt '{}'"},
         true,
         sha1},
        {{{"resource-pack", url}, {"resource-pack-id", "nope"}, {"resource-pack-sha1", sha1}},
         {"Failed to parse 'nope' into UUID"},
         false,
         ""},
    };
    for (const auto& c : cases) {
        Properties p;
        for (const auto& [k, v] : c.pairs) p.set(k, v);
        Fixed rng;
        auto m = ServerProperties::from_properties(std::move(p), rng);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->warnings, c.warnings);
        // Fatal on a mismatch, because the next check dereferences the pack when one is expected.
        ASSERT_EQ(m->resource_pack.has_value(), c.offered);
        if (c.offered) {
            EXPECT_EQ(m->resource_pack->hash, c.hash);
        }
    }

    // No id is given here, so one has to be derived, and the only warning must name it.
    auto a = build({{"resource-pack", url},
                    {"resource-pack-sha1", sha1},
                    {"resource-pack-prompt", R"({"text":"hi"})"},
                    {"require-resource-pack", "TRUE"}});
    ASSERT_TRUE(a.resource_pack);
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_EQ(a.warnings[0], missing_id_prefix + format_uuid(a.resource_pack->id));
    // Offset 14 is the first digit of the third group, after 8 digits, a dash, 4 digits and a
    // dash. It holds the version, and 3 marks a UUID made from a name.
    EXPECT_EQ(format_uuid(a.resource_pack->id).substr(14, 1), "3");
    // The second build shares only the address with the first, so the derived id depends on
    // nothing else. The same address gives the same id after each restart.
    EXPECT_EQ(a.resource_pack->id, build({{"resource-pack", url}}).resource_pack->id);
    EXPECT_TRUE(a.resource_pack->required);
    EXPECT_TRUE(a.resource_pack->prompt);
    EXPECT_EQ(stored(a, "resource-pack-hash"), "<absent>");
}

TEST(ServerPropertiesModel, text_components_legacy_keys_and_pack_lists) {
    struct Case {
        std::string json;
        bool component;
    };
    // Numbers and strings are components. An array must have members and each must be a component,
    // so one null spoils it. An object needs a member that carries content, such as text or
    // translate, and its mere presence is enough, as the null translation shows. A colour alone is
    // styling and does not count.
    for (const auto& c : std::vector<Case>{{"null", false},
                                           {"1", true},
                                           {"\"x\"", true},
                                           {"[]", false},
                                           {"[\"a\",{\"text\":1}]", true},
                                           {"[\"a\",null]", false},
                                           {"{}", false},
                                           {"{\"translate\":null}", true},
                                           {"{\"color\":\"red\"}", false}}) {
        auto v = json::parse(c.json, true);
        ASSERT_TRUE(v);
        EXPECT_EQ(is_text_component(*v), c.component) << c.json;
    }
    // The bytes E3 80 80 are U+3000, an ideographic space, so trimming the pack names has to go
    // beyond ASCII blanks.
    auto m = build({{"announce-player-achievements", "True"},
                    {"initial-disabled-packs", ""},
                    {"initial-enabled-packs", "vanilla, ,extra\xE3\x80\x80"}});
    EXPECT_EQ(m.announce_player_achievements, true);
    // The value is read into its field and the key then leaves the document, so it will not be
    // saved again.
    EXPECT_EQ(stored(m, "announce-player-achievements"), "<absent>");
    // Empty text splits into one empty name, not into an empty list.
    EXPECT_EQ(m.initial_disabled_packs, std::vector<std::string>{""});
    EXPECT_EQ(m.initial_enabled_packs, (std::vector<std::string>{"vanilla", "", "extra"}));
    EXPECT_EQ(split_pack_list("a,,b"), (std::vector<std::string>{"a", "", "b"}));

    // The new value is normalised like one read from a file, so 3 is stored as hard. The result is
    // a separate model.
    auto changed = m.with_value("difficulty", "3");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->difficulty, Difficulty::hard);
    EXPECT_EQ(stored(*changed, "difficulty"), "hard");
    // The secret is stored in the document, so the changed model takes it from there and no new
    // one is drawn.
    EXPECT_EQ(changed->management_server_secret, m.management_server_secret);
    // Tests for no value at all, not for false: the old key had already left the document from
    // which the changed model is built.
    EXPECT_FALSE(changed->announce_player_achievements);
}

TEST(ServerPropertiesFile, load_and_save_round_trip_through_a_temporary_sibling) {
    TempDir dir;
    const auto path = dir / "server.properties";
    Fixed rng;
    // The file does not exist yet. That is no error and gives the defaults, unlike a path that
    // exists but cannot be read.
    auto fresh = ServerProperties::load(path, rng);
    ASSERT_TRUE(fresh) << fresh.error().message;
    ASSERT_TRUE(fresh->save(path, epoch));
    const std::string text = read_file(path);
    // Entries are written in sorted order with CRLF line ends, after two comment lines of which
    // the second is the clock's date.
    EXPECT_TRUE(
        text.starts_with("#Minecraft server properties\r\n#Thu Jan 01 00:00:00 UTC "
                         "1970\r\naccepts-transfers=false\r\n"))
        << text;
    // Two comment lines and the 69 entries.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 71);
    // A new file holds secrets, so it is readable by its owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The mode is changed to something a new file would not get, so the next save shows that an
    // existing file keeps its mode although it is replaced.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read);
    ASSERT_TRUE(fresh->save(path, epoch));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read);
    // Only server.properties is left in the directory, so the temporary files of both saves are
    // gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    EXPECT_EQ(properties_temporary_path(path).filename().string(),
              fmt::format("server.properties.{}.tmp", velmora::platform::process_id()));
    // A name without an extension still gets properties in the middle of its temporary name.
    EXPECT_EQ(properties_temporary_path(dir / "settings").filename().string(),
              fmt::format("settings.properties.{}.tmp", velmora::platform::process_id()));

    write_file(path, "motd=caf\xE9\n");  // ISO-8859-1
    auto latin = ServerProperties::load(path, rng);
    ASSERT_TRUE(latin);
    // E9 on its own is not valid UTF-8, so the file is read as ISO-8859-1 and the letter is held
    // as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(latin->motd, "caf\xC3\xA9");
    ASSERT_TRUE(latin->save(path, epoch));
    // Saving writes UTF-8, so one load and save changes the encoding of the file but not its
    // meaning.
    EXPECT_NE(read_file(path).find("motd=caf\xC3\xA9\r\n"), std::string::npos);

    auto heartbeat = latin->with_value("status-heartbeat-interval", "5");
    ASSERT_TRUE(heartbeat);
    ASSERT_TRUE(heartbeat->save(path, epoch));
    auto reread = ServerProperties::load(path, rng);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->status_heartbeat_interval, 5);
    EXPECT_EQ(reread->motd, "caf\xC3\xA9");
    // A secret drawn on the first load is saved with the file, so later loads find it and do not
    // replace it.
    EXPECT_EQ(reread->management_server_secret, latin->management_server_secret);
    // The drawn seed is not written into the file: level-seed stays blank, so the next load draws
    // again.
    EXPECT_TRUE(reread->seed_is_random);
}

TEST(ServerPropertiesFile, failures_are_reported_and_leave_no_temporary_file) {
    TempDir dir;
    Fixed rng;
    // The file receives a single backslash before u12G4, and G is no hex digit.
    write_file(dir / "bad.properties", "motd=\\u12G4\n");
    auto bad = ServerProperties::load(dir / "bad.properties", rng);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Malformed \\uxxxx encoding.");

    // Not missing, only unreadable: refusing to load keeps a later save from writing defaults.
    fs::create_directory(dir / "server.properties");
    auto folder = ServerProperties::load(dir / "server.properties", rng);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message.starts_with((dir / "server.properties").string() + ": "));

    // A save that fails names the file it was saving.
    auto m = build({});
    // The first target is a directory, which a file cannot replace. The second has a plain file
    // where its parent directory should be.
    for (const fs::path& target : {dir / "server.properties", dir / "file" / "server.properties"}) {
        // True only on the second pass, so the blocking file is made just before it is needed.
        if (target.parent_path() != dir.path()) write_file(dir / "file", "x");
        auto saved = m.save(target, epoch);
        ASSERT_FALSE(saved) << target;
        EXPECT_TRUE(saved.error().message.starts_with(target.string() + ": "))
            << saved.error().message;
        EXPECT_TRUE(saved.error().code) << target;
    }
    // bad.properties, the directory and the blocking file, so neither save left anything behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3);
    EXPECT_FALSE(fs::exists(properties_temporary_path(dir / "server.properties")));
}

TEST(ServerPropertiesFile, java_properties_loads_what_we_write_to_the_same_values) {
    if (!velmora::testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    TempDir dir;
    const auto path = dir / "server.properties";
    // Puts the characters with a meaning of their own in the format into keys and values: a
    // leading blank, backslash, comment signs, both separators, tab and line break. The last motd
    // character lies beyond 16 bits, and one key is empty.
    auto m = build(
        {{"motd", " lead \\ back #hash !bang = eq : colon \t tab\nnew \xC3\xA9 \xF0\x9F\x98\x80"},
         {"key with spaces", "v"},
         {"#comment-like", "!"},
         {"rcon.password", "p=a:s s"},
         {"", "empty key"}});
    ASSERT_TRUE(m.save(path, epoch));
    auto java = VELMORA_RUN_JAVA("PropertiesLoad", {path.string()});
    ASSERT_EQ(java.exit_code, 0) << java.err;
    std::string ours;
    auto show = [](std::string_view s) {
        // Each UTF-16 unit, as the Java side prints them.
        std::string out;
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i]);
            char32_t c = b;
            // The first byte of a UTF-8 sequence gives its length: below 80 hex one byte, below E0
            // two, below F0 three, otherwise four. The input has to be valid UTF-8, since
            // continuation bytes are read without a check.
            std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (len > 1) {
                // Keeps the payload bits of the first byte: the mask is 1F for two bytes, 0F for
                // three and 07 for four. Each following byte then adds six bits.
                c = b & (0xFF >> (len + 1));
                for (std::size_t k = 1; k < len; ++k)
                    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
            i += len;
            auto put = [&](unsigned u) {
                // The backslash is escaped as well, so that an escape in the output cannot be
                // mistaken for text.
                if (u < 0x20 || u > 0x7e || u == '\\')
                    out += fmt::format("\\u{:04x}", u);
                else
                    out.push_back(static_cast<char>(u));
            };
            // Java stores such a character as a surrogate pair. For U+1F600 the rest is F600,
            // which splits into 3D and 200 and gives D83D and DE00.
            if (c > 0xFFFF) {
                put(0xD800 + ((c - 0x10000) >> 10));
                put(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put(c);
            }
        }
        return out;
    };
    // Tabs and line breaks inside keys and values come out of show() as escapes, so the raw ones
    // added here can only be separators. Both sides must list the entries in the same order for
    // the texts to match.
    for (auto [k, v] : m.properties.sorted_entries()) ours += show(k) + "\t" + show(v) + "\n";
    EXPECT_EQ(ours, java.out);
}
