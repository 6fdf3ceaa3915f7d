// Import from a vanilla server.properties: the conversion as a corpus (file text to settings
// or to the exact error), and the import command in a server folder, whose server.toml
// tomllib reads back.
#include "velmora/server_launch/settings_import.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "toml_peers.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_properties.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/toml/writer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server_launch {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The error's message alone, so cases compare with the text they expect.
template <class T>
std::expected<T, std::string> message_only(std::expected<T, core::Error> result) {
    // The temporary is given up here, so its message can be moved into the result.
    if (!result) return std::unexpected(std::move(result).error().message);
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

std::expected<Settings, std::string> convert(std::string_view text) {
    auto document = java_properties::Properties::parse(text);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that has to return one. The check on the next line does the leaving. Text that
    // doesn't parse is a mistake in the test case and not a result to compare.
    EXPECT_TRUE(document.has_value()) << text;
    if (!document) return std::unexpected(std::string("unparsable test input"));
    return message_only(Settings::from_server_properties(*document));
}

// Takes the entries by value so that their values can be moved into the table. If a key is given
// twice, the later value stands.
toml::Table table_of(std::vector<std::pair<std::string, toml::Value>> entries) {
    toml::Table table;
    for (auto& [key, value] : entries) table.insert_or_assign(key, std::move(value));
    return table;
}

TEST(SettingsImport, converts_a_vanilla_file_into_the_settings_it_stands_for) {
    struct Case {
        std::string text;
        Settings expected;
    };
    // Starts from default settings, so a row names only what the import should change. A setting
    // that changes without being named makes the comparison fail.
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    // The rows also show how texts are read. The numbers 2 and 1 become the names normal and
    // creative, and booleans may be in any case. For velmora- keys, "yes" is false, "abc" leaves
    // the default in place and "+100" is read as 100. In [properties], spawn-protection is dropped
    // at 16, the game's default, but kept at 0.
    const std::vector<Case> cases = {
        // Every vanilla owned key the file lacks comes from the game's default, which is also
        // the settings' default; keys the model only filled in are not imported.
        {"max-players=50\n", with([](Settings& s) { s.server.max_players = 50; })},
        {"difficulty=2\nwhite-list=TRUE\ngamemode=1\nhardcore=TRUE\n", with([](Settings& s) {
             s.world.hardcore = true;
             s.world.difficulty = "normal";
             s.server.whitelist = true;
             s.world.game_mode = "creative";
         })},
        {"white-list=false\nonline-mode=false\nenforce-whitelist=true\n", with([](Settings& s) {
             s.server.whitelist = false;
             s.server.online_mode = false;
             s.server.enforce_whitelist = true;
         })},
        {"motd=Caf\\u00e9 \\:\\= \\#1\nserver-ip=10.0.0.5\nserver-port=25570\nlevel-name=survival "
         "world\n"
         "level-seed=-123\n",
         with([](Settings& s) {
             s.server.motd = "Café := #1";
             s.server.bind = "10.0.0.5";
             s.server.port = 25570;
             s.world.name = "survival world";
             s.world.seed = "-123";
         })},
        // The model's reading is what counts: " 12 " is no int to the game, so it plays at 10.
        {"view-distance= 12 \nsimulation-distance=6\n",
         with([](Settings& s) { s.server.simulation_distance = 6; })},
        // The game's default is dropped; other values keep their kind.
        {"spawn-protection=16\n", Settings{}},
        {"spawn-protection=0\nallow-flight=true\nmy-key=x\nmax-world-size=1000\nlevel-type="
         "minecraft:flat\n",
         with([](Settings& s) {
             s.properties = table_of({{"allow-flight", true},
                                      {"level-type", "minecraft:flat"},
                                      {"max-world-size", 1000},
                                      {"my-key", "x"},
                                      {"spawn-protection", 0}});
         })},
        // The model normalises booleans: the imported value is the game's reading.
        {"allow-flight=TRUE\npvp=false\n", with([](Settings& s) {
             s.properties = table_of({{"allow-flight", true}, {"pvp", false}});
         })},
        // The legacy keys keep the file's text: the game still reads the pack's hash from it.
        {"resource-pack-hash=0a1b2c\nannounce-player-achievements=true\n", with([](Settings& s) {
             s.properties = table_of(
                 {{"announce-player-achievements", true}, {"resource-pack-hash", "0a1b2c"}});
         })},
        // Secrets of the file are imported like any other key.
        {"management-server-secret=abcdefghij0123456789abcdefghij0123456789\nrcon.password="
         "hunter2\n",
         with([](Settings& s) {
             s.properties =
                 table_of({{"management-server-secret", "abcdefghij0123456789abcdefghij0123456789"},
                           {"rcon.password", "hunter2"}});
         })},
        // velmora- keys are unknown to the model and change only when the file holds them.
        {"velmora-admin-feedback-to-ops=yes\nvelmora-accept-older-clients=True\nvelmora-max-view-"
         "distance=abc\n"
         "velmora-max-viewed-loaded-chunks=+100\n",
         with([](Settings& s) {
             s.server.admin_feedback_to_ops = false;
             s.server.accept_older_clients = true;
             s.server.max_viewed_loaded_chunks = 100;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto settings = convert(c.text);
        // Ends the test before settings is dereferenced, and prints the reason for the refusal.
        ASSERT_TRUE(settings.has_value()) << settings.error();
        // The TOML form shows a difference readably; the records must be equal all the same.
        EXPECT_EQ(toml::write_document(settings->to_toml_table()),
                  toml::write_document(c.expected.to_toml_table()));
        EXPECT_EQ(*settings, c.expected);
    }
}

TEST(SettingsImport, refuses_a_file_the_settings_cannot_hold_with_the_exact_text) {
    // The errors come from different steps. 70000 is over 65535 and doesn't fit a u16, and -1
    // doesn't fit a u32, so the type refuses them and names the setting. 0 fits the type but
    // breaks the rule for ports, as "../outside" breaks the one for folder names. The last is the
    // game's own error for a number it can't read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"server-port=70000\n", "invalid value: integer `70000`, expected u16\nin `server.port`"},
        {"max-players=-1\n", "invalid value: integer `-1`, expected u32\nin `server.max_players`"},
        {"server-port=0\n", "server.port must be a port number from 1 to 65535"},
        {"level-name=../outside\n",
         "world.name \"../outside\" must be a folder name, without slashes"},
        {"entity-broadcast-range-percentage=abc\n",
         "java.lang.NumberFormatException: For input string: \"abc\""},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto settings = convert(text);
        // Asking a successful result for its error is undefined, so the test must stop here if the
        // conversion went through.
        ASSERT_FALSE(settings.has_value());
        EXPECT_EQ(settings.error(), error);
    }
}

// One import in a folder of its own. target is built from dir, and members are initialised in the
// order they are declared, so dir has to stay first. out collects what the command prints, so
// tests can check both the line on success and the silence on failure.
struct ImportFolder {
    TempDir dir;
    fs::path target = dir / "server.toml";
    std::ostringstream out;

    std::expected<void, std::string> import(std::vector<std::string> args) {
        return message_only(import_server_properties(dir.path(), args, out));
    }
    // Nothing but what the test put there: no temporary file is left behind.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // fixed list.
        std::ranges::sort(found);
        return found;
    }
};

TEST(SettingsImport, writes_server_toml_from_a_file_the_game_wrote) {
    ImportFolder folder;
    const fs::path vanilla = folder.dir / "vanilla.properties";
    // Begins empty, so the keys in the file are the ones passed to the Java program below.
    write_file(vanilla, "");
    // java.util.Properties writes the file, escapes and all, as the game would.
    const auto run = VELMORA_RUN_JAVA(
        "SyncGameEdit",
        {vanilla.string(), "--escaped", "motd=Grüße: \\o/", "max-players=8", "spawn-protection=0",
         "rcon.password=hunter2", "resource-pack-hash=0a1b2c", "difficulty=3"});
    // The rest makes sense only if Java wrote the file, so a failed run ends the test with its
    // error output.
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto imported = folder.import({vanilla.string()});
    ASSERT_TRUE(imported.has_value()) << imported.error();
    // Compared whole: the command prints this one line and nothing about the secrets it imported.
    EXPECT_EQ(folder.out.str(), "Wrote " + folder.target.string() + "\n");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"server.toml", "vanilla.properties"}));
#ifndef _WIN32
    // It holds the file's secrets, and later edits keep these permissions.
    EXPECT_EQ(fs::status(folder.target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    const std::string text = read_file(folder.target);
    const auto settings = Settings::parse(text);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    // Parsing the file and writing it again gives the same bytes, so it is already in the writer's
    // own form and no value changes on the way through.
    EXPECT_EQ(text, write_server_toml(*settings));
    EXPECT_EQ(settings->server.motd, "Grüße: \\o/");
    EXPECT_EQ(settings->server.max_players, 8u);
    EXPECT_EQ(settings->world.difficulty, "hard");

    // A second reader, independent of the parser above, so a mistake shared by writer and parser
    // can't hide.
    const auto loaded = toml_peers::tomllib_load(text);
    ASSERT_TRUE(loaded.contains("document")) << loaded.dump();
    // Compared as a whole table: max-players, motd and difficulty have settings of their own and
    // must not turn up here as well. The hash has to be a string, and spawn-protection an integer.
    const auto& properties = loaded["document"]["properties"];
    EXPECT_TRUE(
        toml_peers::same(properties, {{"rcon.password", {{"t", "string"}, {"v", "hunter2"}}},
                                      {"resource-pack-hash", {{"t", "string"}, {"v", "0a1b2c"}}},
                                      {"spawn-protection", {{"t", "integer"}, {"v", "0"}}}}))
        << properties.dump();
    EXPECT_TRUE(toml_peers::same(loaded["document"]["server"]["motd"],
                                 {{"t", "string"}, {"v", "Grüße: \\o/"}}));

    // The next start gives the game the pack's hash back.
    EXPECT_EQ(effective_property(*settings, folder.dir.path(), "resource-pack-hash"), "0a1b2c");
}

TEST(SettingsImport, refuses_and_touches_nothing) {
    const std::string usage = "import needs the server.properties to read";
    {
        SCOPED_TRACE("wrong number of words");
        ImportFolder folder;
        // No name and two names get the same message, since the command takes exactly one file.
        EXPECT_EQ(folder.import({}), std::unexpected(usage));
        EXPECT_EQ(folder.import({"a.properties", "b.properties"}), std::unexpected(usage));
        EXPECT_TRUE(folder.names().empty());
    }
    {
        // The named file does not even exist: it is not read.
        SCOPED_TRACE("server.toml exists");
        ImportFolder folder;
        write_file(folder.target, "# mine\n");
        // Both things are wrong here, and the message is about server.toml, so the target is
        // checked before the source is opened.
        EXPECT_EQ(folder.import({(folder.dir / "missing.properties").string()}),
                  std::unexpected(folder.target.string() + " already exists; move it away first"));
        EXPECT_EQ(read_file(folder.target), "# mine\n");
    }
#ifndef _WIN32
    {
        // A link to nowhere in its place is not written through.
        SCOPED_TRACE("server.toml a dangling link");
        ImportFolder folder;
        const fs::path vanilla = folder.dir / "vanilla.properties";
        write_file(vanilla, "motd=x\n");
        // A test that follows links, such as fs::exists, would report nothing at this path. The
        // import has to look at the link itself to refuse it.
        fs::create_symlink(folder.dir / "elsewhere.toml", folder.target);
        EXPECT_EQ(folder.import({vanilla.string()}),
                  std::unexpected(folder.target.string() + " already exists; move it away first"));
        EXPECT_FALSE(fs::exists(folder.dir / "elsewhere.toml"));
        // A directory listing shows the link under its own name, so server.toml is expected here
        // although it leads nowhere.
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"server.toml", "vanilla.properties"}));
    }
#endif
    {
        SCOPED_TRACE("the named file is missing or a folder");
        ImportFolder folder;
        const fs::path missing = folder.dir / "missing.properties";
        // The reason is taken from the standard error codes, so the expected text follows the
        // wording of the platform the test runs on.
        EXPECT_EQ(
            folder.import({missing.string()}),
            std::unexpected(missing.string() + ": " +
                            std::make_error_code(std::errc::no_such_file_or_directory).message()));
        EXPECT_TRUE(folder.names().empty());
        const fs::path sub = folder.dir / "sub";
        fs::create_directory(sub);
        // Opening a directory can succeed on some systems and fail only when it is read, so this
        // needs a check apart from the missing file.
        EXPECT_EQ(folder.import({sub.string()}),
                  std::unexpected(sub.string() + ": " +
                                  std::make_error_code(std::errc::is_a_directory).message()));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"sub"}));
    }
    {
        SCOPED_TRACE("a bad escape on line 5");
        ImportFolder folder;
        const fs::path vanilla = folder.dir / "vanilla.properties";
        write_file(vanilla, "#c\na=1\nb=2\nc=3\nbad=\\u12\n");
        EXPECT_EQ(folder.import({vanilla.string()}),
                  std::unexpected(vanilla.string() + ", line 5: Malformed \\uxxxx encoding."));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"vanilla.properties"}));
    }
    {
        SCOPED_TRACE("settings refused");
        ImportFolder folder;
        const fs::path vanilla = folder.dir / "vanilla.properties";
        // The file itself reads well, so this failure comes from the settings check and its
        // message carries no path or line.
        write_file(vanilla, "server-port=0\n");
        EXPECT_EQ(
            folder.import({vanilla.string()}),
            std::unexpected(std::string("server.port must be a port number from 1 to 65535")));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"vanilla.properties"}));
        // The "Wrote" line must appear only after the file is in place.
        EXPECT_TRUE(folder.out.str().empty());
    }
}

// A file with thousands of keys of its own is imported whole, and what is written reads back
// as the same settings; one whose server.toml the reader would refuse is not imported.
TEST(SettingsImport, a_large_file_is_imported_whole_or_refused_with_the_reason) {
    {
        SCOPED_TRACE("10,000 keys of its own");
        ImportFolder folder;
        const fs::path vanilla = folder.dir / "vanilla.properties";
        std::string text = "max-players=9\n";
        // These keys are unknown to the game, so they belong in [properties]. max-players becomes
        // a server setting, which is why the count below is exactly 10000 and not one more.
        for (int i = 0; i < 10000; ++i) text += fmt::format("mod.key-{}=value {}\n", i, i);
        write_file(vanilla, text);
        const auto imported = folder.import({vanilla.string()});
        ASSERT_TRUE(imported.has_value()) << imported.error();
        // Reads with the normal limits, so a file the import accepts is also one the server can
        // load.
        const auto settings = Settings::parse(read_file(folder.target));
        ASSERT_TRUE(settings.has_value()) << settings.error();
        EXPECT_EQ(settings->server.max_players, 9u);
        ASSERT_EQ(settings->properties.size(), 10000u);
        // The dot is part of the key's name. Written without quotes it would make a table called
        // mod, and this lookup would find nothing.
        EXPECT_EQ(*settings->properties.find("mod.key-4321"), toml::Value("value 4321"));
        auto document = java_properties::Properties::parse(text);
        ASSERT_TRUE(document);
        // Converts the same text directly, with no file in between, so a key lost or altered in
        // writing or reading shows up as a difference.
        EXPECT_EQ(*settings, *Settings::from_server_properties(*document));
    }
    {
        SCOPED_TRACE("a value of 5 MB");
        ImportFolder folder;
        const fs::path vanilla = folder.dir / "vanilla.properties";
        // 5u << 20 is 5242880 characters, over the reader's limit of 4194304 bytes. The size has
        // to be noticed before server.toml is put in place, or the operator would be left with a
        // file that can't be loaded.
        write_file(vanilla, "motd=" + std::string(5u << 20, 'x') + "\n");
        EXPECT_EQ(folder.import({vanilla.string()}),
                  std::unexpected(
                      vanilla.string() +
                      ": the server.toml made from it would be refused when read (the document is "
                      "larger than 4194304 bytes)"));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"vanilla.properties"}));
    }
}

TEST(SettingsImport, a_new_server_toml_never_replaces_one_made_in_the_meantime) {
    ImportFolder folder;
    ASSERT_TRUE(write_new_server_toml(folder.target, "first = 1\n").has_value());
    // Calls the writing step directly, because the import's own look at the target would refuse
    // first. That look can't rule out a file that appears just afterwards, so the write itself
    // must fail if the name is taken.
    const auto second = write_new_server_toml(folder.target, "second = 2\n");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(folder.target), "first = 1\n");
    // The write that lost must also remove its temporary file.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"server.toml"}));
}

TEST(SettingsImport, a_stale_temporary_file_is_not_taken_for_server_toml) {
    ImportFolder folder;
    // The temporaries after this one: ".server.toml.{pid}.{n}.tmp", left by a crash.
    const std::string probe = platform::next_temporary_sibling(folder.target).filename().string();
    // Finds the dot before n. The ending ".tmp" has 4 characters, so size - 5 is the last digit of
    // n and the search backwards starts there. In ".server.toml.77.3.tmp", 21 characters long, it
    // starts at index 16, the 3, and stops at the dot at 15.
    const auto dot = probe.rfind('.', probe.size() - 5);
    // stoull stops at the first character that isn't a digit, so "3.tmp" reads as 3. Asking for
    // the probe used up that number, so the next temporary would be 4.
    const std::uint64_t next = std::stoull(probe.substr(dot + 1)) + 1;
    std::vector<std::string> stale;
    // Takes the next three names, 4 to 6 in that example, so the writer has to get past several
    // leftovers in a row and not just one.
    for (std::uint64_t n = next; n < next + 3; ++n) {
        stale.push_back(probe.substr(0, dot + 1) + std::to_string(n) + ".tmp");
        write_file(folder.dir / stale.back(), "stale\n");
    }
    ASSERT_TRUE(write_new_server_toml(folder.target, "fresh = 1\n").has_value());
    EXPECT_EQ(read_file(folder.target), "fresh = 1\n");
    // The leftovers must keep their content: the writer may not overwrite one or move it into
    // place as server.toml.
    for (const auto& name : stale) EXPECT_EQ(read_file(folder.dir / name), "stale\n") << name;
}

}  // namespace
}  // namespace velmora::server_launch
