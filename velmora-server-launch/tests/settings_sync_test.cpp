// The copy-back after a game run, end to end in a server folder: server.toml from the
// template, server.properties written from it, the file changed as the game changes it
// (java.util.Properties: load, set, store), then the sync, and server.toml compared byte
// for byte and read by tomllib.
#include "velmora/server_launch/settings_sync.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "toml_peers.hpp"
#include "velmora/java_properties/properties.hpp"
#include "velmora/server_launch/settings_properties.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server_launch {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The server.toml of a folder, with one [properties] entry so that pass-through keys are
// compared too.
// The error's message alone, so cases compare with the text they expect.
template <class T>
std::expected<T, std::string> message_only(std::expected<T, core::Error> result) {
    // The result is taken by value, so on failure the message can be moved out of it instead of
    // copied; the rest of the error is dropped.
    if (!result) return std::unexpected(std::move(result).error().message);
    // An expected of void holds no value to move out, so success is returned as an empty result.
    // The check is made at compile time, because the other branch would not build for void.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// A temporary server folder in the state just before a game run. `toml` keeps the text first
// written to server.toml and `written` the pairs first put into server.properties; tests change
// the files on disk and compare with these two.
struct ServerFolder {
    TempDir dir;
    std::string toml;
    PropertyPairs written;

    explicit ServerFolder(Settings settings = {}) {
        // The settings are a copy, so the added entry does not reach the caller's record, and one
        // record can serve several folders.
        settings.properties.insert_or_assign("spawn-protection", toml::Value(16));
        toml = write_server_toml(settings);
        write_file(dir / "server.toml", toml);
        auto pairs = write_server_properties(settings, dir.path());
        // A constructor cannot use ASSERT, which returns from the function. On failure the message
        // is recorded and `written` stays empty.
        EXPECT_TRUE(pairs.has_value()) << (pairs ? std::string() : pairs.error().message);
        if (pairs) written = *pairs;
    }

    [[nodiscard]] std::filesystem::path properties() const { return dir / "server.properties"; }
    [[nodiscard]] std::string current_toml() const { return read_file(dir / "server.toml"); }

    // The game's changes: load, set (or remove, for a key starting with "-"), store.
    void game_edits(std::vector<std::string> edits) const {
        // The Java program takes the path of the file first and the edits after it, so the path
        // goes in front of the local copy of the list.
        edits.insert(edits.begin(), properties().string());
        const auto run = VELMORA_RUN_JAVA("SyncGameEdit", edits);
        // A failed ASSERT here leaves only this function, and the calling test goes on with its
        // own checks. The program's error output is printed with the failure.
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    // The same without the JDK, for cases that need no peer.
    void set_properties(const std::vector<std::pair<std::string, std::string>>& values) const {
        // Reading the file first keeps the entries the test does not name, so the stored file
        // differs from the written one only in the given values.
        auto document = read_properties_file(properties());
        ASSERT_TRUE(document.has_value());
        for (const auto& [key, value] : values) document->set(key, value);
        // A fixed word is passed in place of a real date, so the stored file does not depend on
        // the clock.
        write_file(properties(), document->store("Minecraft server properties", "date", false));
    }

    // Runs the sync with the pairs from before the run as its baseline. A value counts as changed
    // when it differs from those pairs, whatever server.toml says by then.
    [[nodiscard]] std::expected<SettingsSyncResult, std::string> sync() const {
        return message_only(sync_server_toml_from_properties(dir.path(), written));
    }
};

// `text` with each (before, after) replaced once; a before that is missing is a test bug.
std::string with_lines(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& swaps) {
    // The swaps run one after another on the text changed so far, and each takes the first match
    // from the start. A `before` therefore needs enough around the value to be unique: the space
    // after "max_players = 20 " marks the end of the number, and the newline before
    // "spawn-protection" the start of the line.
    for (const auto& [before, after] : swaps) {
        const auto at = text.find(before);
        // The function returns a string, so ASSERT cannot be used. The missing text is recorded
        // and the swap skipped, since replacing at npos would throw.
        EXPECT_NE(at, std::string::npos) << before;
        if (at != std::string::npos) text.replace(at, before.size(), after);
    }
    return text;
}

// Checks one key through a second TOML reader. `expected` is a tagged value: "t" names the TOML
// type and "v" holds the value as text, so the integer 50 is {"t": "integer", "v": "50"} and
// differs from the string "50".
void expect_tomllib_reads(const std::string& text, const std::string& section,
                          const std::string& key, const toml_peers::json& expected) {
    const auto loaded = toml_peers::tomllib_load(text);
    // On a parse failure there is no "document" entry, and the whole answer is printed instead of
    // looking up a key in it.
    ASSERT_TRUE(loaded.contains("document")) << loaded.dump();
    EXPECT_TRUE(toml_peers::same(loaded["document"][section][key], expected))
        << section << "." << key << ": " << loaded["document"][section][key].dump();
}

TEST(SettingsSync, copies_what_the_game_changed_into_the_keys_that_own_it) {
    ServerFolder folder;
    // The edits mix real changes with three that must have no effect: a value of the wrong kind,
    // an unknown key and a removal. FALSE in capitals checks that booleans are read without regard
    // to case.
    folder.game_edits({"white-list=false", "max-players=50", "motd=Ünïcode \"motd\"",
                       "online-mode=FALSE", "spawn-protection=0", "view-distance=abc",
                       "brand-new-key=x", "-difficulty"});

    const auto result = folder.sync();
    ASSERT_TRUE(result.has_value()) << result.error();
    // In the order of the written pairs; view-distance is no number and stays as it was,
    // the key the game added was never written, and a removed key is no change.
    EXPECT_EQ(result->copied, (std::vector<std::string>{"motd", "max-players", "online-mode",
                                                        "white-list", "spawn-protection"}));
    // A value that cannot be read as the key's kind is passed over silently; only readable values
    // that break a settings rule are listed as refused.
    EXPECT_TRUE(result->refused.empty());

    // Built from the text before the run, so any other byte the sync touched shows up as a
    // difference. The spaces and comment after a value stay as they are, even when the new value
    // is shorter or longer.
    const std::string expected = with_lines(
        folder.toml, {
                         {"motd = \"A Minecraft Server\"  #", "motd = \"Ünïcode \\\"motd\\\"\"  #"},
                         {"max_players = 20 ", "max_players = 50 "},
                         {"online_mode = true ", "online_mode = false "},
                         {"whitelist = true ", "whitelist = false "},
                         {"\nspawn-protection = 16", "\nspawn-protection = 0"},
                     });
    const std::string text = folder.current_toml();
    EXPECT_EQ(text, expected);
    // The quotes in the motd are escaped in the file; reading them back shows that the escapes
    // give the game's text again.
    expect_tomllib_reads(text, "server", "motd", {{"t", "string"}, {"v", "Ünïcode \"motd\""}});
    expect_tomllib_reads(text, "server", "max_players", {{"t", "integer"}, {"v", "50"}});
    expect_tomllib_reads(text, "properties", "spawn-protection", {{"t", "integer"}, {"v", "0"}});

    // The settings now give the game back what it left.
    auto settings = Settings::parse(text);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_FALSE(settings->server.whitelist);
    EXPECT_EQ(settings->server.max_players, 50u);
}

TEST(SettingsSync, a_refused_value_is_named_and_the_other_changes_are_copied) {
    // Three of the six edits break a settings rule. A refusal must not hold back the good changes
    // beside it, so motd and max-players are still copied.
    ServerFolder folder;
    // Stored through a byte stream: the non-ASCII text arrives as \u escapes.
    folder.game_edits({"--escaped", "server-port=70000", "max-players=7", "gamemode=builder",
                       "motd=Grüße", "level-name=../elsewhere"});

    const auto result = folder.sync();
    ASSERT_TRUE(result.has_value()) << result.error();
    // The order is that of the written pairs, not of the edits: max-players was edited before motd
    // but is listed after it.
    EXPECT_EQ(result->copied, (std::vector<std::string>{"motd", "max-players"}));
    // The size is asserted before the elements are read by index. The refusals follow the written
    // order too, so level-name comes before gamemode although it was edited last.
    ASSERT_EQ(result->refused.size(), 3u);
    EXPECT_EQ(result->refused[0].key, "server-port");
    EXPECT_EQ(result->refused[0].value, "70000");
    // For the port, only the presence of the offending number in the reason is checked, not the
    // full wording.
    EXPECT_NE(result->refused[0].reason.find("70000"), std::string::npos)
        << result->refused[0].reason;
    EXPECT_EQ(
        result->refused[1],
        (RefusedProperty{"level-name", "../elsewhere",
                         "world.name \"../elsewhere\" must be a folder name, without slashes"}));
    EXPECT_EQ(result->refused[2],
              (RefusedProperty{
                  "gamemode", "builder",
                  "world.game_mode is \"builder\": use survival, creative, adventure, spectator"}));
    // The text for the operator puts key, value and reason on one line, in the form "key=value was
    // not copied: reason".
    EXPECT_NE(result->refused_text().find("gamemode=builder was not copied: world.game_mode is "
                                          "\"builder\": use survival, creative, "
                                          "adventure, spectator"),
              std::string::npos)
        << result->refused_text();

    const std::string text = folder.current_toml();
    EXPECT_EQ(text, with_lines(folder.toml,
                               {
                                   {"motd = \"A Minecraft Server\"  #", "motd = \"Grüße\"  #"},
                                   {"max_players = 20 ", "max_players = 7 "},
                               }));
    // 70000 is above the highest port, 65535, so the old port must still be in the file.
    expect_tomllib_reads(text, "server", "port", {{"t", "integer"}, {"v", "25565"}});
}

TEST(SettingsSync, changes_become_values_of_the_owning_keys_kind) {
    // One changed property and its effect: the key and the text found after the run, the keys
    // expected in `copied`, and the line of server.toml before and after.
    struct Case {
        std::string key, found;
        std::vector<std::string> copied;
        std::string before, after;  // the server.toml line; equal when nothing changes
    };
    // The owning key decides the type. view_distance is a number, so " 12 " is read as 12 despite
    // the spaces; seed is a string, so "-42" stays quoted. In [properties] the text must survive:
    // "0" became an integer in an earlier test, but "+3" as an integer would lose its sign, so it
    // is kept as a string, and so is empty text.
    const std::vector<Case> cases = {
        {"hardcore", "TRUE", {"hardcore"}, "hardcore = false ", "hardcore = true "},
        {"view-distance", " 12 ", {"view-distance"}, "view_distance = 10 ", "view_distance = 12 "},
        {"level-seed", "-42", {"level-seed"}, "seed = \"\" ", "seed = \"-42\" "},
        {"spawn-protection",
         "+3",
         {"spawn-protection"},
         "\nspawn-protection = 16",
         "\nspawn-protection = \"+3\""},
        {"spawn-protection",
         "",
         {"spawn-protection"},
         "\nspawn-protection = 16",
         "\nspawn-protection = \"\""},
        // Not a number: the key keeps its value and is not named.
        {"server-port", "abc", {}, "port = 25565 ", "port = 25565 "},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.found);
        // A new folder for each case keeps an earlier change out of the next one; spawn-protection
        // starts from 16 both times.
        ServerFolder folder;
        folder.set_properties({{c.key, c.found}});
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->copied, c.copied);
        EXPECT_TRUE(result->refused.empty());
        texts.push_back(folder.current_toml());
        // Where before and after are equal the swap puts the same text back, so the check still
        // proves that the line exists and that the file is unchanged.
        EXPECT_EQ(texts.back(), with_lines(folder.toml, {{c.before, c.after}}));
    }
    // The texts are gathered in the loop and handed to tomllib in one call. Only whether they
    // parse is checked here, since the bytes were compared above.
    const auto loaded = toml_peers::tomllib_load_many(texts);
    ASSERT_TRUE(loaded.is_array()) << loaded.dump();
    for (const auto& one : loaded) EXPECT_TRUE(one.contains("document")) << one.dump();
}

TEST(SettingsSync, nothing_to_copy_reads_no_server_toml) {
    {
        SCOPED_TRACE("unchanged file");
        ServerFolder folder;
        // With a change to copy, a missing server.toml is an error, so success here shows that the
        // sync stopped before opening it.
        std::filesystem::remove(folder.dir / "server.toml");
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, SettingsSyncResult{});
    }
    {
        SCOPED_TRACE("no server.properties after the run");
        ServerFolder folder;
        // A missing server.properties counts as no change, not as a failure.
        std::filesystem::remove(folder.properties());
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, SettingsSyncResult{});
        EXPECT_EQ(folder.current_toml(), folder.toml);
    }
    {
        SCOPED_TRACE("server.properties that no longer parses");
        ServerFolder folder;
        write_file(folder.properties(), "motd=changed\nbad=\\u12\n");
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, SettingsSyncResult{});
        EXPECT_EQ(folder.current_toml(), folder.toml);
    }
}

TEST(SettingsSync, failures_leave_server_toml_as_it_was) {
    {
        SCOPED_TRACE("server.toml gone");
        ServerFolder folder;
        // A real change is needed in these cases; without one the sync would end successfully
        // before it reads server.toml.
        folder.set_properties({{"motd", "changed"}});
        std::filesystem::remove(folder.dir / "server.toml");
        const auto result = folder.sync();
        ASSERT_FALSE(result.has_value());
        // The error is the path, a colon and the system's own message, which is taken from the
        // error code here because its wording depends on the platform.
        EXPECT_EQ(result.error(),
                  (folder.dir / "server.toml").string() + ": " +
                      std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    {
        SCOPED_TRACE("server.toml no longer TOML");
        ServerFolder folder;
        folder.set_properties({{"motd", "changed"}});
        write_file(folder.dir / "server.toml", "[server\n");
        const auto result = folder.sync();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("TOML parse error at line 1")) << result.error();
        EXPECT_EQ(folder.current_toml(), "[server\n");
    }
    {
        // The operator broke a rule in server.toml while the game ran: no change can make
        // the file valid, so nothing is copied and the settings' own error is the answer.
        SCOPED_TRACE("server.toml invalid without the changes");
        ServerFolder folder;
        folder.set_properties({{"motd", "changed"}, {"max-players", "5"}});
        // The extra space after the 0 keeps the line as long as it was with 12, so only the value
        // changes.
        const std::string broken = with_lines(folder.toml, {{"keep = 12 ", "keep = 0  "}});
        write_file(folder.dir / "server.toml", broken);
        const auto result = folder.sync();
        ASSERT_FALSE(result.has_value());
        // The error names backups.keep, not the two changed properties, and the call fails instead
        // of returning them as refused.
        EXPECT_TRUE(result.error().starts_with("backups.keep is 0: use 1 to 1000"))
            << result.error();
        EXPECT_EQ(folder.current_toml(), broken);
    }
}

// Behind the proxy the game listens on 127.0.0.1 at the private port without account checks;
// a game that moves that listener must not move the public port or turn the checks off.
TEST(SettingsSync, behind_the_proxy_the_keys_the_proxy_writes_stay_out) {
    // Shared by the first two blocks; the third uses plain settings to show that the same port
    // edit is copied once the proxy is off.
    Settings proxied;
    proxied.proxy.enabled = true;
    proxied.proxy.game_port = 25570;
    {
        SCOPED_TRACE("with another change");
        ServerFolder folder(proxied);
        // The first three keys are changed away from what was written for the proxied game, yet
        // only motd may reach server.toml.
        folder.set_properties({{"server-port", "25571"},
                               {"online-mode", "true"},
                               {"server-ip", ""},
                               {"motd", "moved"}});
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->copied, (std::vector<std::string>{"motd"}));
        EXPECT_EQ(
            folder.current_toml(),
            with_lines(folder.toml, {{"motd = \"A Minecraft Server\"  #", "motd = \"moved\"  #"}}));
    }
    {
        SCOPED_TRACE("only the proxy's keys changed");
        ServerFolder folder(proxied);
        folder.set_properties({{"server-port", "25571"}});
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        // The proxy's keys appear neither as copied nor as refused, so the result equals an empty
        // one and the file keeps its bytes.
        EXPECT_EQ(*result, SettingsSyncResult{});
        EXPECT_EQ(folder.current_toml(), folder.toml);
    }
    {
        SCOPED_TRACE("without the proxy the port is the server's own");
        ServerFolder folder;
        folder.set_properties({{"server-port", "25571"}});
        const auto result = folder.sync();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->copied, (std::vector<std::string>{"server-port"}));
    }
}

TEST(SettingsSync, a_section_written_inline_takes_the_change_in_place) {
    ServerFolder folder;
    folder.set_properties({{"motd", "inline"}, {"level-name", "other"}});
    // server.toml is replaced after server.properties was written, so the motd "x" was never given
    // to the game. The sync still sees motd as changed, since it compares with the written pairs,
    // and "inline" takes the place of "x". Keys left out of this short file do not stop it.
    write_file(folder.dir / "server.toml",
               "server = { motd = \"x\" }\n\n[world]\nname = \"world\"\n");
    const auto result = folder.sync();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->copied, (std::vector<std::string>{"motd", "level-name"}));
    const std::string text = folder.current_toml();
    // Only the values are checked here, not the layout: one key sits in an inline table, the other
    // under a normal header.
    expect_tomllib_reads(text, "server", "motd", {{"t", "string"}, {"v", "inline"}});
    expect_tomllib_reads(text, "world", "name", {{"t", "string"}, {"v", "other"}});
}

}  // namespace
}  // namespace velmora::server_launch
