// Editing settings files in place: only the named values change, checked with tomllib.
#include "velmora/server_launch/settings_edit.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "toml_peers.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/toml/document.hpp"
#include "velmora/testing/temp_dir.hpp"

using namespace velmora::server_launch;
namespace core = velmora::core;
namespace vt = velmora::server_launch::toml;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

namespace {

// Checks that an edit of a TOML settings file changes the named key and leaves the bytes around it
// alone. golden_edits is a shared table of small cases: one test runs it edit by edit, one
// compares a batch call with single calls over it, and one gives the results to tomllib. The tests
// on real files work in a temporary folder and go through edit, which judges the new text with
// stand_in_check, or through edit_server_toml_key, which uses the settings reader. Random edits
// then try combinations the table doesn't list.
struct GoldenEdit {
    const char* name;
    std::string before;
    std::string section;
    std::string key;
    vt::Value value;
    std::string after;
    // Stands last with a default, so that only the rows for refused edits have to name it. In
    // those rows after repeats before, because a refusal must not change the text.
    vt::EditOutcome outcome = vt::EditOutcome::changed;
};

// Built once, on the first call, so references into it stay good between calls. The rows also fix
// the spacing rules: indentation before the key goes, the gap before = becomes one space, and the
// gap after = stays as it was. So "port   =  25565" turns into "port =  1", and "  'port'=1" into
// "port =2". A new row's before has to be readable TOML, since the tests stop at one that doesn't
// parse.
const std::vector<GoldenEdit>& golden_edits() {
    static const std::vector<GoldenEdit> edits = {
        {"keeps the space after = and the trailing comment",
         "[server]\nport   =  25565 # c\nmotd = \"x\"\n", "server", "port", vt::Value(1),
         "[server]\nport =  1 # c\nmotd = \"x\"\n"},
        {"prints the key plainly at the start of its line", "[server]\n  'port'=1\n", "server",
         "port", vt::Value(2), "[server]\nport =2\n"},
        {"reprints the key plainly even when the value stays the same", "[server]\n  'port'=1\n",
         "server", "port", vt::Value(1), "[server]\nport =1\n"},
        {"keeps the operator's comment line above the key", "[server]\n# my port\n\nport = 1\n",
         "server", "port", vt::Value(2), "[server]\n# my port\n\nport = 2\n"},
        {"replaces a multi-line value whole", "[server]\nmotd = '''a\nb'''  # c\nport = 1\n",
         "server", "motd", vt::Value("x"), "[server]\nmotd = \"x\"  # c\nport = 1\n"},
        {"adds a new key after the section's last key",
         "[server]\nport = 1\n\n[world]\nname = \"w\"\n", "server", "motd", vt::Value("m"),
         "[server]\nport = 1\nmotd = \"m\"\n\n[world]\nname = \"w\"\n"},
        {"adds a key under the header of an empty table", "[properties]\n\n[engine]\n",
         "properties", "spawn-protection", vt::Value(16),
         "[properties]\nspawn-protection = 16\n\n[engine]\n"},
        {"quotes a key that is not bare", "[properties]\n", "properties", "rcon.password",
         vt::Value("x"), "[properties]\n\"rcon.password\" = \"x\"\n"},
        {"adds a new table before the comments that end the file",
         "[a]\nx = 1\n\n# trailing\n# more\n", "combat", "legacy", vt::Value(true),
         "[a]\nx = 1\n\n[combat]\nlegacy = true\n\n# trailing\n# more\n"},
        {"adds a table to an empty file", "", "combat", "legacy", vt::Value(true),
         "[combat]\nlegacy = true\n"},
        {"adds a table after a file of comments only", "# hi\n", "combat", "legacy",
         vt::Value(true), "# hi\n\n[combat]\nlegacy = true\n"},
        {"ends the file with a newline when it had none", "[a]\nx = 1", "a", "y", vt::Value(2),
         "[a]\nx = 1\ny = 2\n"},
        {"uses the file's CR LF", "[a]\r\nx = 1\r\n", "a", "y", vt::Value(2),
         "[a]\r\nx = 1\r\ny = 2\r\n"},
        {"changes a dotted key in place", "server.port = 1 # c\n[world]\n", "server", "port",
         vt::Value(2), "server.port = 2 # c\n[world]\n"},
        {"adds to a dotted table with a dotted key", "server.port = 1\n[world]\n", "server", "motd",
         vt::Value("m"), "server.port = 1\nserver.motd = \"m\"\n[world]\n"},
        {"changes a key of an inline table", "server = { port = 1, motd = 'x' }\n", "server",
         "port", vt::Value(2), "server = { port = 2, motd = 'x' }\n"},
        {"adds a key to an inline table", "server = { port = 1 }\n", "server", "motd",
         vt::Value("m"), "server = { port = 1, motd = \"m\" }\n"},
        {"adds a key to an empty inline table", "server = {   }\n", "server", "motd",
         vt::Value("m"), "server = { motd = \"m\" }\n"},
        {"gives a table made only by sub-table headers a header of its own",
         "[anticheat.timer]\nkick = 1\n# end\n", "anticheat", "enabled", vt::Value(false),
         "[anticheat.timer]\nkick = 1\n\n[anticheat]\nenabled = false\n# end\n"},
        {"writes an array as a string of its TOML text", "[discord]\nevents = [\"chat\"]  # c\n",
         "discord", "events", vt::Value(vt::Array{vt::Value("a"), vt::Value("b")}),
         "[discord]\nevents = \"[\\\"a\\\", \\\"b\\\"]\"  # c\n"},
        {"writes floats with every digit", "[anticheat.timer]\ndecay = 1\n", "anticheat", "enabled",
         vt::Value(static_cast<double>(0.02f)),
         "[anticheat.timer]\ndecay = 1\n\n[anticheat]\nenabled = 0.019999999552965164\n"},
        {"leaves a section written as a plain value alone", "server = 5\n", "server", "port",
         vt::Value(1), "server = 5\n", vt::EditOutcome::section_not_a_table},
        {"leaves an array of tables alone", "[[server]]\nport = 1\n", "server", "port",
         vt::Value(2), "[[server]]\nport = 1\n", vt::EditOutcome::section_not_a_table},
        {"leaves a key that holds a table alone", "[anticheat]\n[anticheat.timer]\n", "anticheat",
         "timer", vt::Value(true), "[anticheat]\n[anticheat.timer]\n",
         vt::EditOutcome::key_not_a_value},
    };
    return edits;
}

// A stand-in for the settings check: the text must be TOML and server.port, when given,
// a port number. The real check (Settings::parse) comes with the settings readers.
std::expected<void, core::Error> stand_in_check(std::string_view text) {
    auto doc = vt::Document::parse(std::string(text));
    if (!doc) return std::unexpected(core::Error(vt::format_parse_error(text, doc.error())));
    // Judges the port only where it can be looked up: a file without server, or with server as a
    // plain value, passes. The kind is tested before as_integer is called, and || stops there for
    // a port that is text. Of the integers, 0 and 65536 fail while 1 and 65535 pass.
    if (const auto* server = doc->root().find("server");
        server && server->value.is(vt::Kind::table))
        if (const auto* port = server->value.find("port"))
            if (!port->value.is(vt::Kind::integer) || port->value.as_integer() < 1 ||
                port->value.as_integer() > 65535)
                return std::unexpected(
                    core::Error("server.port must be a port number from 1 to 65535"));
    return {};
}

// The error's message alone, so cases compare with the text they expect.
template <class T>
std::expected<T, std::string> message_only(std::expected<T, core::Error> result) {
    // Moving result first makes error() an rvalue, so the message is moved out and not copied.
    if (!result) return std::unexpected(std::move(result).error().message);
    // Decided at compile time, because an expected<void> holds no value and the other branch would
    // not compile for it.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Hands the changes over as one list that is saved whole or not at all. With the small check the
// cases can expect short, exact messages and don't depend on what the settings reader demands of a
// complete file.
std::expected<void, std::string> edit(const std::filesystem::path& folder,
                                      std::vector<SettingsChange> changes) {
    return message_only(edit_server_toml_checked(folder, changes, stand_in_check));
}

}  // namespace

TEST(SettingsEdit, golden_edits_change_only_what_they_name) {
    for (const auto& g : golden_edits()) {
        auto doc = vt::Document::parse(g.before);
        ASSERT_TRUE(doc) << g.name;
        // The form that returns an outcome is used so that a refusal can be told from an edit.
        EXPECT_EQ(set_document_value_outcome(*doc, g.section, g.key, g.value), g.outcome) << g.name;
        // Compared for refused rows too, which shows that the document was left alone and not half
        // edited.
        EXPECT_EQ(doc->text(), g.after) << g.name;
    }
}

// Many keys at once (an import's [properties]) give exactly what setting them one by one
// gives, in every layout the single edits know, new keys and existing ones mixed.
TEST(SettingsEdit, setting_many_keys_at_once_matches_setting_them_one_by_one) {
    for (const auto& g : golden_edits()) {
        vt::Table values;
        // Mixes the row's own key with a bare new key, a new key that needs quotes for its dot,
        // and port. In a row whose own key is port, the last insert_or_assign replaces the row's
        // value with 7, so that table has three entries and not four.
        values.insert_or_assign(g.key, g.value);
        values.insert_or_assign("aa-new", vt::Value("x"));
        values.insert_or_assign("zz.new", vt::Value(3));
        values.insert_or_assign("port", vt::Value(7));
        // Edits happen inside the document, so each way of setting the keys needs a parse of its
        // own.
        auto one_by_one = vt::Document::parse(g.before);
        auto together = vt::Document::parse(g.before);
        ASSERT_TRUE(one_by_one && together) << g.name;
        // Keeps the first outcome that isn't changed, which is what set_values has to return. The
        // loop goes on after a refusal, so the batch call must likewise set the keys it can. In
        // the row where timer holds a table, for instance, timer is refused but the other keys are
        // still tried.
        vt::EditOutcome first = vt::EditOutcome::changed;
        for (const auto& entry : values) {
            const auto outcome = one_by_one->set_value(g.section, entry.key, entry.value);
            if (first == vt::EditOutcome::changed) first = outcome;
        }
        EXPECT_EQ(together->set_values(g.section, values), first) << g.name;
        EXPECT_EQ(together->text(), one_by_one->text()) << g.name;
        // Equal text doesn't prove that the values held in memory were updated alike, so these are
        // compared as well.
        EXPECT_EQ(together->root().to_value(), one_by_one->root().to_value()) << g.name;
    }
}

// The reader's limits guard against hostile files; a document that was just inside them
// still takes an edit that adds a key or a section.
TEST(SettingsEdit, a_document_at_the_reader_limits_still_takes_an_edit) {
    const std::string text = "[server]\nport = 1\n";
    vt::ReadLimits limits;
    // The limit is exactly the 18 bytes of the text, so adding a single byte takes the document
    // past it.
    limits.max_bytes = text.size();
    limits.max_values = 1;
    auto doc = vt::Document::parse(text, limits);
    // Finds the smallest max_values the reader accepts without fixing how it counts values. The
    // comma expression raises the limit first and then passes limits on, so the parse that
    // succeeds is right at the limit. The bound of 100 ends the loop if the text fails for another
    // reason, and the assertion below then reports it.
    while (!doc && limits.max_values < 100)
        doc = vt::Document::parse(text, (++limits.max_values, limits));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->set_value("server", "motd", vt::Value("m")), vt::EditOutcome::changed);
    EXPECT_EQ(doc->set_value("combat", "legacy", vt::Value(true)), vt::EditOutcome::changed);
    // The text has grown from 18 to 53 bytes, far over max_bytes, so the limits must apply to
    // reading and not to editing.
    EXPECT_EQ(doc->text(), "[server]\nport = 1\nmotd = \"m\"\n\n[combat]\nlegacy = true\n");
    EXPECT_EQ(doc->root().find("combat")->value.find("legacy")->value.as_boolean(), true);
}

TEST(SettingsEdit, tomllib_reads_each_edited_text_with_the_value_meant) {
    std::vector<std::string> afters;
    for (const auto& g : golden_edits()) afters.push_back(g.after);
    // One call reads the whole list, and the answers come back in the order of the texts, so index
    // i stands for the same row in both.
    const auto python = toml_peers::tomllib_load_many(afters);
    ASSERT_TRUE(python.is_array()) << python.dump();
    for (std::size_t i = 0; i < afters.size(); ++i) {
        const auto& g = golden_edits()[i];
        // Checked before refused rows are skipped: their text stayed as it was and must be
        // readable too.
        ASSERT_TRUE(python[i].contains("document")) << g.name << ": " << python[i].dump();
        if (g.outcome != vt::EditOutcome::changed) continue;
        vt::Value meant = g.value;
        // Arrays are stored as a string holding their TOML text, so tomllib sees a string here.
        // The literal belongs to the one row with an array, and a second such row would need its
        // own text.
        if (meant.is(vt::Kind::array)) meant = vt::Value("[\"a\", \"b\"]");
        // Works for headers, dotted keys and inline tables alike, since tomllib turns the three
        // layouts into the same nested tables. A key such as rcon.password is looked up whole,
        // with its dot.
        const auto& read = python[i]["document"][g.section][g.key];
        // The tagged form carries the type next to the value, so the integer 1 and the string "1"
        // don't pass for each other.
        EXPECT_TRUE(toml_peers::same(read, toml_peers::tagged(meant)))
            << g.name << ": " << read.dump();
    }
}

TEST(SettingsEdit, edits_in_a_file_from_the_template_touch_only_their_bytes) {
    TempDir dir;
    const auto path = dir / "server.toml";
    const std::string original(server_toml_template());
    write_file(path, original);

    ASSERT_TRUE(edit(dir.path(), {{"server", "port", vt::Value(25566)}}));
    std::string expected = original;
    // "port = 25565" is 12 characters long and so is its replacement, so nothing after it moves.
    // The whole file is then compared, which would show a change to any other byte.
    expected.replace(expected.find("port = 25565"), 12, "port = 25566");
    EXPECT_EQ(read_file(path), expected);

    // A later change to the same key wins; a new section goes after [discord], before the
    // commented examples.
    ASSERT_TRUE(edit(dir.path(), {{"server", "port", vt::Value(1)},
                                  {"server", "port", vt::Value(2)},
                                  {"combat", "legacy", vt::Value(true)}}));
    const auto text = read_file(path);
    // The blanks between value and comment are kept and not realigned: going from five digits to
    // one moves the comment four columns to the left.
    EXPECT_NE(text.find("\nport = 2                 # the port"), std::string::npos);
    const std::string discord_end =
        "enabled = true               # false pauses it and keeps the webhook\n";
    // Pins the place from both sides: the new table follows the last live line of [discord], with
    // one blank line before it and one before the comments that close the file.
    EXPECT_NE(text.find(discord_end + "\n[combat]\nlegacy = true\n\n# Velmora's anticheat"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("# max_collisions = 8\n"));
}

TEST(SettingsEdit, a_leading_byte_order_mark_is_read_past_and_kept) {
    // These three bytes are the UTF-8 form of U+FEFF, which some editors put at the start of a
    // file.
    const std::string bom = "\xEF\xBB\xBF";
    TempDir dir;
    const auto path = dir / "server.toml";
    std::string text = bom + std::string(server_toml_template());
    write_file(path, text);
    ASSERT_TRUE(edit_server_toml_key(dir.path(), "server", "port", vt::Value(25566)));
    // The mark is part of text, so the comparison below fails if the edit drops it or writes it
    // twice.
    text.replace(text.find("port = 25565"), 12, "port = 25566");
    EXPECT_EQ(read_file(path), text);
    // Loading has to accept the mark as well, or an edited file could be saved and then not start
    // the server.
    auto loaded = Settings::load(dir.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->server.port, 25566);

    auto only_mark = vt::Document::parse(bom);
    ASSERT_TRUE(only_mark);
    set_document_value(*only_mark, "combat", "legacy", vt::Value(true));
    // A file with only the mark counts as empty: the table follows it directly, without the blank
    // line that is put after existing content.
    EXPECT_EQ(only_mark->text(), bom + "[combat]\nlegacy = true\n");
}

TEST(SettingsEdit, a_refused_edit_writes_nothing_and_says_why) {
    TempDir dir;
    const auto path = dir / "server.toml";
    write_file(path, "[server]\nport = 25565\n");

    // The good change comes first on purpose. If changes were saved one at a time, motd would
    // already be in the file when the port is refused.
    auto refused = edit(dir.path(),
                        {{"server", "motd", vt::Value("m")}, {"server", "port", vt::Value(70000)}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "server.port must be a port number from 1 to 65535");
    EXPECT_EQ(read_file(path), "[server]\nport = 25565\n");

    write_file(path, "[server\n");
    auto broken = edit(dir.path(), {{"server", "port", vt::Value(1)}});
    ASSERT_FALSE(broken);
    // "[server" fills columns 1 to 7, so the missing bracket is noticed at column 8. Only the
    // start of the message is compared, because more text follows it.
    EXPECT_TRUE(broken.error().starts_with("TOML parse error at line 1, column 8\n"))
        << broken.error();
    EXPECT_EQ(read_file(path), "[server\n");

    // The byte 0xff can't occur in UTF-8, so this fails as a file that isn't text, with the path
    // in the message and no line or column.
    write_file(path, "a = \"\xff\"\n");
    auto not_utf8 = edit(dir.path(), {{"server", "port", vt::Value(1)}});
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), path.string() + ": stream did not contain valid UTF-8");

    // Makes server.toml itself a directory, a case that must be told apart from a file that is
    // missing.
    std::filesystem::create_directories(dir / "folder" / "server.toml");
    auto folder = edit(dir / "folder", {{"server", "port", vt::Value(1)}});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (dir / "folder" / "server.toml").string() + ": Is a directory");

    auto missing = edit(dir.path() / "nowhere", {{"server", "port", vt::Value(1)}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              (dir.path() / "nowhere" / "server.toml").string() + ": No such file or directory");
}

TEST(SettingsEdit, an_edit_that_cannot_be_made_is_an_error_not_a_success) {
    TempDir dir;
    const auto path = dir / "server.toml";
    // An inline table is edited like any other table.
    write_file(path, "server = { port = 25565 }\n");
    ASSERT_TRUE(edit(dir.path(), {{"server", "port", vt::Value(25566)}}));
    EXPECT_EQ(read_file(path), "server = { port = 25566 }\n");

    // A key that holds a table can't take a value; the file passes the check unchanged,
    // which must not be reported as saved.
    write_file(path, "[anticheat.timer]\nkick = 1\n");
    // Inside the document this is the outcome key_not_a_value. The text stays valid, so the check
    // has nothing to object to, and the error has to come from the outcome.
    auto result = edit(dir.path(), {{"anticheat", "timer", vt::Value(true)}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "anticheat.timer can't be changed in server.toml: it is not written as a key of a "
              "`[anticheat]` table");
    EXPECT_EQ(read_file(path), "[anticheat.timer]\nkick = 1\n");
}

TEST(SettingsEdit, concurrent_edits_are_serialised_by_the_settings_file_lock) {
    TempDir dir;
    write_file(dir / "server.toml", "[properties]\n");
    std::vector<std::thread> threads;
    // Four threads add ten keys each. Their names hold both t and i, so no two edits share a key
    // and none can hide another. t is captured by value because the loop goes on changing it,
    // while dir outlives the threads, which are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(
                    edit(dir.path(), {{"properties", fmt::format("k{}-{}", t, i), vt::Value(i)}}));
        });
    for (auto& th : threads) th.join();
    auto doc = vt::Document::parse(read_file(dir / "server.toml"));
    ASSERT_TRUE(doc);
    // An edit reads the file, changes it and writes it back. If two overlapped, the later write
    // would drop the other's key and leave fewer than 40.
    EXPECT_EQ(doc->root().find("properties")->value.entries().size(), 40u);
}

TEST(SettingsEdit, property_texts_become_toml_values) {
    struct Case {
        const char* text;
        vt::Value value;
    };
    // Without a known kind, text becomes an integer only if the integer prints back as the same
    // text. That keeps "+5", "007", "-0" and " 1" as strings. 9223372036854775807 is the largest
    // 64-bit signed integer, so the number after it stays a string too. Booleans count only in
    // lower case.
    const std::vector<Case> plain = {
        {"", vt::Value("")},
        {"25565", vt::Value(25565)},
        {"-1", vt::Value(-1)},
        {"9223372036854775807", vt::Value(std::int64_t{9223372036854775807})},
        {"9223372036854775808", vt::Value("9223372036854775808")},
        {"+5", vt::Value("+5")},
        {"007", vt::Value("007")},
        {"-0", vt::Value("-0")},
        {"false", vt::Value(false)},
        {"FALSE", vt::Value("FALSE")},
        {"True", vt::Value("True")},
        {" 1", vt::Value(" 1")},
    };
    for (const auto& c : plain) EXPECT_EQ(property_to_toml_value(c.text), c.value) << c.text;

    struct AsCase {
        const char* text;
        vt::Kind kind;
        // Empty when the text can't be read as the wanted kind.
        std::optional<vt::Value> value;
    };
    // With the kind known, reading is looser. Integers may have white space around them, including
    // U+3000 and U+1680, a plus sign and leading zeros; a gap inside, a lone minus, empty text or
    // overflow gives no value. Booleans don't fail here: "true" in any case is true and other text
    // is false, even " true", which isn't trimmed. The literals are split before 7 and 9 because a
    // hex escape would otherwise take in the digit.
    const std::vector<AsCase> typed = {
        {" 42 ", vt::Kind::integer, vt::Value(42)},
        {"\xe3\x80\x80"
         "7\t",
         vt::Kind::integer, vt::Value(7)},
        {"\xe1\x9a\x80"
         "9\xe1\x9a\x80",
         vt::Kind::integer, vt::Value(9)},
        {"+5", vt::Kind::integer, vt::Value(5)},
        {"007", vt::Kind::integer, vt::Value(7)},
        {"4 2", vt::Kind::integer, std::nullopt},
        {"-", vt::Kind::integer, std::nullopt},
        {"", vt::Kind::integer, std::nullopt},
        {"99999999999999999999", vt::Kind::integer, std::nullopt},
        {"TRUE", vt::Kind::boolean, vt::Value(true)},
        {"True", vt::Kind::boolean, vt::Value(true)},
        {"1", vt::Kind::boolean, vt::Value(false)},
        {" true", vt::Kind::boolean, vt::Value(false)},
        {"", vt::Kind::boolean, vt::Value(false)},
        {" x ", vt::Kind::string, vt::Value(" x ")},
    };
    for (const auto& c : typed)
        EXPECT_EQ(property_to_toml_value_as(c.text, c.kind), c.value) << c.text;
}

// With the real check: the edited text must read and validate as settings.
TEST(SettingsEdit, edit_server_toml_validates_with_the_settings_reader) {
    TempDir dir;
    const auto path = dir / "server.toml";
    const std::string original(server_toml_template());
    write_file(path, original);

    ASSERT_TRUE(edit_server_toml_key(dir.path(), "server", "max_players", vt::Value(42)));
    // [properties] takes keys whose names have a hyphen, and the value has to come back as an
    // integer and not as text.
    ASSERT_TRUE(edit_server_toml_key(dir.path(), "properties", "spawn-protection", vt::Value(4)));
    auto loaded = Settings::load(dir.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->server.max_players, 42u);
    EXPECT_EQ(*loaded->properties.find("spawn-protection"), vt::Value(4));

    // Taken after the two good edits, so each refusal is compared with a file that has already
    // been changed.
    const std::string before = read_file(path);
    // Four ways to be refused: a number out of range, a word that isn't a game mode, an unknown
    // key, and a string where a boolean belongs.
    for (const auto& [section, key, value] :
         std::vector<std::tuple<std::string, std::string, vt::Value>>{
             {"server", "port", vt::Value(0)},
             {"world", "game_mode", vt::Value("sideways")},
             {"server", "no_such_key", vt::Value(1)},
             {"server", "online_mode", vt::Value("true")},
         }) {
        auto refused = edit_server_toml_key(dir.path(), section, key, value);
        ASSERT_FALSE(refused) << section << "." << key;
        EXPECT_FALSE(refused.error().message.empty());
        EXPECT_EQ(read_file(path), before) << section << "." << key;
    }
    auto port = edit_server_toml_key(dir.path(), "server", "port", vt::Value(0));
    // The same words as in stand_in_check, so tests that use the small check expect the text the
    // settings reader gives.
    EXPECT_EQ(port.error().message, "server.port must be a port number from 1 to 65535");

    // A section written as a plain value fails the reading, as before any edit.
    write_file(path, "server = 5\n");
    auto plain = edit_server_toml_key(dir.path(), "server", "port", vt::Value(1));
    ASSERT_FALSE(plain);
    // The editor can't set the key either, but the reader's complaint about the section is what
    // must be shown, as it tells the operator what is wrong with the file.
    EXPECT_NE(plain.error().message.find("invalid type: integer `5`, expected struct Server"),
              std::string::npos)
        << plain.error();
}

// Random edits of a file from the template and of a hand-written one: each reads back as
// the old document with exactly that key changed, and the bytes that differ are one
// insertion or lie within one line.
TEST(SettingsEdit, random_edits_change_exactly_one_key_and_one_place) {
    // The second base packs awkward layouts together: a dotted key, indentation, single quotes, an
    // array of tables, a quoted key with a dot, and CR LF lines among LF ones.
    const std::vector<std::string> bases = {
        std::string(server_toml_template()),
        "# mine\nserver.port = 1 # dotted\n\n[world]   # w\n  name = 'w'   # n\n\n[[list]]\nx = 1\n"
        "[properties]\r\n\"a.b\" = 1\r\n[inline]\n# c\n",
    };
    // Includes names a base lacks, so that sections get created, and list, which is an array of
    // tables in the second base and must be refused there.
    const std::vector<std::string> sections = {"server", "world",   "properties", "api",
                                               "combat", "new-one", "list",       "inline"};
    const std::vector<std::string> keys = {"port", "motd", "name", "spawn-protection",
                                           "a.b",  "x",    "bind"};
    const std::vector<vt::Value> values = {vt::Value(7),   vt::Value("t\"ext"), vt::Value(false),
                                           vt::Value(2.5), vt::Value(""),       vt::Value(-9)};
    // A fixed seed gives the same edits on each run, so a failure can be repeated. It isn't reset
    // between the bases, so the second base gets a different series.
    std::uint64_t seed = 7;
    auto next = [&] {
        // Unsigned arithmetic wraps, as a linear congruential generator needs. Its low bits repeat
        // after short periods, so the shift keeps only the upper 31.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (const auto& base : bases) {
        // The document is kept through the 200 rounds and edits pile up. There are 8 sections and
        // 7 keys, so 56 pairs, and later rounds often change what earlier ones added.
        auto doc = vt::Document::parse(base);
        ASSERT_TRUE(doc);
        for (int round = 0; round < 200; ++round) {
            // A copy, because the edit below changes the document's own text.
            const std::string before = doc->text();
            vt::Value expected = doc->root().to_value();
            const auto& section = sections[next() % sections.size()];
            const auto& key = keys[next() % keys.size()];
            const auto& value = values[next() % values.size()];
            const auto outcome = doc->set_value(section, key, value);
            const std::string& after = doc->text();
            if (outcome != vt::EditOutcome::changed) {
                // A refused edit has nothing more to compare.
                EXPECT_EQ(after, before);
                continue;
            }
            // Repeats the edit on plain values, without layout: find the section or create it,
            // then assign the key. This must happen after the refusal test, since as_table needs a
            // section that is a table.
            vt::Value* sec = expected.as_table().find(section);
            if (!sec) sec = &expected.as_table().insert_or_assign(section, vt::Value(vt::Table{}));
            sec->as_table().insert_or_assign(key, value);
            // Parsed again from the text, so the result doesn't rest on what the document holds in
            // memory. The checks are assertions because the next rounds would build on a broken
            // document.
            auto reread = vt::Document::parse(after);
            ASSERT_TRUE(reread) << after;
            ASSERT_EQ(reread->root().to_value(), expected) << section << "." << key << "\n"
                                                           << after;

            // Strips what both texts share at the start, then at the end. What is left of before
            // is the part the edit replaced.
            std::size_t prefix = 0;
            while (prefix < before.size() && prefix < after.size() &&
                   before[prefix] == after[prefix])
                ++prefix;
            // The search stops at the prefix so that no byte counts twice. From "x = 1\n" to "x =
            // 11\n" the prefix is 5 and the suffix 1, which leaves 0 bytes replaced. Without the
            // bound the suffix would be 2, and 6 - 5 - 2 would wrap around to a huge length.
            std::size_t suffix = 0;
            while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
                   before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
                ++suffix;
            const std::string_view replaced(before.data() + prefix,
                                            before.size() - prefix - suffix);
            // An insertion leaves replaced empty. A newline in it would mean the edit reached past
            // the line it was meant for.
            EXPECT_EQ(replaced.find('\n'), std::string_view::npos)
                << section << "." << key << " replaced [" << replaced << "]";
        }
    }
}
