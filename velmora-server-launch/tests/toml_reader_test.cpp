// The TOML reader against toml++ and tomllib over valid and invalid documents.
#include "velmora/server_launch/toml/document.hpp"

#include <gtest/gtest.h>

// toml++ checks some of its own preconditions with assertions, which in a release build
// become optimiser assumptions; odd inputs break a few of them (a header that starts
// with "=", a time with a letter for a digit). With both off it reads on and refuses the
// input, which is what the differential tests compare.
#ifdef NDEBUG
#define VELMORA_TEST_HAD_NDEBUG
#undef NDEBUG
#endif
// Reads the same texts with our parser, toml++ and tomllib, brings each reading into tagged JSON
// and demands the same verdict and the same values. Two fixed corpora cover the grammar and
// mutated copies of the valid one look for differences between them; the other tests pin what the
// peers cannot show: messages, byte ranges, table forms and size limits. The toml++ macros must be
// set before its header is included. static_assert(true) makes the assertion vanish while still
// taking the semicolon that follows it.
#define TOML_ASSERT(expr) static_assert(true)
// Compiles the toml++ parser itself into this file, where the macro above applies to it.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>
#ifdef VELMORA_TEST_HAD_NDEBUG
#define NDEBUG
#endif

#include "toml_peers.hpp"

namespace vt = velmora::server_launch::toml;
using toml_peers::json;
using toml_peers::same;
using toml_peers::tagged;

namespace {

// Must give the same text as iso_date_time does for our dates, because same compares date-times as
// plain text.
std::string iso_of(const ::toml::date& d) {
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}
std::string iso_of(const ::toml::time& t) {
    // Copied into our own type so that both sides pass through the same cut to microseconds.
    vt::LocalTime ours{t.hour, t.minute, t.second, t.nanosecond, 0};
    return toml_peers::iso_time(ours);
}

// The counterpart of tagged for toml++ nodes. The as_ calls return pointers that are null for
// another type; each is dereferenced only under the case that has just established the type.
json tagged_tomlpp(const ::toml::node& node) {
    switch (node.type()) {
        case ::toml::node_type::table: {
            json out = json::object();
            for (auto&& [k, v] : *node.as_table()) out[std::string(k.str())] = tagged_tomlpp(v);
            return out;
        }
        case ::toml::node_type::array: {
            json out = json::array();
            for (auto&& v : *node.as_array()) out.push_back(tagged_tomlpp(v));
            return out;
        }
        case ::toml::node_type::string:
            return {{"t", "string"}, {"v", node.as_string()->get()}};
        case ::toml::node_type::integer:
            return {{"t", "integer"}, {"v", std::to_string(node.as_integer()->get())}};
        case ::toml::node_type::floating_point:
            // Goes through our Value and tagged, so both sides print doubles with the same code.
            return tagged(vt::Value(node.as_floating_point()->get()));
        case ::toml::node_type::boolean:
            return {{"t", "boolean"}, {"v", node.as_boolean()->get() ? "true" : "false"}};
        case ::toml::node_type::date:
            // toml++ has three types for dates and times where we have one kind, so all three get
            // the same tag.
            return {{"t", "date-time"}, {"v", iso_of(node.as_date()->get())}};
        case ::toml::node_type::time:
            return {{"t", "date-time"}, {"v", iso_of(node.as_time()->get())}};
        case ::toml::node_type::date_time: {
            const auto& dt = node.as_date_time()->get();
            std::string text = iso_of(dt.date) + "T" + iso_of(dt.time);
            if (dt.offset) {
                const int m = dt.offset->minutes;
                text += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60,
                                    std::abs(m) % 60);
            }
            return {{"t", "date-time"}, {"v", text}};
        }
        default:
            return {};
    }
}

// nullopt means that toml++ refused the text. Only its parse error is caught; any other exception
// fails the test that called.
std::optional<json> tomlpp_read(const std::string& text) {
    try {
        auto table = ::toml::parse(text);
        return tagged_tomlpp(table);
    } catch (const ::toml::parse_error&) {
        return std::nullopt;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro above when it builds with the address sanitizer; the mutation test uses
// this flag to choose which texts toml++ gets to see.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Drops the error and keeps only the verdict and the values, so tests that want to print the
// message parse the text a second time.
std::optional<json> our_read(const std::string& text) {
    auto doc = vt::Document::parse(text);
    if (!doc) return std::nullopt;
    return tagged(doc->root().to_value());
}

// Documents every TOML 1.0 reader takes, each showing one rule of the grammar.
const std::vector<std::string> VALID = {
    "",
    "# only a comment\n\n",
    "a = 1\nb = -2\nc = +3\nd = 1_000\ne = 0\nf = -0\n",
    "hex = 0xDEAD_beef\noct = 0o755\nbin = 0b1101\n",
    "max = 9223372036854775807\nmin = -9223372036854775808\n",
    "f1 = 1.0\nf2 = -3.5e-2\nf3 = 6.626e-34\nf4 = 1e6\nf5 = 9_224_617.445_991\nf6 = -0.0\n",
    "i = inf\nj = -inf\nk = +inf\nn = nan\nm = -nan\n",
    "tiny = 1e-400\n",
    "t = true\nf = false\n",
    "s = \"tab\\there \\\"q\\\" \\\\ \\u00e9 \\U0001F600\"\n",
    "s = 'C:\\Users\\nodejs'\n",
    "s = \"\"\"\nfirst\nsecond\"\"\"\n",
    "s = \"\"\"one \\\n    two\"\"\"\n",
    "s = \"\"\"quotes \"\" inside and at the end\"\"\"\"\"\n",
    "s = '''\nliteral ''with'' quotes'''\n",
    "s = ''''one quote''''\n",
    "s = \"caf\xc3\xa9 \xe2\x82\xac\"\n",
    "\"quoted key\" = 1\n'literal key' = 2\n\"\" = 3\n",
    "a.b.c = 1\na.b.d = 2\na . e = 3\n",
    "[a]\nx = 1\n[b]\ny = 2\n",
    "[a.b.c]\nx = 1\n[a]\ny = 2\n",
    "[fruit]\napple.color = 'red'\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = "
    "true\n",
    "[[fruits]]\nname = 'apple'\n[fruits.physical]\ncolor = 'red'\n[[fruits]]\nname = 'banana'\n",
    "arr = [1, 2, 3,]\nnested = [[1, 2], ['a', \"b\"], []]\nmixed = [1, 'x', 1.5, true]\n",
    "arr = [\n  1, # one\n  2,\n  # a comment line\n]\n",
    "t = { x = 1, y.z = 2, s = { } }\nempty = {}\n",
    "points = [ { x = 1 }, { x = 2 } ]\n",
    "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00-07:00\nodt3 = "
    "1979-05-27T00:32:00.999999+05:30\n",
    "ldt = 1979-05-27T07:32:00\nldt2 = 1979-05-27 07:32:00.5\nld = 1979-05-27\nlt = 07:32:00\nlt2 "
    "= 00:32:00.999999\n",
    "leap = 2024-02-29\n",
    "a = 1\r\nb = 'x'\r\n[t]\r\nc = 2\r\n",
    "key=1\n\tkey2\t=\t2\t# tab decorated\n",
    "[ spaced . header ]\nx = 1\n",
    "[\"quoted.header\"]\nx = 1\n",
    "a = \"#not a comment\" # a comment\n",
    "[a]\n[a.b]\n[a.c]\n",
    "1234 = 'digits key'\n-dash = 1\n",
    "x = 1 # comment with \xc3\xa9\n",
};

// Documents every TOML 1.0 reader refuses.
const std::vector<std::string> INVALID = {
    "a = 1\na = 2\n",
    "a.b = 1\na.b = 2\n",
    "a = 1\na.b = 2\n",
    "[a]\n[a]\n",
    "[a]\nb = 1\n[a.b]\n",
    "a = {}\n[a]\n",
    "a = { b = 1 }\na.c = 2\n",
    "a = [1]\n[[a]]\n",
    "[[a]]\n[a]\n",
    "[a]\n[[a]]\n",
    "[fruit]\napple.color = 'red'\n[fruit.apple]\n",
    "a.b = 1\n[a]\n",
    "a = \n",
    "= 1\n",
    "a 1\n",
    "a = 1 b = 2\n",
    "a = 01\n",
    "a = 1__0\n",
    "a = _1\n",
    "a = 1_\n",
    "a = +0x10\n",
    "a = 0x\n",
    "a = 1.\n",
    "a = .5\n",
    "a = 1.e5\n",
    "a = 1e\n",
    "a = 0.1_\n",
    "a = 03.14\n",
    "a = TRUE\n",
    "a = truee\n",
    "a = \"unterminated\n",
    "a = \"bad \\x escape\"\n",
    "a = \"\\uD800\"\n",
    "a = \"\\uDFFF\"\n",
    "a = \"\\u12\"\n",
    // Cut off inside an escape, with nothing after it.
    "a = \"\\uD80",
    "a = \"\\U0001F60",
    "a = \"\\",
    "a = 'no\nnewline'\n",
    "a = \"\"\"too many\"\"\"\"\"\"\n",
    "a = \"ctrl \x01\"\n",
    "a = 1 # ctrl \x01 in comment\n",
    "a = [1, 2\n",
    "a = [1,,2]\n",
    "a = [,]\n",
    "a = { b = 1, }\n",
    "a = { b = 1\n, c = 2 }\n",
    "a = {\n}\n",
    "a = { b = 1, b = 2 }\n",
    "[a\n",
    "[]\n",
    "[a.]\n",
    "[[a]\n",
    "a = 1979-13-01\n",
    "a = 1979-02-30\n",
    "a = 2023-02-29\n",
    "a = 1900-02-29\n",
    "a = 24:00:00\n",
    "a = 1979-05-27T07:32\n",
    "a = 1979-05-27T25:00:00Z\n",
    "a = 1979-05-27T07:32:00+5:00\n",
    "a = 1\rb = 2\n",
    "\"\"\"a\"\"\" = 1\n",
    "a\n",
    "a = inf_\n",
    "a = nan1\n",
};

}  // namespace

TEST(TomlReader, agrees_with_tomlpp_and_tomllib_over_a_corpus_of_valid_documents) {
    // One Python process reads the whole corpus, and entry i of the answer belongs to VALID[i].
    const json python = toml_peers::tomllib_load_many(VALID);
    // If python3 could not run, the answer is an object with its error output, and indexing it by
    // number would make no sense.
    ASSERT_TRUE(python.is_array()) << python.dump();
    for (std::size_t i = 0; i < VALID.size(); ++i) {
        const auto& text = VALID[i];
        const auto ours = our_read(text);
        // The second parse in the message runs only when this assertion fails, and so only when
        // there is an error to read.
        ASSERT_TRUE(ours) << "we refuse:\n"
                          << text << "\n"
                          << vt::format_parse_error(text, vt::Document::parse(text).error());
        const auto theirs = tomlpp_read(text);
        ASSERT_TRUE(theirs) << "toml++ refuses:\n" << text;
        EXPECT_TRUE(same(*ours, *theirs))
            << text << "\nours:   " << ours->dump() << "\ntoml++: " << theirs->dump();
        // Each entry holds either "document" or "error", so this line tells a refusal by tomllib
        // from a difference in values.
        ASSERT_TRUE(python[i].contains("document")) << text << python[i].dump();
        EXPECT_TRUE(same(*ours, python[i]["document"]))
            << text << "\nours:    " << ours->dump() << "\ntomllib: " << python[i].dump();
    }
}

TEST(TomlReader, refuses_what_tomlpp_and_tomllib_refuse) {
    const json python = toml_peers::tomllib_load_many(INVALID);
    ASSERT_TRUE(python.is_array()) << python.dump();
    for (std::size_t i = 0; i < INVALID.size(); ++i) {
        const auto& text = INVALID[i];
        // The peers are tested along with us: a text belongs in this list only if all three
        // readers refuse it, which keeps our own reading of the grammar from deciding alone.
        EXPECT_TRUE(python[i].contains("error")) << "tomllib takes:\n" << text;
        EXPECT_FALSE(tomlpp_read(text)) << "toml++ takes:\n" << text;
        const auto ours = vt::Document::parse(text);
        EXPECT_FALSE(ours) << "we take:\n" << text;
        // EXPECT_FALSE does not end the test, so this guard keeps error() from being read when the
        // text was taken.
        if (!ours) {
            // Every error points inside the text; at its very end the span is empty.
            EXPECT_LE(ours.error().span.begin, ours.error().span.end) << text;
            EXPECT_LE(ours.error().span.end, text.size()) << text;
        }
    }
}

// The texts users see for the mistakes they make most when editing by hand.
TEST(TomlReader, names_the_mistake_in_its_own_words) {
    // A repeated header is named by its full dotted path, `a.b`. The escape cut off after three of
    // its four digits is reported as an escape fault, although the string is unterminated as well.
    const std::pair<std::string, std::string> cases[] = {
        {"[a]\nx = 1\n[a]\n", "table `a` is defined more than once"},
        {"[a.b]\n[a.b]\n", "table `a.b` is defined more than once"},
        {"a = 1\na = 2\n", "duplicate key `a`"},
        {"a = \"\\uD80", "invalid unicode escape"},
        {"a = \"open\n", "unterminated string"},
    };
    for (const auto& [text, message] : cases) {
        auto doc = vt::Document::parse(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error().message, message) << text;
        EXPECT_LE(doc.error().span.end, text.size()) << text;
    }
}

// The first two integers lie one step outside the range -2^63 to 2^63 - 1. The hexadecimal one is
// 2^63 again and must not wrap to a negative number. The largest double is about 1.8e308, so both
// floats are beyond it.
TEST(TomlReader, refuses_numbers_beyond_64_bits_as_tomlpp_does) {
    // tomllib reads any integer and turns 1e400 into infinity; the settings hold 64 bits.
    for (std::string text : {"a = 9223372036854775808\n", "a = -9223372036854775809\n",
                             "a = 0x8000000000000000\n", "a = 1e400\n", "a = -1.5e309\n"}) {
        EXPECT_FALSE(tomlpp_read(text)) << text;
        auto ours = vt::Document::parse(text);
        ASSERT_FALSE(ours) << text;
        // Only the end is compared, as it is the part that integers and floats have in common.
        EXPECT_TRUE(ours.error().message.ends_with("out of range")) << ours.error().message;
    }
    // Too small is not out of range: such numbers round to zero. The first keeps its minus sign as
    // -0.0, and the second, a 1 behind 400 zeros, is about 1e-401.
    auto tiny = vt::Document::parse("a = -1e-400\nb = 0." + std::string(400, '0') + "1\n");
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(std::signbit(tiny->root().find("a")->value.as_float()));
    EXPECT_EQ(tiny->root().find("b")->value.as_float(), 0.0);
}

// Three different faults: FF never occurs in UTF-8, C0 AF is an overlong slash, and ED A0 80
// encodes the surrogate U+D800. The second stands in a comment, so comments are checked as well.
TEST(TomlReader, refuses_bytes_that_are_not_utf8) {
    for (std::string text : {std::string("a = \"\xff\"\n"), std::string("a = 1 # \xc0\xaf\n"),
                             std::string("a = \"\xed\xa0\x80\"\n")}) {
        auto doc = vt::Document::parse(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error().message, "invalid UTF-8");
    }
}

// An editor on Windows may start the file with UTF-8's byte-order mark: one at the very start
// is skipped (as toml++ does), anywhere else it is a stray character.
TEST(TomlReader, skips_one_byte_order_mark_at_the_start_only) {
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string& text :
         {bom, bom + "a = 1\n", bom + "[server]\nport = 1\n", bom + "# c\n"}) {
        const auto ours = our_read(text);
        ASSERT_TRUE(ours) << vt::format_parse_error(text, vt::Document::parse(text).error());
        const auto theirs = tomlpp_read(text);
        ASSERT_TRUE(theirs) << text;
        EXPECT_TRUE(same(*ours, *theirs)) << ours->dump();
    }
    auto doc = vt::Document::parse(bom + "a = 1\n");
    // The mark is skipped but still counted, so the key begins at byte 3. Ranges can then index
    // the text as it was given, mark included.
    EXPECT_EQ(doc->root().find("a")->key_span, (vt::Span{3, 4}));
    EXPECT_EQ(doc->text(), bom + "a = 1\n");

    // In the first text the mark starts a line in the middle of the file; in the second one mark
    // is skipped and the next is refused.
    for (const std::string& text : {"a = 1\n" + bom + "b = 2\n", bom + bom + "a = 1\n"}) {
        EXPECT_FALSE(tomlpp_read(text)) << text;
        EXPECT_FALSE(vt::Document::parse(text)) << text;
    }
    // The mark is no part of the first line when an error is shown.
    const std::string bad = bom + "a = 1 x\n";
    auto refused = vt::Document::parse(bad);
    ASSERT_FALSE(refused);
    // The stray x is at byte 9. Without the 3 bytes of the mark it is the seventh character of the
    // line, hence column 7.
    EXPECT_EQ(vt::format_parse_error(bad, refused.error()),
              "TOML parse error at line 1, column 7\n"
              "  |\n"
              "1 | a = 1 x\n"
              "  |       ^\n"
              "expected a newline or the end of the line's comment\n");
}

// Cuts the ranges back out of the source text, so a range that is off by one byte shows up as a
// wrong word.
TEST(TomlReader, keys_and_values_carry_their_byte_ranges) {
    const std::string text =
        "top = 1\n[server]\nport = 25565   # c\nmotd = \"hi\"\n[anticheat.timer]\nkick = 2.5\n"
        "inline = { a = [1, 2] }\n";
    auto doc = vt::Document::parse(text);
    ASSERT_TRUE(doc);
    auto slice = [&](vt::Span s) { return text.substr(s.begin, s.end - s.begin); };
    const auto& root = doc->root();
    // Entries come in byte order of the keys, not in the order of the text.
    ASSERT_EQ(root.entries().size(), 3u);
    EXPECT_EQ(root.entries()[0].key, "anticheat");
    EXPECT_EQ(root.entries()[1].key, "server");
    EXPECT_EQ(root.entries()[2].key, "top");

    const auto* server = root.find("server");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(slice(server->key_span), "server");
    // The range of a header table is the header alone, not the lines that belong to it.
    EXPECT_EQ(slice(server->value.span()), "[server]");
    EXPECT_EQ(server->value.table_form(), vt::TableForm::header);
    const auto* port = server->value.find("port");
    EXPECT_EQ(slice(port->key_span), "port");
    EXPECT_EQ(slice(port->value.span()), "25565");
    EXPECT_EQ(port->value.as_integer(), 25565);
    EXPECT_EQ(slice(server->value.find("motd")->value.span()), "\"hi\"");

    const auto* anticheat = root.find("anticheat");
    // [anticheat.timer] creates anticheat on the way without a header of its own. It still counts
    // as a standard table.
    EXPECT_EQ(anticheat->value.table_form(), vt::TableForm::implicit);
    EXPECT_TRUE(anticheat->value.is_standard_table());
    const auto* timer = anticheat->value.find("timer");
    // For a dotted header the key range covers just the piece that names this table.
    EXPECT_EQ(slice(timer->key_span), "timer");
    const auto* inl = timer->value.find("inline");
    EXPECT_TRUE(inl->value.is_inline_table());
    EXPECT_EQ(slice(inl->value.span()), "{ a = [1, 2] }");
    const auto& array = inl->value.find("a")->value;
    ASSERT_EQ(array.elements().size(), 2u);
    EXPECT_EQ(slice(array.elements()[1].span()), "2");
}

TEST(TomlReader, tells_the_forms_of_tables_apart) {
    const std::string text = "d.x = 1\ni = { x = 1 }\n[h]\n[s.sub]\n[[a]]\n[[a]]\n";
    auto doc = vt::Document::parse(text);
    ASSERT_TRUE(doc);
    const auto& root = doc->root();
    // Four ways for a table to come about: d through a dotted key, i written inline, h through its
    // own header, and s only as the parent of [s.sub]. Only the inline one is not a standard
    // table.
    EXPECT_EQ(root.find("d")->value.table_form(), vt::TableForm::dotted);
    EXPECT_TRUE(root.find("d")->value.is_standard_table());
    EXPECT_TRUE(root.find("i")->value.is_inline_table());
    EXPECT_FALSE(root.find("i")->value.is_standard_table());
    EXPECT_EQ(root.find("h")->value.table_form(), vt::TableForm::header);
    EXPECT_EQ(root.find("s")->value.table_form(), vt::TableForm::implicit);
    const auto& a = root.find("a")->value;
    EXPECT_TRUE(a.is(vt::Kind::array));
    EXPECT_TRUE(a.is_array_of_tables());
    EXPECT_EQ(a.elements().size(), 2u);
    // An array of tables has no brackets around its whole, so its range is that of a [[a]] header.
    EXPECT_EQ(text.substr(a.span().begin, a.span().end - a.span().begin), "[[a]]");
}

TEST(TomlReader, hostile_nesting_and_size_are_refused_not_followed) {
    // A parser that recursed once per level could run out of stack at this depth. The longest of
    // the four texts is about 800 kB, far below the size limit, so it is the depth that gets them
    // refused.
    const std::size_t deep = 200000;
    // Each text reaches the depth by another route: arrays, inline tables, a dotted header and a
    // dotted key. The last two have no brackets to count, so the limit must cover key paths too.
    const std::vector<std::string> hostile = {
        "a = " + std::string(deep, '[') + std::string(deep, ']') + "\n",
        "a = " +
            [&] {
                std::string s;
                for (std::size_t i = 0; i < deep; ++i) s += "{b=";
                return s;
            }() +
            "1" + std::string(deep, '}') + "\n",
        [&] {
            std::string s = "[";
            for (std::size_t i = 0; i < deep; ++i) s += "a.";
            return s + "a]\n";
        }(),
        [&] {
            std::string s;
            for (std::size_t i = 0; i < deep; ++i) s += "a.";
            return s + "a = 1\n";
        }(),
    };
    for (const auto& text : hostile) {
        auto doc = vt::Document::parse(text);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().message, "nesting deeper than 128 levels");
    }
    // Just inside the limit is fine.
    auto ok = vt::Document::parse("a = " + std::string(127, '[') + std::string(127, ']') + "\n");
    EXPECT_TRUE(ok) << ok.error().message;

    // 4 << 20 is 4194304, so this is one byte too many. The text is a single long comment and has
    // no other fault.
    auto big = vt::Document::parse(std::string((4u << 20) + 1, '#'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "the document is larger than 4194304 bytes");
}

TEST(TomlReader, many_keys_in_one_table_read_in_reasonable_time) {
    std::string text;
    // Entries are kept in byte order, and the 90000 keys with five digits arrive in falling order.
    // Putting each new key in place by moving the earlier ones would take quadratic time, which
    // would show here as a very slow test; no clock is read.
    for (int i = 100000; i > 0; --i) text += fmt::format("k{} = {}\n", i, i);
    auto doc = vt::Document::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().entries().size(), 100000u);
    EXPECT_EQ(doc->root().find("k77")->value.as_integer(), 77);
}

TEST(TomlReader, a_small_file_of_tiny_values_is_held_to_the_value_count) {
    // 1.5 MB of "1," would be half a million values.
    std::string text = "a = [";
    // 700000 elements of two bytes stay well below the size limit, so only the count can refuse
    // them.
    for (int i = 0; i < 700000; ++i) text += "1,";
    text += "]\n";
    auto doc = vt::Document::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, "more than 262144 values, tables and keys");
    std::string keys;
    // There are fewer lines than the limit, but each one makes a table and a value inside it: 2 *
    // 140000 = 280000 is above 262144. Counting lines or plain values alone would let this text
    // pass.
    for (int i = 0; i < 140000; ++i) keys += fmt::format("a{}.b = 1\n", i);
    auto many = vt::Document::parse(keys);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "more than 262144 values, tables and keys");
}

TEST(TomlReader, errors_read_as_line_column_and_carets) {
    const std::string text = "[server]\nport = 25565\nmotd = \"x\" y\n";
    auto doc = vt::Document::parse(text);
    ASSERT_FALSE(doc);
    // In the third line the string ends at column 10 and a space follows, so the stray y is at
    // column 12.
    EXPECT_EQ(vt::format_parse_error(text, doc.error()),
              "TOML parse error at line 3, column 12\n"
              "  |\n"
              "3 | motd = \"x\" y\n"
              "  |            ^\n"
              "expected a newline or the end of the line's comment\n");
    // Columns count characters; carets never run past the line.
    EXPECT_EQ(vt::format_error_at("k = \"\xc3\xa9\xc3\xa9\" zz\n", vt::Span{10, 40}, "m"),
              "TOML parse error at line 1, column 9\n"
              "  |\n"
              "1 | k = \"\xc3\xa9\xc3\xa9\" zz\n"
              "  |         ^^^\n"
              "m\n");
}

// Mutations of valid documents (a byte dropped, doubled or replaced by one that matters to
// the grammar) must be taken or refused alike by us and by toml++, and read alike when taken.
TEST(TomlReader, agrees_with_tomlpp_on_mutated_documents) {
    // A fixed seed gives the same mutations on each run, so a failure can be repeated. It must not
    // be zero: the shifts and XORs below would then return zero forever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    // Bytes with a meaning in the grammar, so that a replacement is likely to change the structure
    // and not just a letter.
    const std::string specials = "=.,[]{}\"'#\n\r\t _-+:eE0x1T";
    std::size_t compared = 0;
    for (const auto& base : VALID) {
        // An empty text has no position to change, and next() % 0 would be a division by zero.
        if (base.empty()) continue;
        for (int round = 0; round < 60; ++round) {
            std::string text = base;
            // Rounds take 1, 2 and 3 changes in turn. The emptiness check is repeated because
            // erasing can use up a very short text.
            for (int m = 0; m < 1 + round % 3 && !text.empty(); ++m) {
                const std::size_t at = next() % text.size();
                switch (next() % 3) {
                    case 0:
                        text.erase(at, 1);
                        break;
                    case 1:
                        // Works on bytes, not characters, so the result may well be broken UTF-8,
                        // which both readers then have to refuse.
                        text.insert(at, 1, text[at]);
                        break;
                    default:
                        text[at] = specials[next() % specials.size()];
                        break;
                }
            }
            const auto ours = our_read(text);
            // Some broken texts walk toml++ into its own undefined behaviour, which the
            // sanitizers stop; there it only sees the texts we take.
            if (SANITIZED && !ours) continue;
            const auto theirs = tomlpp_read(text);
            ++compared;
            // ASSERT ends the test at the first disagreement and also makes *theirs below valid
            // whenever ours has a value.
            ASSERT_EQ(ours.has_value(), theirs.has_value())
                << (ours ? "we take, toml++ refuses:\n" : "we refuse, toml++ takes:\n") << text
                << (ours ? std::string()
                         : vt::format_parse_error(text, vt::Document::parse(text).error()));
            if (ours) {
                EXPECT_TRUE(same(*ours, *theirs))
                    << text << "\nours:   " << ours->dump() << "\ntoml++: " << theirs->dump();
            }
        }
    }
    // Fails if the loops never reached a comparison, for instance because the sanitizer skip had
    // dropped every text.
    EXPECT_GT(compared, 0u);
}
