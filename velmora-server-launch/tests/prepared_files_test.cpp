// The prepared files check against folders written by the preparation's stand-in script
// (digests from sha256sum), and the start check against the stand-in engine and shell
// programs that fail, hang or report missing libraries.
#include "velmora/server_launch/prepared_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server_launch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Checks two tests made before a server starts: whether the prepared files are complete and
// unchanged, and whether the game program can run at all. For the first, a script writes a good
// folder, each case alters it in one way, and the reported problems are compared. For the second,
// small shell scripts play a game that fails or hangs, and the message must carry the program, its
// status and its first line of error output.
constexpr const char* closing =
    "\nPrepare them again with `velmora-prepare --prepare --server-jar PATH` (or the launcher), or "
    "copy the whole "
    "prepared folder to the server again.";

// A failed script is reported with its error output, but the path is returned all the same, so the
// checks that follow may fail as well.
fs::path prepared(const TempDir& tmp) {
    const auto dir = tmp / "res";
    const auto made = testing::run_process({VELMORA_MAKE_RESOURCES, dir.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return dir;
}

TEST(CheckPreparedFiles, a_folder_the_preparation_wrote_passes) {
    TempDir tmp;
    EXPECT_TRUE(check_prepared_files(prepared(tmp)).has_value());
}

TEST(CheckPreparedFiles, an_empty_folder_lists_every_problem_in_order) {
    TempDir tmp;
    const auto result = check_prepared_files(tmp.path());
    ASSERT_FALSE(result.has_value());
    // The four JSON files come first, then the manifest, then the asset folders. With no manifest
    // there are no digests to compare, so there is no checksum line.
    EXPECT_EQ(result.error().message,
              "the prepared game files in " + tmp.path().string() +
                  " are incomplete or damaged:\n"
                  "  facts.json is missing\n  block-tags.json is missing\n"
                  "  registries.json is missing\n  commands.json is missing\n"
                  "  velmora-resources.json: No such file or directory\n"
                  "  assets/minecraft/font is missing or empty\n"
                  "  assets/minecraft/textures is missing or empty" +
                  std::string(closing));
}

TEST(CheckPreparedFiles, digests_and_the_manifest) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string problem;  // empty: passes
    };
    const Case cases[] = {
        {"an upper-case digest that matches",
         [](const fs::path& d) {
             auto text = testing::read_file(d / "velmora-resources.json");
             // The offset 16 is the 12 letters of the name plus the quote, colon, space and quote
             // that follow it. The next 64 characters are the digest in hex, so a manifest written
             // with other spacing would break this case.
             const auto at = text.find("facts_sha256") + 16;
             for (std::size_t i = at; i < at + 64; ++i)
                 text[i] = static_cast<char>(std::toupper(text[i]));
             write_file(d / "velmora-resources.json", text);
         },
         ""},
        {"a changed facts.json", [](const fs::path& d) { write_file(d / "facts.json", "{}"); },
         "facts.json is not the file the preparation wrote (checksum differs)"},
        {"no block_tags_sha256 member: only presence counts",
         [](const fs::path& d) {
             // This manifest lists no digests at all, so the altered tags file written next is
             // accepted because it exists.
             write_file(d / "velmora-resources.json", R"({"minecraft": "26.3"})");
             write_file(d / "block-tags.json", "changed");
         },
         ""},
        {"a missing facts.json with its digest listed: no checksum line",
         [](const fs::path& d) { fs::remove(d / "facts.json"); }, "facts.json is missing"},
        {"a manifest that is not JSON",
         [](const fs::path& d) { write_file(d / "velmora-resources.json", "{"); },
         "velmora-resources.json is not valid JSON ("},
        {"one empty sub-folder counts as content",
         [](const fs::path& d) {
             // The folder is replaced by one holding nothing but an empty sub-folder: the check
             // asks for an entry, not for a font file.
             fs::remove_all(d / "assets/minecraft/font");
             fs::create_directories(d / "assets/minecraft/font/empty");
         },
         ""},
        {"textures as a file",
         [](const fs::path& d) {
             // A file in the folder's place is reported in the same words as a missing folder.
             fs::remove_all(d / "assets/minecraft/textures");
             write_file(d / "assets/minecraft/textures", "x");
         },
         "assets/minecraft/textures is missing or empty"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // Every case starts from a newly written folder, so changes can't add up.
        const auto dir = prepared(tmp);
        c.change(dir);
        const auto result = check_prepared_files(dir);
        if (c.problem.empty()) {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.what;
            // The line break and two spaces tie the match to the start of a listed problem. What
            // follows may be longer, as in the JSON case, where the parser's own words come after
            // the bracket.
            EXPECT_NE(result.error().message.find("\n  " + c.problem), std::string::npos)
                << c.what << ": " << result.error();
            // One line break stands before the single problem and one before the closing advice,
            // so two means exactly one problem. This is what shows that a missing facts.json gets
            // no checksum line besides.
            EXPECT_EQ(
                std::count(result.error().message.begin(), result.error().message.end(), '\n'), 2)
                << c.what;
        }
    }
}

fs::path script(const TempDir& tmp, const std::string& name, const std::string& body) {
    const auto path = tmp / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // The system refuses to start a script without the execute permission.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(CheckGameStarts, a_game_that_runs_its_help_passes) {
    EXPECT_TRUE(check_game_starts(VELMORA_TEST_ENGINE).has_value());
}

TEST(CheckGameStarts, failures_name_the_program_the_status_and_the_first_error_line) {
    TempDir tmp;
    // The advice is expected only when the missing library is one of the two it names: the libudev
    // case ends with it, while the libGL case, with the same status and wording, does not.
    const std::string hint =
        "\nThe full game needs ALSA's and udev's libraries (libasound.so.2, libudev.so.1). Install "
        "the server build, "
        "which needs neither (packaging/server/install.sh picks it on Linux), or the libraries:\n"
        "  Debian, Ubuntu: sudo apt install libasound2 libudev1   (Ubuntu 24.04 and later: "
        "libasound2t64)\n"
        "  Fedora, RHEL: sudo dnf install alsa-lib systemd-libs\n"
        "  Arch: sudo pacman -S alsa-lib systemd-libs\n"
        "  NixOS: enable programs.nix-ld with alsa-lib and udev in its libraries";
    struct Case {
        std::string body;
        std::string suffix;
    };
    // The second case prints blank lines, an indented error and a further line; only the error is
    // kept, without its indent. In the last case the byte 0xFF is not valid UTF-8 and is expected
    // as the replacement character, bytes EF BF BD.
    const Case cases[] = {
        {"exit 1", " (exit status 1)"},
        {"printf '\\n  \\n   ./g: error while loading shared libraries: libudev.so.1: cannot "
         "open\\nmore\\n' >&2; exit 127",
         " (exit status 127): ./g: error while loading shared libraries: libudev.so.1: cannot "
         "open" +
             hint},
        {"echo 'error while loading shared libraries: libGL.so.1' >&2; exit 127",
         " (exit status 127): error while loading shared libraries: libGL.so.1"},
        {"printf 'bad \\377 byte\\n' >&2; exit 3", " (exit status 3): bad \xEF\xBF\xBD byte"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file, g0, g1 and so on.
        const auto program = script(tmp, "g" + std::to_string(i++), c.body);
        const auto result = check_game_starts(program);
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_EQ(result.error().message,
                  "the game (" + program.string() + ") can't start" + c.suffix);
    }
    // A program that never started has no exit status, so the system's error stands in its place.
    const auto missing = check_game_starts(tmp / "none");
    EXPECT_EQ(missing.error().message,
              "the game (" + (tmp / "none").string() + ") can't start: No such file or directory");
}

TEST(CheckGameStarts, a_game_that_never_finishes_its_help_is_stopped_and_reported) {
    TempDir tmp;
    // It also leaves a child behind that holds the error pipe open.
    const auto program = script(tmp, "hang", "sleep 300 & exec sleep 300");
    testing::ManualClock clock(testing::ManualClock::Mode::auto_advance);
    // The limit is counted on the clock passed in, so the test needn't wait a real minute.
    const auto result = check_game_starts(program, clock, std::chrono::seconds(60));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "the game (" + program.string() +
                  ") can't start: `--help` did not finish within 60 seconds, so it was stopped");
}

}  // namespace
}  // namespace velmora::server_launch
