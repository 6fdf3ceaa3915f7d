// Storing: escapes, comment lines and the UTF-16 key order by example, the same bytes as
// java.util.Properties.store in its sorted form over random documents, and reading back.
#include <gtest/gtest.h>

#include "velmora/testing/missing_peer.hpp"

#include <random>

#include "peer.hpp"
#include "velmora/java_properties/properties.hpp"

namespace velmora::java_properties {
namespace {

// Fixed date text for the store calls in this file: it makes the expected bytes constant and gives
// the comparison with Java a marker that ends the comment lines.
constexpr std::string_view date = "Thu Jan 01 00:00:00 UTC 1970";

// Entries are set in the order listed, so a case can give its keys unsorted and leave the ordering
// to store.
Properties doc(std::initializer_list<std::pair<std::string, std::string>> entries) {
    Properties p;
    for (const auto& [k, v] : entries) p.set(k, v);
    return p;
}

// The comment cases show that no comment gives the date line alone, while an empty one still gives
// a "#" line. "\r\n" counts as one break, a line that already starts with "#" or "!" gets no
// second mark, and a break at the very end opens one more "#" line. In a comment U+00E9 stays raw
// even with escape_unicode on, and U+10000 is escaped even with it off.
TEST(PropertiesStore, escapes_keys_values_and_comments) {
    struct Case {
        Properties document;
        std::optional<std::string> comment;
        bool escape_unicode;
        std::string expected;
    };
    // The date line follows the comment lines and precedes the entries, so cases put their comment
    // before head and their entries after it.
    const std::string head = "#" + std::string(date) + "\r\n";
    const Case cases[] = {
        {{}, std::nullopt, false, head},
        {{}, "", false, "#\r\n" + head},
        {{}, "a\n#b", false, "#a\r\n#b\r\n" + head},
        {{}, "a\r\nb\rc\n!d\n", false, "#a\r\n#b\r\n#c\r\n!d\r\n#\r\n" + head},
        {{},
         "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80",
         true,
         "#caf\xC3\xA9 \\u20AC\\uD83D\\uDE00\r\n" + head},
        {doc({{"a b", " x"}}), std::nullopt, false, head + "a\\ b=\\ x\r\n"},
        {doc({{"k", "a b "}}), std::nullopt, false, head + "k=a b \r\n"},
        {doc({{"path", "c:\\dir"}}), std::nullopt, false, head + "path=c\\:\\\\dir\r\n"},
        {doc({{"k", "\t\n\r\f!#=:"}}), std::nullopt, false,
         head + "k=\\t\\n\\r\\f\\!\\#\\=\\:\r\n"},
        {doc({{"k", "\xC3\xA9"}}), std::nullopt, true, head + "k=\\u00E9\r\n"},
        {doc({{"k", "\xC3\xA9"}}), std::nullopt, false, head + "k=\xC3\xA9\r\n"},
        {doc({{"k", std::string("\x01\x7F", 2)}}), std::nullopt, true,
         head + "k=\\u0001\\u007F\r\n"},
        {doc({{"k", "\xF0\x9F\x98\x80"}}), std::nullopt, true, head + "k=\\uD83D\\uDE00\r\n"},
        // The edges of the surrogate split: U+FFFF is one unit, U+10000 and U+10FFFF two.
        {doc({{"k", "\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}}), std::nullopt, true,
         head + "k=\\uFFFF\\uD800\\uDC00\\uDBFF\\uDFFF\r\n"},
        {{}, "\xF0\x90\x80\x80", false, "#\\uD800\\uDC00\r\n" + head},
        {doc({{"a", "1"},
              {"Z", "2"},
              {"\xEF\xBC\xA1", "3"},
              {"\xF0\x9F\x98\x80", "4"},
              {"ab", "5"}}),
         std::nullopt, false,
         head + "Z=2\r\na=1\r\nab=5\r\n\xF0\x9F\x98\x80=4\r\n\xEF\xBC\xA1=3\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.document.store(c.comment, date, c.escape_unicode), c.expected);
}

// Joins 0 to max pieces, so max limits the pieces and not the bytes. Each piece is a whole UTF-8
// sequence, which keeps every result valid UTF-8. The pieces favour characters that the format
// treats specially and the edges of Latin-1, U+00FF and U+0100; the space is listed twice and so
// drawn twice as often.
std::string random_text(std::mt19937& rng, int max) {
    static const std::vector<std::string> pieces{"a",
                                                 "Z",
                                                 "0",
                                                 " ",
                                                 " ",
                                                 "\t",
                                                 "\n",
                                                 "\r",
                                                 "\r\n",
                                                 "\f",
                                                 "\\",
                                                 "=",
                                                 ":",
                                                 "#",
                                                 "!",
                                                 "\x01",
                                                 "\x7F",
                                                 "\xC2\x80",
                                                 "\xC3\xA9",
                                                 "\xC3\xBF",
                                                 "\xC4\x80",
                                                 "\xE2\x82\xAC",
                                                 "\xEF\xBC\xA1",
                                                 "\xEF\xBF\xBF",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xEF\xBB\xBF"};
    std::string text;
    // max must not be negative: -1 would make the divisor zero.
    const int n = static_cast<int>(rng() % (max + 1));
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    return text;
}

// All documents go to the peer in one run, one request line each, and the answers are matched to
// them by position. A line holds the escape flag, "n" or "c" with the comment in hex, then the
// entries as hex pairs: no escaping, no comment and a=0 give "0 n 61=30".
TEST(PropertiesStore, writes_what_sorted_java_store_writes_and_reads_back) {
    if (!test::have_java()) VELMORA_PEER_MISSING() << "no java";
    struct Input {
        Properties document;
        std::optional<std::string> comment;
        bool escape;
    };
    // The constant seed gives one build the same documents on every run, so a failure can be
    // repeated.
    std::mt19937 rng(4096);
    std::vector<Input> inputs;
    std::string request;
    for (int i = 0; i < 600; ++i) {
        Input in;
        in.escape = rng() % 2 == 0;
        // About a third of the inputs have no comment. A drawn comment can also be empty, which is
        // sent as a bare "c" and so stays distinct from "n".
        if (rng() % 3 != 0) in.comment = random_text(rng, 6);
        request += in.escape ? "1" : "0";
        request += in.comment ? " c" : " n";
        // Hex keeps line breaks, spaces and "=" inside the text from being taken for the request's
        // own separators.
        if (in.comment) request += test::to_hex(*in.comment);
        const int entries = static_cast<int>(rng() % 6);
        for (int e = 0; e < entries; ++e) in.document.set(random_text(rng, 4), random_text(rng, 5));
        // Drawn keys can repeat, so the request is built from what the document holds afterwards
        // and not from what was drawn.
        for (const auto& [k, v] : in.document.sorted_entries()) {
            request.push_back(' ');
            request += test::to_hex(k);
            request.push_back('=');
            request += test::to_hex(v);
        }
        request += "\n";
        inputs.push_back(std::move(in));
    }
    const auto result = test::run_peer("store", request);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto answers = test::lines_of(result.out);
    // The loop below indexes answers by input number, so the counts must agree first.
    ASSERT_EQ(answers.size(), inputs.size());
    int failures = 0;
    // Stops after ten byte mismatches, which keeps the report readable when one rule is broken
    // everywhere.
    for (std::size_t i = 0; i < inputs.size() && failures < 10; ++i) {
        const auto& in = inputs[i];
        // The random pieces can't spell the date, so the first match of the date line in this text
        // is the real one.
        const std::string ours = in.document.store(in.comment, date, in.escape);
        // Java's date line is the current time: cut it where ours has its fixed one.
        const std::string comment_part =
            ours.substr(0, ours.find("#" + std::string(date) + "\r\n"));
        std::string java = test::from_hex(answers[i]);
        // Searches from the offset where our date line starts. For the comment "a" that is byte 4,
        // after "#a\r\n", and everything from there to the next "\r\n" is swapped for the fixed
        // date. If the comment lines differ, the comparison below still fails.
        const auto date_end = java.find("\r\n", comment_part.size());
        // This also guards the replace, which throws for an offset past the end of the text; find
        // gives npos in that case.
        ASSERT_NE(date_end, std::string::npos);
        java.replace(comment_part.size(), date_end - comment_part.size(), "#" + std::string(date));
        if (ours != java) {
            ++failures;
            ADD_FAILURE() << "ours " << test::to_hex(ours) << "\njava " << test::to_hex(java);
        }
        // What we store reads back as the same document.
        const auto back = Properties::parse(ours);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, in.document);
    }
}

}  // namespace
}  // namespace velmora::java_properties
