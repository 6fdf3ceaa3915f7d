// Reading .properties text: the line, separator and escape rules by example, the error and
// its line number, the UTF-8 or ISO-8859-1 choice, and a differential run against
// java.util.Properties.load over a corpus of hostile documents.
#include <gtest/gtest.h>

#include "velmora/testing/missing_peer.hpp"

#include <algorithm>
#include <map>
#include <random>

#include "peer.hpp"
#include "velmora/java_properties/properties.hpp"

namespace velmora::java_properties {
namespace {

using Map = std::map<std::string, std::string>;

// The map holds its own copies of keys and values, so it may outlive the document, as it does
// below where the parse result is a temporary.
Map as_map(const Properties& p) {
    Map m;
    for (const auto& [k, v] : p.sorted_entries()) m.emplace(k, v);
    return m;
}

TEST(PropertiesLoad, reads_lines_separators_and_escapes_as_java_does) {
    struct Case {
        std::string text;
        Map expected;
    };
    // After the key, blanks and at most one '=' or ':' are skipped, so "a:=b" keeps "=b" as its
    // value. An unknown escape such as \q just loses its backslash. A byte order mark is ordinary
    // text, so the '#' behind it is not the first character of the line and starts no comment. In
    // the last case the continuation meets an empty line, which ends the entry with "a" and leaves
    // "b" as a key of its own.
    const Case cases[] = {
        {"", {}},
        {"\n\r\n  \t\f\n# c\n! c\n", {}},
        {"key", {{"key", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a = b\nc:d\ne f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"a  :  b", {{"a", "b"}}},
        {"a:=b", {{"a", "=b"}}},
        {"a =:b", {{"a", ":b"}}},
        {"   # indented comment\n\tk=v", {{"k", "v"}}},
        {"k#=v#", {{"k#", "v#"}}},
        {"key=one \\\n   two", {{"key", "one two"}}},
        {"key=one \\\r\n   two\r\nnext=1", {{"key", "one two"}, {"next", "1"}}},
        {"key=one \\\r\rtwo=2",
         {{"key", "one "}, {"two", "2"}}},  // CR CR: the second ends the line
        {"\xEF\xBB\xBF# not a comment", {{"\xEF\xBB\xBF#", "not a comment"}}},
        {"# comment \\\nk=v", {{"k", "v"}}},
        {"\\", {{"", ""}}},
        {"a=1\na=2", {{"a", "2"}}},
        {"a\\ b=\\ x", {{"a b", " x"}}},
        {"k=\\t\\n\\r\\f\\\\\\q\\=\\:\\#\\!", {{"k", "\t\n\r\f\\q=:#!"}}},
        {"e=\\u00e9\\u00E9", {{"e", "\xC3\xA9\xC3\xA9"}}},
        {"s=\\uD83D\\uDE00", {{"s", "\xF0\x9F\x98\x80"}}},
        {"s=\\uD800x", {{"s", "\xEF\xBF\xBDx"}}},
        {"s=\\uDE00\\uD83D", {{"s", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"s=\\uD83D\\n\\uDE00",
         {{"s", "\xEF\xBF\xBD\n\xEF\xBF\xBD"}}},  // an escape between breaks the pair
        {"k=v\\", {{"k", "v"}}},
        {"k=v\\\n", {{"k", "v"}}},
        {"k=v\\\\", {{"k", "v\\"}}},
        {"a\\\n#b=c", {{"a#b", "c"}}},    // '#' after a continuation is text
        {"\\\n#b=c\nd=e", {{"d", "e"}}},  // ... unless the line is still empty
        {"k=a\\\n\n b", {{"k", "a"}, {"b", ""}}},
    };
    for (const auto& c : cases) {
        const auto result = Properties::parse(c.text);
        // A failed parse has no document to dereference, so the test must stop here.
        ASSERT_TRUE(result) << "text: " << c.text;
        EXPECT_EQ(as_map(*result), c.expected) << "text: " << c.text;
    }
}

TEST(PropertiesLoad, a_malformed_unicode_escape_fails_with_the_line_it_ends_on) {
    struct Case {
        std::string text;
        unsigned line;
    };
    const Case cases[] = {
        {"a=\\u12", 1},
        {"a=\\u12G4", 1},
        {"a=1\nb=\\u12G4\nc=3", 2},
        {"a=1\r\nb=\\u12G4\r\nc=3", 2},
        {"a=1\rb=\\u12G4\rc=3", 2},
        {"a=1\nb=\\\n  \\u12G4\nc=3", 3},  // the entry ends on its continuation line
        {"\\uXYZW=ok", 1},                 // a bad key fails the same way
        {"a=1\n\n\n#x\nb\\u=2", 5},
    };
    for (const auto& c : cases) {
        const auto result = Properties::parse(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().line, c.line) << c.text;
    }
    // The message is the same for every error and needs no instance; only the line differs.
    EXPECT_EQ(PropertiesError::message(), "Malformed \\uxxxx encoding.");
}

TEST(PropertiesLoad, invalid_utf8_reads_the_whole_input_as_latin1) {
    // Valid UTF-8 is UTF-8; one bad byte anywhere turns every byte into its own character.
    EXPECT_EQ(as_map(*Properties::parse("k=\xC3\xA9")), (Map{{"k", "\xC3\xA9"}}));
    // The lone E9 in the second entry also changes the first one: C3 and A9 are now read as two
    // characters, which come back in UTF-8 as C3 83 and C2 A9.
    EXPECT_EQ(as_map(*Properties::parse("k=\xC3\xA9\nb=\xE9")),
              (Map{{"k", "\xC3\x83\xC2\xA9"}, {"b", "\xC3\xA9"}}));
    // ED A0 80 would be the surrogate U+D800, which strict UTF-8 forbids, so this too falls back
    // to three Latin-1 characters.
    EXPECT_EQ(as_map(*Properties::parse("k=\xED\xA0\x80")),
              (Map{{"k", "\xC3\xAD\xC2\xA0\xC2\x80"}}));
    // parse_latin1 does not look for UTF-8 first: the bytes that parse read as one character above
    // give two here.
    EXPECT_EQ(as_map(*Properties::parse_latin1("k=\xC3\xA9")), (Map{{"k", "\xC3\x83\xC2\xA9"}}));
}

TEST(PropertiesLoad, set_get_and_remove) {
    Properties p;
    p.set("a", "1");
    p.set("a", "2");
    EXPECT_EQ(p.get("a"), "2");
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(p.remove("a"), "2");
    // Removing an absent key is no error and just returns nothing.
    EXPECT_EQ(p.remove("a"), std::nullopt);
    EXPECT_EQ(p.get("a"), std::nullopt);
    EXPECT_TRUE(p.empty());
}

// The document against a plain map over many random sets and removes of few keys, so that
// probe runs collide, removals shift them and replaced values pile up for compaction; a
// value read from the document and set back, and equality with a copy built in order.
TEST(PropertiesLoad, behaves_as_a_map_over_random_sets_and_removes) {
    std::mt19937 rng(99);
    Properties p;
    Map model;
    for (int step = 0; step < 40000; ++step) {
        // With 300 keys and 40000 steps each key is drawn about 133 times, so sets often replace a
        // value and removes often find one.
        const std::string key = "k" + std::to_string(rng() % 300);
        switch (rng() % 4) {
            case 0: {
                // The model is searched before anything is erased from it, so the removed value
                // can still be compared with the one it held.
                const auto removed = p.remove(key);
                const auto it = model.find(key);
                ASSERT_EQ(removed.has_value(), it != model.end()) << step;
                if (it != model.end()) {
                    EXPECT_EQ(*removed, it->second);
                    model.erase(it);
                }
                break;
            }
            case 1:
                // Generated values are 0 to 39 copies of one letter, so this adds keys without
                // digits, the empty key among them. The removes above pick only "k" with a number
                // and never take these out, so the document keeps growing beyond the 300 keys.
                if (const auto value = p.get(key)) {
                    std::string copy(*value);            // the view dies with the set below
                    // The value argument is a string of its own, built before the call. The key
                    // stays a view into storage that this very call may move, which is what is
                    // being tested.
                    p.set(*value, std::string(*value));  // a view of the document as the key
                    model[copy] = copy;
                }
                break;
            default: {
                std::string value(rng() % 40, static_cast<char>('a' + rng() % 26));
                // The model takes its copy first, because the next line moves the string away.
                model[key] = value;
                p.set(key, std::move(value));
            }
        }
        // The size is compared on every step, the full contents only every 997th, which makes 41
        // full comparisons in the run.
        ASSERT_EQ(p.size(), model.size()) << step;
        if (step % 997 == 0) {
            ASSERT_EQ(as_map(p), model) << step;
            Properties copy;
            // The copy is filled in key order and never removes anything, so the two can only be
            // equal if equality ignores the history and layout of the entries.
            for (const auto& [k, v] : model) copy.set(k, v);
            EXPECT_EQ(copy, p);
            if (!model.empty()) {
                // Same keys and same size, but one value is longer by a character: an equality
                // that compared only keys would pass the check above and fail here.
                copy.set(model.begin()->first, model.begin()->second + "!");
                EXPECT_NE(copy, p);
            }
        }
    }
    for (const auto& [k, v] : model) EXPECT_EQ(p.get(k), v);
    EXPECT_EQ(p.get("absent"), std::nullopt);
}

// Documents built from the characters that steer the reader, plus stray bytes that force
// the ISO-8859-1 reading.
std::string random_document(std::mt19937& rng) {
    // The backslash and "0" are listed twice to be drawn twice as often, which makes more escapes
    // and continuations. Whole escapes stand beside their single characters, so that complete,
    // broken and split ones all turn up.
    static const std::vector<std::string> pieces{"a",
                                                 "b",
                                                 "k",
                                                 " ",
                                                 "\t",
                                                 "\f",
                                                 "=",
                                                 ":",
                                                 "#",
                                                 "!",
                                                 "\\",
                                                 "\\",
                                                 "\n",
                                                 "\r",
                                                 "\r\n",
                                                 "u",
                                                 "0",
                                                 "0",
                                                 "4",
                                                 "1",
                                                 "D",
                                                 "8",
                                                 "3",
                                                 "e",
                                                 "9",
                                                 "\\u00e9",
                                                 "\\uD83D",
                                                 "\\uDE00",
                                                 "\\u",
                                                 "\xC3\xA9",
                                                 "\xE2\x82\xAC",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xEF\xBB\xBF",
                                                 "\\t",
                                                 "\\ ",
                                                 "x=y\n"};
    std::string text;
    // Up to 39 pieces are joined; none at all gives the empty document.
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    // One added byte of 0x80 or above always breaks the UTF-8, since the pieces are well formed: a
    // lead byte lacks its continuation, and a continuation byte is one too many. Position
    // text.size() is allowed and appends.
    if (rng() % 10 == 0)
        text.insert(rng() % (text.size() + 1), 1, static_cast<char>(0x80 + rng() % 0x80));
    return text;
}

TEST(PropertiesLoad, agrees_with_java_properties_load) {
    if (!test::have_java()) VELMORA_PEER_MISSING() << "no java";
    std::vector<std::string> corpus{
        "server-port=25565\nmotd=A Minecraft Server\n",
        "#Minecraft server properties\n#Thu Jan 01 00:00:00 UTC 1970\nlevel-name=world\r\n",
        "a\\\r\n\\\r\n\\\nb",
        "\\\\\\",
        "  \\\n",
        "=",
        ":",
        " = ",
        "\\u0041\\u0042=\\u0043",
    };
    // The seed is fixed, so a failing document comes up again when the same build is rerun.
    std::mt19937 rng(1112);
    for (int i = 0; i < 3000; ++i) corpus.push_back(random_document(rng));
    std::string request;
    // Hex keeps each document on one line, although the documents themselves contain line breaks
    // and stray bytes.
    for (const auto& doc : corpus) request += test::to_hex(doc) + "\n";
    const auto result = test::run_peer("load", request);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto answers = test::lines_of(result.out);
    // Answers are matched by position, and an empty document is sent as an empty line. If one were
    // dropped on the way, the later answers would all shift, so the counts must agree first.
    ASSERT_EQ(answers.size(), corpus.size());
    int failures = 0;
    // Ten mismatches are enough to see a pattern; further ones would only flood the log.
    for (std::size_t i = 0; i < corpus.size() && failures < 10; ++i) {
        std::string ours;
        if (const auto parsed = Properties::parse(corpus[i])) {
            std::vector<std::string> pairs;
            for (const auto& [k, v] : as_map(*parsed))
                pairs.push_back(test::to_hex(k) + "=" + test::to_hex(v));
            // The map orders raw keys, but the pairs are compared as hex text, where '=' sorts
            // after the digits: "6161=" for the key "aa" comes before "61=" for "a". Sorting both
            // sides as text gives them the same order.
            std::sort(pairs.begin(), pairs.end());
            ours = "ok";
            for (const auto& pair : pairs) ours += " " + pair;
        } else {
            // A failure has to match Java's message word for word, not just be a failure.
            ours = "error " + std::string(PropertiesError::message());
        }
        // Java lists its keys in hash order; compare them sorted.
        auto theirs = test::split(answers[i], ' ');
        // split returns at least one part even for an empty line, so begin() + 1 is valid. The
        // first part is the status and stays in front.
        std::sort(theirs.begin() + 1, theirs.end());
        std::string java = theirs[0];
        for (std::size_t k = 1; k < theirs.size(); ++k) java += " " + theirs[k];
        // An error message contains spaces, so the split and sort treated its words as pairs and
        // could reorder them. The answer is taken again as it was printed.
        if (theirs[0] == "error") java = answers[i];
        if (ours != java) {
            ++failures;
            // The document is shown in hex, so it can be copied into a test even when it holds
            // control characters or invalid UTF-8.
            ADD_FAILURE() << "document " << test::to_hex(corpus[i]) << "\n ours " << ours
                          << "\n java " << java;
        }
    }
}

}  // namespace
}  // namespace velmora::java_properties
