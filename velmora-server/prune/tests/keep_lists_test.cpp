// Keep files: the two shapes that name a chunk wherever they sit, the texts that name
// nothing, and the notes and errors of reading the files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velmora/server/prune/keep_lists.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::prune {
namespace {

// Starts from an empty set for each text, so cases don't see one another's chunks. The text must
// be valid JSON, as parse throws otherwise.
ListedChunks collect(const std::string& text) {
    ListedChunks chunks;
    collect_listed_chunks(nlohmann::json::parse(text), chunks);
    return chunks;
}

TEST(KeepLists, ObjectsAndTextsNameChunksAtAnyDepth) {
    // Objects give block positions, which are rounded down to chunks of 16: 100.5 becomes 6 and
    // -17 becomes -2, where cutting towards zero would give -1. Huge values are held to the 32-bit
    // range first, so 1e20 gives 2147483647 / 16 = 134217727. Texts give chunk positions directly
    // and are strict: one space between parts, decimal numbers within 32 bits, and a namespace in
    // the dimension, which the object form doesn't require.
    const std::vector<std::pair<std::string, ListedChunks>> cases = {
        {R"({"dimension":"minecraft:overworld","x":100.5,"z":-1})",
         {{"minecraft:overworld", 6, -1}}},
        {R"({"dimension":"minecraft:overworld","x":-17,"z":0})", {{"minecraft:overworld", -2, 0}}},
        {R"({"dimension":"overworld","x":0,"z":0})", {{"overworld", 0, 0}}},
        {R"(["overworld 0 0"])", {}},
        {R"(["minecraft:the_nether 3 -7"])", {{"minecraft:the_nether", 3, -7}}},
        {R"(["minecraft:the_nether +3 -7"])", {{"minecraft:the_nether", 3, -7}}},
        {R"(["minecraft:the_nether 3 -7 ", "minecraft:the_nether  3 -7", "minecraft:the_nether 3 2147483648",
            "minecraft:the_nether 3", "a:b - 1", "a:b 1 0x1"])",
         {}},
        {R"({"minecraft:overworld 1 2": null})", {{"minecraft:overworld", 1, 2}}},
        {R"({"dimension":"a:b","x":1e20,"z":-1e20})", {{"a:b", 134217727, -134217728}}},
        {R"({"dimension":"a:b","x":"1","z":2})", {}},
        {R"({"claims":[{"owner":"x","at":{"dimension":"a:b","x":32,"z":48,"tag":"a:b 9 9"}}],"n":[1,true,null]})",
         {{"a:b", 2, 3}, {"a:b", 9, 9}}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(collect(text), want) << text;
}

// The notes count chunks that are new to the whole set. The first file repeats 1 1 and so adds
// two; in the last file block 16, 16 is chunk 1 1 again, so just 3 3 counts, which makes three in
// all. A missing file is a note and not an error.
TEST(KeepLists, NotesCountNewChunksAndUnreadableFilesEndTheRun) {
    testing::TempDir dir;
    testing::write_file(dir / "one.json", R"(["a:b 1 1", "a:b 1 1", "a:b 2 2"])");
    std::filesystem::create_directories(dir / "smp");
    testing::write_file(dir / "smp" / "two.json",
                        R"({"dimension":"a:b","x":16,"z":16,"more":"a:b 3 3"})");
    auto lists = read_keep_files(dir.path(), {"one.json", "missing.json", "smp/two.json"});
    ASSERT_TRUE(lists) << lists.error();
    EXPECT_EQ(lists->notes,
              (std::vector<std::string>{"one.json: 2 chunks kept",
                                        "missing.json: not there, nothing kept from it",
                                        "smp/two.json: 1 chunks kept"}));
    EXPECT_EQ(lists->chunks.size(), 3u);
    auto none = read_keep_files(dir.path(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->chunks.empty() && none->notes.empty());

    testing::write_file(dir / "bad.json", "[1,");
    // The readable file before the damaged one doesn't save the result: one file that can't be
    // parsed fails the whole read, and the message starts with its path.
    auto bad = read_keep_files(dir.path(), {"one.json", "bad.json"});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with((dir / "bad.json").string() + ": ")) << bad.error();
    EXPECT_NE(bad.error().message.find("parse error"), std::string::npos) << bad.error();

    // Two hundred nested arrays are valid JSON, so it is the depth limit of 128 that refuses them
    // and not the parser's grammar.
    testing::write_file(dir / "deep.json", std::string(200, '[') + std::string(200, ']'));
    auto deep = read_keep_files(dir.path(), {"deep.json"});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message,
              (dir / "deep.json").string() + ": nested more than 128 levels deep");

    // A folder under the name is present but can't be read as a file, so it is an error where a
    // missing name would be a note.
    std::filesystem::create_directories(dir / "folder.json");
    auto folder = read_keep_files(dir.path(), {"folder.json"});
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message.starts_with((dir / "folder.json").string() + ": "))
        << folder.error();
}

}  // namespace
}  // namespace velmora::server::prune
