// Tables of server.toml snippets per section: what each reads as, or the exact error with
// its line, column and carets (document form) or key path (table form). Every snippet that
// is meant to be valid TOML is also checked with Python's tomllib.
#include "velmora/server_launch/settings_reader.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velmora/server_launch/toml/document.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server_launch {
namespace {

// Runs snippets of server.toml through two readers: read_settings_document takes the text and can
// point at a position in it, while deserialize_settings takes an already parsed table and can name
// just the key path. Each test lists its cases in tables and hands them to expect_reads,
// expect_failures or expect_table_failures, which first let Python confirm the snippets and then
// compare whole Settings or whole error texts. Successful reads are compared with default Settings
// plus the changes a case makes, so a key that disturbs another field shows up. The readers check
// kinds and number widths; whether a value makes sense is left to later validation.
struct ReadCase {
    const char* name;
    std::string toml;
    // Gets a fresh default Settings and changes just what the snippet should change. An empty
    // function therefore says that the snippet reads as the defaults.
    std::function<void(Settings&)> expected;  // applied to the default settings
};

// A document-form failure: the position as line, column (characters) and caret count.
struct FailCase {
    const char* name;
    std::string toml;
    int line;
    // Counted from 1 in characters, not bytes. In `server = { motd = "éé", port = -1 }` the -1 is
    // at column 32; counted in bytes it would be 34, as each é takes two.
    int column;
    // Unlike the column, this is the length of the marked text in bytes. The key "ü" with its
    // quotes is three characters but four bytes, and its case expects 4.
    int carets;
    // Without the final newline, which expect_failures adds.
    std::string message;
};

// A table-form failure: the message and the key path line.
struct TableFailCase {
    const char* name;
    std::string toml;
    // The complete output of to_text, with its final newline and, where there is a path, the line
    // that starts with "in".
    std::string text;
};

// Every snippet, whether our readers take it or refuse it, must be valid TOML to Python's
// tomllib, so that the tables test the readers and not the parser.
void expect_valid_toml(const std::vector<std::string>& snippets) {
    // Without python3 this check is skipped silently and the reader tests still run.
    if (!testing::have_program("python3")) return;
    std::string input;
    for (const auto& text : snippets) {
        // Hex keeps one snippet on one line, whatever newlines or quotes it contains: "a\n" is
        // sent as 610a. The loop variable is unsigned so that bytes from 0x80 up come out as two
        // digits and not as negative numbers. An empty snippet gives an empty line, which split()
        // in the script drops.
        for (unsigned char c : text) input += fmt::format("{:02x}", c);
        input += '\n';
    }
    const std::string script =
        "import sys, tomllib\n"
        "for line in sys.stdin.read().split():\n"
        "    text = bytes.fromhex(line).decode()\n"
        "    try:\n"
        "        tomllib.loads(text)\n"
        "    except Exception as e:\n"
        "        print(repr(text), e)\n";
    // The script catches parse errors itself, so one run lists every refused snippet. A nonzero
    // exit code means something else went wrong, such as a Python without tomllib or a snippet
    // that isn't UTF-8.
    const auto result = testing::run_process({"python3", "-c", script}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "") << "tomllib refused these snippets";
}

// A template because the three case structs share no base; a `toml` member is what it needs from
// them.
template <class Case>
void check_snippets(const std::vector<Case>& cases) {
    std::vector<std::string> snippets;
    for (const auto& c : cases) snippets.push_back(c.toml);
    expect_valid_toml(snippets);
}

std::string source_line(const std::string& text, int line) {
    std::size_t start = 0;
    for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
    const auto end = text.find('\n', start);
    // A last line without a newline runs to the end of the text.
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string read_error_text(const std::string& toml) {
    auto read = read_settings_document(toml);
    // A plain text in place of an error, so that a snippet which unexpectedly reads well fails the
    // comparison with a clear message.
    if (read) return "read without error";
    TomlReadError error = read.error();
    // The text is attached here, before to_text, because the caret block quotes the line from it.
    error.source = toml;
    return error.to_text();
}

void expect_reads(const std::vector<ReadCase>& cases) {
    check_snippets(cases);
    for (const auto& c : cases) {
        Settings expected;
        c.expected(expected);
        auto read = read_settings_document(c.toml);
        // read_error_text reads the snippet again, but just on failure, when the streamed part is
        // evaluated. ASSERT leaves this helper and skips its remaining cases; the calling test
        // then goes on with its next table.
        ASSERT_TRUE(read.has_value()) << c.name << ":\n" << read_error_text(c.toml);
        EXPECT_TRUE(*read == expected) << c.name;
        // The table form reads the same tables the same way.
        auto document = toml::Document::parse(c.toml);
        ASSERT_TRUE(document.has_value()) << c.name;
        const toml::Value value = document->root().to_value();
        auto from_table = deserialize_settings(value.as_table());
        // The table form is stricter in places: `combat = [true, false]` reads as a document but
        // is refused as a table for its extra element. Such a refusal is passed over here and
        // pinned by expect_table_failures, so what this checks is that two successful reads agree.
        if (from_table) {
            EXPECT_TRUE(*from_table == *read) << c.name << " (table form)";
        }
    }
}

void expect_failures(const std::vector<FailCase>& cases) {
    check_snippets(cases);
    for (const auto& c : cases) {
        const std::string number = std::to_string(c.line);
        const std::string gutter(number.size() + 1, ' ');
        const std::string expected =
            "TOML parse error at line " + number + ", column " + std::to_string(c.column) + "\n" +
            gutter + "|\n" + number + " | " + source_line(c.toml, c.line) + "\n" + gutter + "|" +
            std::string(static_cast<std::size_t>(c.column), ' ') +
            std::string(static_cast<std::size_t>(c.carets), '^') + "\n" + c.message + "\n";
        EXPECT_EQ(read_error_text(c.toml), expected) << c.name;
    }
}

void expect_table_failures(const std::vector<TableFailCase>& cases) {
    check_snippets(cases);
    for (const auto& c : cases) {
        auto document = toml::Document::parse(c.toml);
        ASSERT_TRUE(document.has_value()) << c.name;
        const toml::Value value = document->root().to_value();
        auto read = deserialize_settings(value.as_table());
        ASSERT_FALSE(read.has_value()) << c.name;
        // A table no longer knows where its values stood in the text, so the error has no range
        // and to_text ends with the key path instead of a caret block.
        EXPECT_EQ(read.error().range, std::nullopt) << c.name;
        EXPECT_EQ(read.error().to_text(), c.text) << c.name;
    }
}

// The names as the message lists them. The wording depends on how many there are: one name stands
// alone, two are joined by "or", and longer lists start with "one of". Adding a section means
// adding its name here, in the right place.
const std::string section_list =
    "one of `server`, `world`, `properties`, `engine`, `backups`, `updates`, `panel`, `api`, "
    "`transfer`, "
    "`discord`, `anticheat`, `chat_filter`, `missing_mods`, `prune_chunks`, `combat`, "
    "`biome_regions`, "
    "`entities`, `proxy`";
// The order matters twice: the message lists the names this way, and a section written as an array
// fills its fields in the same order. `server = ["hi", 1]` thus sets motd and port.
const std::string server_list =
    "one of `motd`, `port`, `bind`, `max_players`, `online_mode`, `whitelist`, "
    "`enforce_whitelist`, "
    "`view_distance`, `simulation_distance`, `max_view_distance`, `max_viewed_loaded_chunks`, "
    "`max_viewed_ticking_chunks`, `max_viewed_loaded_chunks_per_level`, "
    "`max_viewed_ticking_chunks_per_level`, "
    "`admin_feedback_to_ops`, `accept_older_clients`";
// Shared by the four anticheat checks. Ground and combat have exactly these keys; prediction adds
// one and timer two after them.
const std::string check_list = "one of `enabled`, `setback`, `alert`, `kick`, `decay`, `ban_after`";

TEST(SettingsReader, whole_document) {
    expect_reads({
        {"empty document", "", [](Settings&) {}},
        {"only comments", "# settings\n\n   # more\n", [](Settings&) {}},
        {"free properties of every kind",
         "[properties]\nspawn-protection = 0\n\"a b\" = [1, { x = 1979-05-27 }]\nz = 1.5\nt = "
         "\"text\"\n",
         [](Settings& s) {
             s.properties.insert_or_assign("spawn-protection", toml::Value(0));
             // Builds the expected value of "a b" by hand: an array of the integer 1 and an inline
             // table whose x is a date without a time. Free properties keep their TOML kinds and
             // aren't turned into text.
             toml::Table inner;
             toml::DateTime date;
             date.date = toml::LocalDate{1979, 5, 27};
             inner.insert_or_assign("x", toml::Value(date));
             s.properties.insert_or_assign(
                 "a b", toml::Value(toml::Array{toml::Value(1), toml::Value(inner)}));
             s.properties.insert_or_assign("z", toml::Value(1.5));
             s.properties.insert_or_assign("t", toml::Value("text"));
         }},
    });
    // These cases also fix which of several errors is reported. Keys are visited in byte order,
    // not in file order: port comes before zzz though it stands a line later, and Beta before
    // alpha because capitals sort first. A date-time in place of a section acts as a table with
    // one special key, so it is refused as an unknown field.
    expect_failures({
        {"section with a capital letter", "[Server]\n", 1, 2, 6,
         "unknown field `Server`, expected " + section_list},
        {"[World] after other lines", "[server]\nport = 1\n\n[World]\n", 4, 2, 5,
         "unknown field `World`, expected " + section_list},
        {"a section of the wrong kind", "server = 5\n", 1, 10, 1,
         "invalid type: integer `5`, expected struct Server"},
        {"properties that are not a table", "properties = 5\n", 1, 14, 1,
         "invalid type: integer `5`, expected a map"},
        {"properties given as an array", "properties = [1]\n", 1, 14, 3,
         "invalid type: sequence, expected a map"},
        {"a date-time as a section", "server = 1979-05-27\n", 1, 10, 10,
         "unknown field `$__toml_private_datetime`, expected " + server_list},
        {"the error whose key sorts first wins", "[server]\nzzz = 1\nport = 70000\n", 3, 8, 5,
         "invalid value: integer `70000`, expected u16"},
        {"anticheat sorts before server",
         "[server]\nport = 70000\n[anticheat]\nalert_level = 256\n", 4, 15, 3,
         "invalid value: integer `256`, expected u8"},
        {"two unknown keys: the first by bytes", "[server]\nzeta = 1\nBeta = 2\nalpha = 3\n", 3, 1,
         4, "unknown field `Beta`, expected " + server_list},
    });
    // The key path has its own line below the message. An unknown section fails at the root, where
    // there is no path to give, so that line is left out.
    expect_table_failures({
        {"table form keeps the key path", "[server]\nport = 70000\n",
         "invalid value: integer `70000`, expected u16\nin `server.port`\n"},
        {"an unknown section has no path", "[Server]\n",
         "unknown field `Server`, expected " + section_list + "\n"},
    });
}

// Text that isn't TOML fails in the parser, before the readers see it, but is reported in the same
// layout with line and column. The refused snippets aren't sent to Python, which would reject them
// as well.
TEST(SettingsReader, syntax_errors_take_the_same_form) {
    const std::string text = read_error_text("[server]\nport = \n");
    EXPECT_TRUE(text.starts_with("TOML parse error at line 2, column ")) << text;
    // Repeated keys and tables, and numbers beyond 64 bits, never reach the readers: the
    // TOML reader refuses them at the repeat or the number.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"[backups]\nkeep = 1\nkeep = 2\n", "TOML parse error at line 3, column 1\n"},
        {"[server]\n[world]\n[server]\n", "TOML parse error at line 3, column 2\n"},
        {"[world]\nseed = 9223372036854775808\n", "TOML parse error at line 2, column 8\n"},
    };
    for (const auto& [toml, start] : refused) {
        const std::string error = read_error_text(toml);
        EXPECT_TRUE(error.starts_with(start)) << error;
        // A seed of 9223372036854775808 is one above the largest 64-bit integer. It must be
        // refused as a number by the parser and not get the message for a seed of the wrong kind.
        EXPECT_EQ(error.find("untagged enum Seed"), std::string::npos) << error;
    }
}

// The reader checks that a number fits its type and nothing more, so port 0 and 65535 both read.
// The ways of writing a section, as a header, dotted keys, an inline table or an array, must give
// the same result.
TEST(SettingsReader, server_section) {
    expect_reads({
        {"only a port", "[server]\nport = 25566\n", [](Settings& s) { s.server.port = 25566; }},
        {"port 0 passes the reader", "[server]\nport = 0\n",
         [](Settings& s) { s.server.port = 0; }},
        {"largest port", "[server]\nport = 65535\n", [](Settings& s) { s.server.port = 65535; }},
        {"dotted keys", "server.port = 30000\nserver.motd = \"x\"\n",
         [](Settings& s) {
             s.server.port = 30000;
             s.server.motd = "x";
         }},
        {"inline table", "server = { whitelist = false }\n",
         [](Settings& s) { s.server.whitelist = false; }},
        {"empty motd stays empty", "[server]\nmotd = \"\"\n",
         [](Settings& s) { s.server.motd = ""; }},
        {"no ceiling on loaded chunks", "[server]\nmax_viewed_loaded_chunks = 100000\n",
         [](Settings& s) { s.server.max_viewed_loaded_chunks = 100000; }},
        {"largest u32", "[server]\nmax_players = 4294967295\n",
         [](Settings& s) { s.server.max_players = 4294967295u; }},
        {"array of a text and an integer", "server = [\"hi\", 1]\n",
         [](Settings& s) {
             // Two elements fill the first two fields; the fields beyond the end of the array keep
             // their defaults.
             s.server.motd = "hi";
             s.server.port = 1;
         }},
        {"a long array has its surplus ignored",
         "server = [\"m\", 2, \"b\", 3, false, false, true, 4, 5, 6, 7, 8, 9, 10, false, true, "
         "\"extra\", 1]\n",
         [](Settings& s) {
             // The snippet has 18 elements for 16 fields, and the document form ignores the last
             // two. This lists the fields by position, so a new or moved field in Server has to be
             // followed here and in the snippet.
             s.server =
                 Server{"m", 2, "b", 3, false, false, true, 4, 5, 6, 7, 8, 9, 10, false, true};
         }},
    });
    expect_failures({
        {"port above u16", "[server]\nport = 70000\n", 2, 8, 5,
         "invalid value: integer `70000`, expected u16"},
        {"port 65536", "[server]\nport = 65536\n", 2, 8, 5,
         "invalid value: integer `65536`, expected u16"},
        {"negative port", "[server]\nport = -1\n", 2, 8, 2,
         "invalid value: integer `-1`, expected u16"},
        {"negative view distance", "[server]\nview_distance = -1\n", 2, 17, 2,
         "invalid value: integer `-1`, expected u32"},
        {"above u32", "[server]\nmax_players = 4294967296\n", 2, 15, 10,
         "invalid value: integer `4294967296`, expected u32"},
        {"quoted boolean", "[server]\nonline_mode = \"true\"\n", 2, 15, 6,
         "invalid type: string \"true\", expected a boolean"},
        {"integer boolean", "[server]\nonline_mode = 1\n", 2, 15, 1,
         "invalid type: integer `1`, expected a boolean"},
        {"integer text", "[server]\nmotd = 5\n", 2, 8, 1,
         "invalid type: integer `5`, expected a string"},
        {"float port", "[server]\nport = 25565.0\n", 2, 8, 7,
         "invalid type: floating point `25565.0`, expected u16"},
        {"date-time text", "[server]\nmotd = 1979-05-27\n", 2, 8, 10,
         "invalid type: map, expected a string"},
        {"array text", "[server]\nmotd = [\"a\"]\n", 2, 8, 5,
         "invalid type: sequence, expected a string"},
        {"table text", "[server]\nmotd = {}\n", 2, 8, 2, "invalid type: map, expected a string"},
        {"sub-table is an unknown key", "[server.extra]\n", 1, 9, 5,
         "unknown field `extra`, expected " + server_list},
        {"properties spelling", "[server]\nwhite-list = true\n", 2, 1, 10,
         "unknown field `white-list`, expected " + server_list},
        {"escaped string in the message", "[server]\nport = \"a\\\"b\\\\c\\td\\u0001\"\n", 2, 8, 18,
         "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\", expected u16"},
        {"separators and bidirectional controls are escaped",
         "[server]\nport = \"\xC2\xA0\xE2\x81\xA6x\xE2\x81\xA9\xEE\x80\x80\"\n", 2, 8, 14,
         "invalid type: string \"\\u{a0}\\u{2066}x\\u{2069}\\u{e000}\", expected u16"},
        {"multibyte text before the error column",
         "server = { motd = \"\xC3\xA9\xC3\xA9\", port = -1 }\n", 1, 32, 2,
         "invalid value: integer `-1`, expected u16"},
        {"multibyte key", "[server]\n\"\xC3\xBC\" = 1\n", 2, 1, 4,
         "unknown field `\xC3\xBC`, expected " + server_list},
        {"array element of the wrong kind", "server = [\"m\", \"p\"]\n", 1, 16, 3,
         "invalid type: string \"p\", expected u16"},
    });
    // Here 17 elements meet 16 fields. The table form refuses the surplus which the document form
    // ignores, and gives the length it found.
    expect_table_failures({
        {"array with surplus in the table form",
         "server = [\"a\", 1, \"b\", 1, true, true, true, 1, 1, 1, 1, 1, 1, 1, true, true, 0]\n",
         "invalid length 17, expected fewer elements in array\nin `server`\n"},
    });
}

// Floats in messages are written without an exponent, in the shortest digits that read back as the
// same number, and whole ones keep ".0" so that they don't look like integers. The carets still
// measure the source: 1e300 gets five, though the message spells out a 1 with 300 zeros.
TEST(SettingsReader, floating_point_descriptions) {
    expect_failures({
        {"2.0 keeps its point", "[server]\nport = 2.0\n", 2, 8, 3,
         "invalid type: floating point `2.0`, expected u16"},
        {"exponents are written out", "[server]\nport = 1e300\n", 2, 8, 5,
         "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u16"},
        {"small numbers too", "[server]\nport = 1.5e-7\n", 2, 8, 6,
         "invalid type: floating point `0.00000015`, expected u16"},
        {"negative zero", "[server]\nport = -0.0\n", 2, 8, 4,
         "invalid type: floating point `-0.0`, expected u16"},
        {"not a number", "[server]\nport = nan\n", 2, 8, 3,
         "invalid type: floating point `NaN`, expected u16"},
        {"infinity", "[server]\nport = -inf\n", 2, 8, 4,
         "invalid type: floating point `-inf`, expected u16"},
        {"shortest round trip", "[server]\nport = 0.1\n", 2, 8, 3,
         "invalid type: floating point `0.1`, expected u16"},
    });
}

// A seed may be an integer or a text and is stored as text. An integer is written in decimal, so
// 0x10 becomes "16", while the text "007" keeps its zeros. The two ends of the 64-bit range must
// come through unchanged. An empty text equals the default, hence the empty function in that case.
TEST(SettingsReader, world_and_combat_sections) {
    expect_reads({
        {"empty header", "[world]\n", [](Settings&) {}},
        {"empty inline table", "world = {}\n", [](Settings&) {}},
        {"empty array", "world = []\n", [](Settings&) {}},
        {"integer seed 0", "[world]\nseed = 0\n",
         [](Settings& s) { s.world.seed = std::to_string(0); }},
        {"negative seed", "[world]\nseed = -42\n", [](Settings& s) { s.world.seed = "-42"; }},
        {"largest seed", "[world]\nseed = 9223372036854775807\n",
         [](Settings& s) { s.world.seed = "9223372036854775807"; }},
        {"smallest seed", "[world]\nseed = -9223372036854775808\n",
         [](Settings& s) { s.world.seed = "-9223372036854775808"; }},
        {"hex integer seed", "[world]\nseed = 0x10\n", [](Settings& s) { s.world.seed = "16"; }},
        {"text seed keeps leading zeros", "[world]\nseed = \"007\"\n",
         [](Settings& s) { s.world.seed = "007"; }},
        {"empty text seed", "[world]\nseed = \"\"\n", [](Settings&) {}},
        {"game mode as written", "[world]\ngame_mode = \"Survival\"\n",
         [](Settings& s) { s.world.game_mode = "Survival"; }},
        {"array of a name and a seed", "world = [\"w\", 7]\n",
         [](Settings& s) {
             // Array elements follow the field order, name and then seed, and an integer seed
             // becomes text here too.
             s.world.name = "w";
             s.world.seed = "7";
         }},
        {"legacy combat", "[combat]\nlegacy = true\n", [](Settings& s) { s.combat.legacy = true; }},
        {"combat as an array", "combat = [true]\n", [](Settings& s) { s.combat.legacy = true; }},
        {"combat as an empty array", "combat = []\n", [](Settings&) {}},
    });
    const std::string world_list = "one of `name`, `seed`, `game_mode`, `difficulty`, `hardcore`";
    // The message when a seed is neither an integer nor a text. It doesn't say what was found, so
    // the five cases below differ just in position and caret count.
    const std::string seed = "data did not match any variant of untagged enum Seed";
    expect_failures({
        {"a string as the world", "world = \"survival\"\n", 1, 9, 10,
         "invalid type: string \"survival\", expected struct World"},
        {"float seed", "[world]\nseed = 1.5\n", 2, 8, 3, seed},
        {"boolean seed", "[world]\nseed = true\n", 2, 8, 4, seed},
        {"date-time seed", "[world]\nseed = 1979-05-27\n", 2, 8, 10, seed},
        {"array seed", "[world]\nseed = [1]\n", 2, 8, 3, seed},
        {"seed in an array", "world = [\"w\", 1.5]\n", 1, 15, 3, seed},
        {"integer name", "[world]\nname = 5\n", 2, 8, 1,
         "invalid type: integer `5`, expected a string"},
        {"capital key", "[world]\nName = \"x\"\n", 2, 1, 4,
         "unknown field `Name`, expected " + world_list},
        {"integer legacy", "[combat]\nlegacy = 1\n", 2, 10, 1,
         "invalid type: integer `1`, expected a boolean"},
        {"unknown combat key", "[combat]\npvp = true\n", 2, 1, 3,
         "unknown field `pvp`, expected `legacy`"},
        {"combat string", "combat = \"x\"\n", 1, 10, 3,
         "invalid type: string \"x\", expected struct Combat"},
    });
    // Kept beside the table form on purpose: the same snippet reads here and is refused just
    // below.
    expect_reads({{"long combat array in the document", "combat = [true, false]\n",
                   [](Settings& s) { s.combat.legacy = true; }}});
    // The last case shows the order of the checks: elements are read first and surplus is looked
    // for afterwards, so a wrong first element hides the wrong length. An error inside an array
    // names the section alone, without an index.
    expect_table_failures({
        {"seed path", "[world]\nseed = 1.5\n", seed + "\nin `world.seed`\n"},
        {"long combat array in the table form", "combat = [true, false]\n",
         "invalid length 2, expected fewer elements in array\nin `combat`\n"},
        {"a bad element comes before the surplus", "combat = [1, false]\n",
         "invalid type: integer `1`, expected a boolean\nin `combat`\n"},
    });
}

// Four checks share most of their fields, but each has its own defaults, so setting one key of a
// check must leave its other columns alone. Most numbers are f32, while tolerance is f64; integers
// are accepted for both.
TEST(SettingsReader, anticheat_section) {
    expect_reads({
        {"only enabled keeps the default checks", "[anticheat]\nenabled = false\n",
         [](Settings& s) { s.anticheat.enabled = false; }},
        {"a disabled timer keeps its column", "[anticheat.timer]\nenabled = false\n",
         [](Settings& s) { s.anticheat.timer.enabled = false; }},
        {"timer as an inline table", "[anticheat]\ntimer = { enabled = false }\n",
         [](Settings& s) { s.anticheat.timer.enabled = false; }},
        {"timer as an array", "[anticheat]\ntimer = [false]\n",
         [](Settings& s) { s.anticheat.timer.enabled = false; }},
        {"integer for a float", "[anticheat.ground]\nsetback = 4\n",
         [](Settings& s) { s.anticheat.ground.setback = 4.0f; }},
        {"integer decay", "[anticheat.timer]\ndecay = 1\n",
         [](Settings& s) { s.anticheat.timer.decay = 1.0f; }},
        {"negative decay is read", "[anticheat.timer]\ndecay = -1.0\n",
         [](Settings& s) { s.anticheat.timer.decay = -1.0f; }},
        {"beyond f32 is infinity", "[anticheat.timer]\nsetback = 1e300\nalert = -1e39\n",
         [](Settings& s) {
             // Both numbers lie outside the f32 range, which ends near 3.4e38, and narrowing turns
             // them into infinities with the sign kept. The reader doesn't refuse them.
             s.anticheat.timer.setback = std::numeric_limits<float>::infinity();
             s.anticheat.timer.alert = -std::numeric_limits<float>::infinity();
         }},
        {"f32 narrowing rounds", "[anticheat.combat]\ndecay = 0.1\n",
         [](Settings& s) { s.anticheat.combat.decay = 0.1f; }},
        {"f64 keeps every bit", "[anticheat.prediction]\ntolerance = 0.1\n",
         [](Settings& s) { s.anticheat.prediction.tolerance = 0.1; }},
        {"integer tolerance", "[anticheat.prediction]\ntolerance = 0\n",
         [](Settings& s) { s.anticheat.prediction.tolerance = 0.0; }},
        {"alert level 255 and 9", "[anticheat]\nalert_level = 255\n",
         [](Settings& s) { s.anticheat.alert_level = 255; }},
        {"empty log", "[anticheat]\nlog = \"\"\n", [](Settings& s) { s.anticheat.log = ""; }},
        {"section as an array reaches the checks",
         "anticheat = [true, false, 3, \"l\", \"s\", [false], {}, {}, { kick = 1 }]\n",
         [](Settings& s) {
             // The first element, true, is the default for enabled and so needs no line here. The
             // two empty tables leave ground and prediction as they were, and the last table
             // reaches combat, the ninth field.
             s.anticheat.alerts = false;
             s.anticheat.alert_level = 3;
             s.anticheat.log = "l";
             s.anticheat.strikes = "s";
             s.anticheat.timer.enabled = false;
             s.anticheat.combat.kick = 1.0f;
         }},
    });
    // The tolerance cases guard against mixing up the key lists of the checks: `tolerance` belongs
    // to prediction alone, and `tolerance_ms` to timer. Each message must list exactly the keys of
    // the check it is about.
    expect_failures({
        {"float ban_after", "[anticheat.ground]\nban_after = 1.5\n", 2, 13, 3,
         "invalid type: floating point `1.5`, expected u32"},
        {"negative ban_after", "[anticheat.ground]\nban_after = -1\n", 2, 13, 2,
         "invalid value: integer `-1`, expected u32"},
        {"alert level above u8", "[anticheat]\nalert_level = 256\n", 2, 15, 3,
         "invalid value: integer `256`, expected u8"},
        {"tolerance in ground", "[anticheat.ground]\ntolerance = 1.0\n", 2, 1, 9,
         "unknown field `tolerance`, expected " + check_list},
        {"tolerance in combat", "[anticheat.combat]\ntolerance = 1.0\n", 2, 1, 9,
         "unknown field `tolerance`, expected " + check_list},
        {"tolerance in timer", "[anticheat.timer]\ntolerance = 1.0\n", 2, 1, 9,
         "unknown field `tolerance`, expected " + check_list + ", `tolerance_ms`, `max_lag_ms`"},
        {"tolerance_ms in prediction", "[anticheat.prediction]\ntolerance_ms = 1.0\n", 2, 1, 12,
         "unknown field `tolerance_ms`, expected " + check_list + ", `tolerance`"},
        {"boolean timer", "[anticheat]\ntimer = true\n", 2, 9, 4,
         "invalid type: boolean `true`, expected struct TimerConfig"},
        {"integer timer", "[anticheat]\ntimer = 5\n", 2, 9, 1,
         "invalid type: integer `5`, expected struct TimerConfig"},
        {"string prediction", "anticheat.prediction = \"x\"\n", 1, 24, 3,
         "invalid type: string \"x\", expected struct PredictionConfig"},
        {"float combat", "anticheat.combat = 1.0\n", 1, 20, 3,
         "invalid type: floating point `1.0`, expected struct CombatConfig"},
        {"ground string", "anticheat.ground = \"x\"\n", 1, 20, 3,
         "invalid type: string \"x\", expected struct GroundConfig"},
        {"anticheat string", "anticheat = \"x\"\n", 1, 13, 3,
         "invalid type: string \"x\", expected struct Config"},
        {"unknown anticheat key", "[anticheat]\nextra = 1\n", 2, 1, 5,
         "unknown field `extra`, expected one of `enabled`, `alerts`, `alert_level`, `log`, "
         "`strikes`, `timer`, "
         "`ground`, `prediction`, `combat`"},
        {"text for a float", "[anticheat.timer]\nmax_lag_ms = \"x\"\n", 2, 14, 3,
         "invalid type: string \"x\", expected f64"},
        {"boolean for f32", "[anticheat.timer]\nkick = false\n", 2, 8, 5,
         "invalid type: boolean `false`, expected f32"},
    });
    // The path grows with the nesting. A wrong value is named down to its own key, while an
    // unknown key gives the path of the table that holds it, as the message already names the key.
    expect_table_failures({
        {"nested key path", "[anticheat.timer]\nsetback = \"x\"\n",
         "invalid type: string \"x\", expected f32\nin `anticheat.timer.setback`\n"},
        {"nested unknown key path", "[anticheat.timer]\nzz = 1\n",
         "unknown field `zz`, expected " + check_list +
             ", `tolerance_ms`, `max_lag_ms`\nin `anticheat.timer`\n"},
    });
}

TEST(SettingsReader, anticheat_defaults_survive_the_table_form) {
    // init and import hand the reader the default record written out as a table, its f32
    // numbers widened to TOML floats; they must come back as the same single-precision values.
    Settings changed;
    changed.anticheat.alert_level = 3;
    auto read = deserialize_settings(changed.to_toml_table());
    ASSERT_TRUE(read.has_value()) << read.error().to_text();
    EXPECT_TRUE(*read == changed);
    // Exact equality is intended. As a double, 0.02f is about 0.01999999955 and not 0.02, but
    // widening a float and narrowing it again loses nothing.
    EXPECT_EQ(read->anticheat.timer.decay, 0.02f);
}

// A mode can be written as a text or as a table with one entry, whose key is the mode and whose
// value is an empty table or array. The names are exact: dry-run has a hyphen, and capitals are
// refused.
TEST(SettingsReader, chat_filter_prune_missing_mods_api_and_panel_sections) {
    expect_reads({
        {"only mode", "[prune_chunks]\nmode = \"delete\"\n",
         [](Settings& s) { s.prune_chunks.mode = PruneMode::delete_chunks; }},
        {"dry-run", "[prune_chunks]\nmode = \"dry-run\"\n",
         [](Settings& s) { s.prune_chunks.mode = PruneMode::dry_run; }},
        {"mode as a one-entry table", "[prune_chunks]\nmode = { delete = {} }\n",
         [](Settings& s) { s.prune_chunks.mode = PruneMode::delete_chunks; }},
        {"mode with an empty array", "[prune_chunks]\nmode = { \"dry-run\" = [] }\n",
         [](Settings& s) { s.prune_chunks.mode = PruneMode::dry_run; }},
        {"mode as a header table", "[prune_chunks.mode.delete]\n",
         [](Settings& s) { s.prune_chunks.mode = PruneMode::delete_chunks; }},
        {"empty keep list stays empty", "[prune_chunks]\nkeep_files = []\n",
         [](Settings& s) { s.prune_chunks.keep_files = {}; }},
        {"keep list in order with repeats", "[prune_chunks]\nkeep_files = [\"b\", \"a\", \"b\"]\n",
         [](Settings& s) {
             // A list replaces the default one as a whole. Order and repeats stay as written, and
             // an empty list means no entries, not the defaults.
             s.prune_chunks.keep_files = {"b", "a", "b"};
         }},
        {"negative ticks are read", "[prune_chunks]\nmin_inhabited_ticks = -5\nring = 9\n",
         [](Settings& s) {
             // A negative number is fine for this signed field, while ring is unsigned and refuses
             // -1 in the failures below.
             s.prune_chunks.min_inhabited_ticks = -5;
             s.prune_chunks.ring = 9;
         }},
        {"panel keeps its bind", "[panel]\nallow_public = true\n",
         [](Settings& s) { s.panel.allow_public = true; }},
        {"panel as an array", "panel = [\"0.0.0.0:1\"]\n",
         [](Settings& s) { s.panel.bind = "0.0.0.0:1"; }},
        {"api array with a surplus", "api = [\"a\", \"b\", true, 4]\n",
         [](Settings& s) {
             // The fourth element of the snippet has no field and is ignored, as the document form
             // does with surplus elements.
             s.api.bind = "a";
             s.api.token = "b";
             s.api.allow_public = true;
         }},
        {"chat filter numbers as given",
         "[chat_filter]\nwindow_minutes = 0\nwords_file = \"w.txt\"\n",
         [](Settings& s) {
             s.chat_filter.window_minutes = 0;
             s.chat_filter.words_file = "w.txt";
         }},
        {"missing mods", "[missing_mods]\nallow = true\n",
         [](Settings& s) { s.missing_mods.allow = true; }},
    });
    const std::string modes = "one of `off`, `dry-run`, `delete`";
    // For a mode written as a table, the position depends on what is wrong. In `mode = { delete =
    // true }` it is the value at column 19, with an unknown name it is the key at column 10, and
    // with no entry or two it is the whole table at column 8. Chat_filter and anticheat both
    // appear as "struct Config" in these messages, and prune_chunks as "struct Settings".
    expect_failures({
        {"mode with a capital", "[prune_chunks]\nmode = \"Delete\"\n", 2, 8, 8,
         "unknown variant `Delete`, expected " + modes},
        {"mode with an underscore", "[prune_chunks]\nmode = \"dry_run\"\n", 2, 8, 9,
         "unknown variant `dry_run`, expected " + modes},
        {"table mode with a true value", "[prune_chunks]\nmode = { delete = true }\n", 2, 19, 4,
         "expected table, found boolean"},
        {"table mode with a text value", "[prune_chunks]\nmode = { off = \"\" }\n", 2, 16, 2,
         "expected table, found string"},
        {"table mode with two entries", "[prune_chunks]\nmode = { delete = {}, off = {} }\n", 2, 8,
         25, "wanted exactly 1 element, more than 1 element"},
        {"empty table mode", "[prune_chunks]\nmode = {}\n", 2, 8, 2,
         "wanted exactly 1 element, found 0 elements"},
        {"table mode with a full table", "[prune_chunks]\nmode = { delete = { a = 1 } }\n", 2, 19,
         9, "expected empty table"},
        {"table mode with a full array", "[prune_chunks]\nmode = { delete = [1] }\n", 2, 19, 3,
         "expected empty array"},
        {"table mode with an unknown name", "[prune_chunks]\nmode = { Delete = {} }\n", 2, 10, 6,
         "unknown variant `Delete`, expected " + modes},
        {"integer mode", "[prune_chunks]\nmode = 2\n", 2, 8, 1, "wanted string or table"},
        {"array mode", "[prune_chunks]\nmode = [\"off\"]\n", 2, 8, 7, "wanted string or table"},
        {"negative ring", "[prune_chunks]\nring = -1\n", 2, 8, 2,
         "invalid value: integer `-1`, expected u32"},
        {"keep list as a text", "[prune_chunks]\nkeep_files = \"x\"\n", 2, 14, 3,
         "invalid type: string \"x\", expected a sequence"},
        {"keep list as a table", "[prune_chunks]\nkeep_files = {}\n", 2, 14, 2,
         "invalid type: map, expected a sequence"},
        {"keep list as a date-time", "[prune_chunks]\nkeep_files = 1979-05-27\n", 2, 14, 10,
         "invalid type: map, expected a sequence"},
        {"integer in the keep list", "[prune_chunks]\nkeep_files = [\"a\", 1]\n", 2, 20, 1,
         "invalid type: integer `1`, expected a string"},
        {"date-time in the keep list", "[prune_chunks]\nkeep_files = [1979-05-27]\n", 2, 15, 10,
         "invalid type: map, expected a string"},
        {"ticks beyond i64 as a float", "[prune_chunks]\nmin_inhabited_ticks = 1.0\n", 2, 23, 3,
         "invalid type: floating point `1.0`, expected i64"},
        {"prune section name", "prune_chunks = 1\n", 1, 16, 1,
         "invalid type: integer `1`, expected struct Settings"},
        {"chat filter section name", "chat_filter = true\n", 1, 15, 4,
         "invalid type: boolean `true`, expected struct Config"},
        {"unknown api key", "[api]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `bind`, `token`, `allow_public`"},
        {"unknown panel key", "[panel]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected `bind` or `allow_public`"},
        {"unknown missing mods key", "[missing_mods]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected `allow`"},
        {"integer allow", "[missing_mods]\nallow = 1\n", 2, 9, 1,
         "invalid type: integer `1`, expected a boolean"},
        {"unknown chat filter key", "[chat_filter]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `enabled`, `mute_after`, `tempban_after`, "
         "`window_minutes`, "
         "`mute_minutes`, `tempban_hours`, `words_file`, `log`"},
        {"unknown prune key", "[prune_chunks]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `mode`, `min_inhabited_ticks`, `spawn_radius`, "
         "`ring`, `keep_files`"},
        {"panel string", "panel = \"x\"\n", 1, 9, 3,
         "invalid type: string \"x\", expected struct Panel"},
        {"api string", "api = \"x\"\n", 1, 7, 3, "invalid type: string \"x\", expected struct Api"},
        {"missing mods string", "missing_mods = \"x\"\n", 1, 16, 3,
         "invalid type: string \"x\", expected struct MissingMods"},
    });
    // The two forms word some errors differently. An integer mode is "wanted string or table" in a
    // document but a "unit variant" error here. A date-time is a map in the document form, while
    // the table form treats it as a string with its TOML text.
    expect_table_failures({
        {"integer mode in the table form", "[prune_chunks]\nmode = 2\n",
         "invalid type: unit variant, expected string only\nin `prune_chunks.mode`\n"},
        {"api surplus in the table form", "api = [\"a\", \"b\", true, 4]\n",
         "invalid length 4, expected fewer elements in array\nin `api`\n"},
        {"date-time keep list in the table form", "[prune_chunks]\nkeep_files = 1979-05-27\n",
         "invalid type: string \"1979-05-27\", expected a sequence\nin "
         "`prune_chunks.keep_files`\n"},
    });
    // The table form takes a date-time in the keep list as its TOML text.
    auto document = toml::Document::parse("[prune_chunks]\nkeep_files = [1979-05-27]\n");
    ASSERT_TRUE(document.has_value());
    auto read = deserialize_settings(document->root().to_value().as_table());
    ASSERT_TRUE(read.has_value()) << read.error().to_text();
    // As a document the same snippet is refused, which the failures above pin. This is a case
    // where the table form is the more lenient one.
    EXPECT_EQ(read->prune_chunks.keep_files, std::vector<std::string>{"1979-05-27"});
}

// Small sections, where the main risk is a key list or struct name that no longer matches its
// section. The read cases also cover empty headers and arrays, which must leave the defaults.
TEST(SettingsReader, proxy_engine_backups_and_updates_sections) {
    expect_reads({
        {"proxy with only enabled", "[proxy]\nenabled = true\n",
         [](Settings& s) { s.proxy.enabled = true; }},
        {"zero hold is read", "[proxy]\nhold_seconds = 0\ngame_port = 25566\n",
         [](Settings& s) {
             // The reader takes 0 here; Settings::parse refuses it afterwards, as its rule asks
             // for 1 to 3600.
             s.proxy.hold_seconds = 0;
             s.proxy.game_port = 25566;
         }},
        {"empty updates", "[updates]\n", [](Settings&) {}},
        {"updates keep", "[updates]\nkeep = 4\n", [](Settings& s) { s.updates.keep = 4; }},
        {"updates as an empty array", "updates = []\n", [](Settings&) {}},
        {"backups as an array", "backups = [\"12h\", 3]\n",
         [](Settings& s) {
             // Both fields come from the array in order. The case after this one stops after the
             // first element, and keep then holds its default.
             s.backups.every = "12h";
             s.backups.keep = 3;
         }},
        {"backups as a short array", "backups = [\"12h\"]\n",
         [](Settings& s) { s.backups.every = "12h"; }},
        {"every 0 is text", "[backups]\nevery = \"0\"\n",
         [](Settings& s) { s.backups.every = "0"; }},
        {"engine switches",
         "[engine]\npath = \"/opt/game\"\nlow_memory = true\nparallel_tick = "
         "true\nrestart_on_crash = false\n",
         [](Settings& s) {
             s.engine.path = "/opt/game";
             s.engine.low_memory = true;
             s.engine.parallel_tick = true;
             s.engine.restart_on_crash = false;
         }},
    });
    // These show the three wordings of the expected keys: `keep` alone for updates, two names
    // joined by "or" for backups, and "one of" for engine and proxy.
    expect_failures({
        {"unknown updates key", "[updates]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected `keep`"},
        {"unknown backups key", "[backups]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected `every` or `keep`"},
        {"unknown engine key", "[engine]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `path`, `resources`, `restart_on_crash`, "
         "`low_memory`, `parallel_tick`"},
        {"unknown proxy key", "[proxy]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `enabled`, `game_port`, `hold_seconds`"},
        {"string restart", "[engine]\nrestart_on_crash = \"yes\"\n", 2, 20, 5,
         "invalid type: string \"yes\", expected a boolean"},
        {"integer path", "[engine]\npath = 1\n", 2, 8, 1,
         "invalid type: integer `1`, expected a string"},
        {"integer proxy", "proxy = 5\n", 1, 9, 1,
         "invalid type: integer `5`, expected struct Proxy"},
        {"game port above u16", "[proxy]\ngame_port = 65536\n", 2, 13, 5,
         "invalid value: integer `65536`, expected u16"},
        {"engine string", "engine = \"x\"\n", 1, 10, 3,
         "invalid type: string \"x\", expected struct Engine"},
        {"backups string", "backups = \"x\"\n", 1, 11, 3,
         "invalid type: string \"x\", expected struct Backups"},
        {"updates string", "updates = \"x\"\n", 1, 11, 3,
         "invalid type: string \"x\", expected struct Updates"},
    });
}

// Leaving events out keeps the default list, while `events = []` empties it. The missing key of
// biome_regions takes the same two spellings as the prune mode, a text or a table with one entry.
TEST(SettingsReader, discord_entities_transfer_and_biome_regions_sections) {
    expect_reads({
        {"empty discord", "[discord]\n", [](Settings&) {}},
        {"discord off keeps its events", "[discord]\nenabled = false\n",
         [](Settings& s) { s.discord.enabled = false; }},
        {"empty events stay empty", "[discord]\nevents = []\n",
         [](Settings& s) { s.discord.events = {}; }},
        {"discord as an array", "discord = [false]\n",
         [](Settings& s) { s.discord.enabled = false; }},
        {"largest collisions", "[entities]\nmax_collisions = 4294967295\n",
         [](Settings& s) { s.entities.max_collisions = 4294967295u; }},
        {"values left to validation",
         "[entities]\nvillager_lobotomize_check_interval = 0\ndab_activation_dist_mod = 31\n"
         "[transfer]\nstop_wait_seconds = 61\n",
         [](Settings& s) {
             // The reader stores these numbers unchanged; limits narrower than the type aren't its
             // concern.
             s.entities.villager_lobotomize_check_interval = 0;
             s.entities.dab_activation_dist_mod = 31;
             s.transfer.stop_wait_seconds = 61;
         }},
        {"empty transfer and entities", "[transfer]\n[entities]\n", [](Settings&) {}},
        {"transfer array with a surplus", "transfer = [true, 1, 2, 3, 4, 5, 6, 7]\n",
         [](Settings& s) { s.transfer = Transfer{true, 1, 2, 3, 4, 5, 6}; }},
        {"empty biome regions", "[biome_regions]\n", [](Settings&) {}},
        {"vanilla", "[biome_regions]\nmissing = \"vanilla\"\n",
         [](Settings& s) { s.biome_regions.missing = MissingRegions::vanilla; }},
        {"vanilla as a table", "[biome_regions]\nmissing = { vanilla = {} }\n",
         [](Settings& s) { s.biome_regions.missing = MissingRegions::vanilla; }},
        {"vanilla with an array", "[biome_regions]\nmissing = { vanilla = [] }\n",
         [](Settings& s) { s.biome_regions.missing = MissingRegions::vanilla; }},
        {"biome regions as an array", "biome_regions = [\"vanilla\", true]\n",
         [](Settings& s) {
             // Two elements cover both fields, so the whole struct is set. The short array in the
             // next case changes the first field alone.
             s.biome_regions = BiomeRegions{MissingRegions::vanilla, true};
         }},
        {"biome regions as a short array", "biome_regions = [\"vanilla\"]\n",
         [](Settings& s) { s.biome_regions.missing = MissingRegions::vanilla; }},
    });
    // An error inside a list points at the element and not at the list: in `events = ["chat", 5]`
    // the 5 is at column 19, whereas a text in place of the list is marked at column 10.
    expect_failures({
        {"integer event", "[discord]\nevents = [\"chat\", 5]\n", 2, 19, 1,
         "invalid type: integer `5`, expected a string"},
        {"events as a text", "[discord]\nevents = \"chat\"\n", 2, 10, 6,
         "invalid type: string \"chat\", expected a sequence"},
        {"negative collisions", "[entities]\nmax_collisions = -1\n", 2, 18, 2,
         "invalid value: integer `-1`, expected u32"},
        {"collisions above u32", "[entities]\nmax_collisions = 4294967296\n", 2, 18, 10,
         "invalid value: integer `4294967296`, expected u32"},
        {"capital variant", "[biome_regions]\nmissing = \"Vanilla\"\n", 2, 11, 9,
         "unknown variant `Vanilla`, expected `refuse` or `vanilla`"},
        {"integer variant", "[biome_regions]\nmissing = 1\n", 2, 11, 1, "wanted string or table"},
        {"capital key", "[biome_regions]\nMissing = \"x\"\n", 2, 1, 7,
         "unknown field `Missing`, expected `missing` or `adopt_installed`"},
        {"unknown discord key", "[discord]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `enabled`, `webhook`, `events`"},
        {"unknown entities key", "[entities]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `villager_lobotomize`, "
         "`villager_lobotomize_check_interval`, `dab`, "
         "`dab_start_distance`, `dab_max_tick_freq`, `dab_activation_dist_mod`, `max_collisions`"},
        {"unknown transfer key", "[transfer]\nx = 1\n", 2, 1, 1,
         "unknown field `x`, expected one of `enabled`, `expect_seconds`, `max_expect_seconds`, "
         "`max_expected`, "
         "`max_freeze_seconds`, `max_hold_seconds`, `stop_wait_seconds`"},
        {"discord string", "discord = \"x\"\n", 1, 11, 3,
         "invalid type: string \"x\", expected struct Discord"},
        {"entities string", "entities = \"x\"\n", 1, 12, 3,
         "invalid type: string \"x\", expected struct Entities"},
        {"transfer string", "transfer = \"x\"\n", 1, 12, 3,
         "invalid type: string \"x\", expected struct Transfer"},
        {"biome regions string", "biome_regions = \"x\"\n", 1, 17, 3,
         "invalid type: string \"x\", expected struct BiomeRegions"},
    });
    // Transfer has seven fields, so eight elements are one too many. For the wrong event the path
    // ends at the list and gives no index, so the table form says less than the position in the
    // document form.
    expect_table_failures({
        {"integer variant in the table form", "[biome_regions]\nmissing = 1\n",
         "invalid type: unit variant, expected string only\nin `biome_regions.missing`\n"},
        {"transfer surplus in the table form", "transfer = [true, 1, 2, 3, 4, 5, 6, 7]\n",
         "invalid length 8, expected fewer elements in array\nin `transfer`\n"},
        {"event element path", "[discord]\nevents = [\"chat\", 5]\n",
         "invalid type: integer `5`, expected a string\nin `discord.events`\n"},
    });
}

}  // namespace
}  // namespace velmora::server_launch
