// Where the game program and the prepared game files are looked for, in which order, and
// what the refusals say.
#include "velmora/server_launch/engine_discovery.hpp"

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::server_launch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Checks the search for the game program and for the prepared game files against a small folder
// tree made afresh in each test. The tree has a server folder, a folder beside the server program
// and a folder on the search path; tests put empty files into them and compare the path that is
// found. Refusals are compared as whole messages, so a change of wording has to be made here too.
constexpr const char* not_found =
    "the game program (velmora-client) is neither beside velmora-server nor on the PATH: install "
    "it there, or set "
    "engine.path in server.toml";

struct Layout {
    TempDir tmp;
    // Members are initialised in the order declared, so tmp must come before root, and root before
    // the folders built from it. The canonical form keeps the expected paths free of symbolic
    // links in the temporary folder's own path.
    fs::path root = fs::canonical(tmp.path());
    fs::path server = root / "srv";
    fs::path beside = root / "bin";
    fs::path on_path = root / "path";
    Layout() {
        for (const auto& f : {server, beside, on_path}) fs::create_directories(f);
    }
    fs::path put(const fs::path& folder, const char* name) {
        write_file(folder / name, "");
        return folder / name;
    }
    auto find(const Settings& settings, std::optional<fs::path> release = std::nullopt) {
        // Every search gets two empty entries and a relative one ahead of the real folder, so they
        // must be skipped each time.
        return find_game_program(settings, server, release, beside,
                                 "::relative:" + on_path.string());
    }
};

TEST(FindGameProgram, engine_path_is_the_only_place_tried_when_set) {
    Layout layout;
    layout.put(layout.beside, "velmora-client");
    layout.put(layout.server, "engine");
    fs::create_directory(layout.server / "folder");
    Settings settings;
    settings.engine.path = "engine";
    // A relative engine.path is taken from the server folder, an absolute one as it stands.
    EXPECT_EQ(layout.find(settings).value(), layout.server / "engine");
    settings.engine.path = (layout.beside / "velmora-client").string();
    EXPECT_EQ(layout.find(settings).value(), layout.beside / "velmora-client");
    // A folder is refused with the same words as a path that doesn't exist.
    for (const char* bad : {"folder", "missing"}) {
        settings.engine.path = bad;
        EXPECT_EQ(layout.find(settings).error().message,
                  std::string("engine.path ") + bad + " is not a file");
    }
}

TEST(FindGameProgram, the_first_name_wins_over_the_second_wherever_each_lies) {
    Layout layout;
    Settings settings;
    EXPECT_EQ(layout.find(settings).error().message, not_found);
    layout.put(layout.beside, "velmora-client");
    EXPECT_EQ(layout.find(settings).value(), layout.beside / "velmora-client");
    // The name counts before the place: velmora-engine on the path beats velmora-client beside the
    // server program. Only between files of the same name does the folder beside win, as the last
    // step shows.
    layout.put(layout.on_path, "velmora-engine");
    EXPECT_EQ(layout.find(settings).value(), layout.on_path / "velmora-engine");
    layout.put(layout.beside, "velmora-engine");
    EXPECT_EQ(layout.find(settings).value(), layout.beside / "velmora-engine");
}

TEST(FindGameProgram, a_release_layout_looks_in_current_not_beside_the_program) {
    Layout layout;
    fs::create_directories(layout.root / "rel/current");
    // A usable program also lies beside, so the result shows that the release's current folder
    // takes its place.
    layout.put(layout.beside, "velmora-client");
    const auto in_current = layout.put(layout.root / "rel/current", "velmora-client");
    EXPECT_EQ(layout.find(Settings{}, layout.root / "rel").value(), in_current);
}

TEST(FindGameProgram, empty_and_relative_path_entries_are_never_searched) {
    Layout layout;
    // The text splits into "/a", "", "b", "/c/d" and "", of which just the two absolute entries
    // remain.
    EXPECT_EQ(split_search_path("/a::b:/c/d:"), (std::vector<fs::path>{"/a", "/c/d"}));
}

TEST(FindResources, candidates_in_order_and_the_message_that_lists_them) {
    Layout layout;
    const auto program = layout.put(layout.beside, "velmora-client");
    Settings settings;
    const auto candidates = resource_candidates(settings, layout.server, program);
    // Fatal on failure, since the next lines index the first three elements.
    ASSERT_GE(candidates.size(), 3U);
    EXPECT_EQ(candidates[0], layout.server / "resources");
    // The program lies in root/bin, so this candidate is under its own folder and the next is one
    // level up.
    EXPECT_EQ(candidates[1], layout.beside / ".local/velmora-client/26.3");
    EXPECT_EQ(candidates[2], layout.root / ".local/velmora-client/26.3");
    EXPECT_LE(candidates.size(), 5U);

    auto missing = find_resources(settings, layout.server, program);
    ASSERT_FALSE(missing.has_value());
    std::string expected =
        "no prepared game files. Velmora reads them from your own copy of Minecraft 26.3:\n"
        "prepare them with `velmora-prepare --prepare --server-jar PATH` (or the launcher) and "
        "copy the folder to "
        "resources/ here, or set engine.resources in server.toml. Looked in:";
    // Built from the candidate list itself, so the message must name the same folders in the same
    // order.
    for (const auto& c : candidates) expected += "\n  " + c.string();
    EXPECT_EQ(missing.error().message, expected);

    // A manifest that is a folder does not count; the next candidate with a file does.
    fs::create_directories(layout.server / "resources/velmora-resources.json");
    fs::create_directories(layout.root / ".local/velmora-client/26.3");
    write_file(layout.root / ".local/velmora-client/26.3/velmora-resources.json", "{}");
    EXPECT_EQ(find_resources(settings, layout.server, program).value(),
              layout.root / ".local/velmora-client/26.3");

    // A configured folder replaces the whole list, though a default candidate now holds a
    // manifest.
    settings.engine.resources = "/elsewhere";
    EXPECT_EQ(resource_candidates(settings, layout.server, program),
              std::vector<fs::path>{"/elsewhere"});
}

}  // namespace
}  // namespace velmora::server_launch
