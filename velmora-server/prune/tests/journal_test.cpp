// The prune journal: its compact text as Python's json module writes it, both read forms, and
// the checks that make a journal one recovery may act on.
#include <gtest/gtest.h>

#include "velmora/server/prune/journal.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::prune {
namespace {

// Runs python3 for the expected text, so the interpreter must be on the machine. The separators
// drop the spaces json.dumps would add, and the empty end drops print's newline, which leaves the
// bare record to compare byte for byte.
TEST(Journal, TextIsWhatPythonWritesCompactly) {
    const Journal journal{"r.-3.12.mca", {"region", "poi"}};
    const auto python = testing::run_process(
        {"python3", "-c",
         "import json; print(json.dumps({'name': 'r.-3.12.mca', 'kinds': ['region', 'poi']}, "
         "separators=(',', ':')), end='')"});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(journal_text(journal), python.out);
    EXPECT_EQ(parse_journal(journal_text(journal)), journal);
    // Escapes as JSON requires, so a name that is not a region name still reads back whole.
    const Journal odd{"a\"b\\c\n", {"region"}};
    EXPECT_EQ(parse_journal(journal_text(odd)), odd);
}

// A journal is read from an object with named fields or from an array with the name first and the
// kinds second. Refusals are compared as whole messages, position included: the object holding
// just a name is 20 characters long, so its missing field is reported at column 20, the closing
// brace.
TEST(Journal, ReadingTakesBothFormsAndRefusesWhatIsNotTheRecord) {
    EXPECT_EQ(parse_journal(R"(["r.0.0.mca",["entities"]])"), (Journal{"r.0.0.mca", {"entities"}}));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"name":"r.0.0.mca","kinds":["region"],"extra":1})",
         "unknown field `extra`, expected `name` or `kinds` at line 1 column 47"},
        {R"({"name":"r.0.0.mca"})", "missing field `kinds` at line 1 column 20"},
        {R"({"name":"r.0.0.mca","name":"r.1.0.mca","kinds":["region"]})",
         "duplicate field `name` at line 1 column 27"},
        {R"({"name":1,"kinds":["region"]})",
         "invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"name":"r.0.0.mca","kinds":"region"})",
         "invalid type: string \"region\", expected a sequence at line 1 column 36"},
        {R"(["r.0.0.mca"])",
         "invalid length 1, expected struct Journal with 2 elements at line 1 column 13"},
        {R"(["r.0.0.mca",["region"],3])", "trailing characters at line 1 column 24"},
        {"null", "invalid type: null, expected struct Journal at line 1 column 4"},
        {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
    };
    // The text is added to both checks because the loop would otherwise not show which record
    // failed.
    for (const auto& [text, message] : refused) {
        auto read = parse_journal(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
}

// The name must be a bare file name, so a slash or a leading "../" is refused; recovery joins it
// to folder paths. A plus sign in a coordinate is accepted. The kinds must be a non-empty list
// without repeats, so four entries from the three known kinds can't be valid.
TEST(Journal, OnlyABareRegionNameAndDistinctKnownKindsAreValid) {
    const std::vector<std::pair<Journal, bool>> cases = {
        {{"r.0.0.mca", {"region", "entities", "poi"}}, true},
        {{"r.-1.+2.mca", {"poi"}}, true},
        {{"r.0.0.mca", {}}, false},
        {{"r.0.0.mca", {"region", "region"}}, false},
        {{"r.0.0.mca", {"level"}}, false},
        {{"r.0.0.mca", {"region", "entities", "poi", "region"}}, false},
        {{"region/r.0.0.mca", {"region"}}, false},
        {{"../r.0.0.mca", {"region"}}, false},
        {{"r.0.mca", {"region"}}, false},
    };
    for (const auto& [journal, valid] : cases)
        EXPECT_EQ(journal_is_valid(journal), valid) << journal_text(journal);
}

}  // namespace
}  // namespace velmora::server::prune
