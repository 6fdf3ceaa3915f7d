// eula.txt: its text, the answers read from it, and bad files replaced by a refusal.
#include "velmora/server_files/eula.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

using namespace velmora::server_files;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Fixed at zero milliseconds, so the date line of a written file can be compared letter for
// letter.
velmora::testing::ManualClock epoch(
    velmora::testing::ManualClock::Mode::hand,
    velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(0)));
// The whole file as it looks after a refusal, CRLF line ends included; the other tests compare
// against it.
const std::string refusal =
    "#By changing the setting below to TRUE you are indicating your agreement to our EULA "
    "(https://aka.ms/MinecraftEULA).\r\n#Thu Jan 01 00:00:00 UTC 1970\r\neula=false\r\n";

}  // namespace

TEST(Eula, the_file_text_is_the_games_three_lines) {
    EXPECT_EQ(eula_file_text(0, false), refusal);
    EXPECT_TRUE(eula_file_text(0, true).ends_with("\r\neula=true\r\n"));
}

TEST(Eula, answers_are_read_and_bad_files_replaced_by_a_refusal) {
    TempDir dir;
    const auto path = dir / "eula.txt";
    struct Case {
        std::string text;
        std::optional<bool> accepted;  // none: "Failed to load" and the file becomes the refusal
    };
    const std::vector<Case> cases = {
        {"eula=TRUE\n", true},
        {"eula=true\n", true},
        {"eula = true", true},
        {"eula=true \n", false},
        {"eula=yes\n", false},
        // Four letters, as "true" has, are not enough.
        {"eula=nope\n", false},
        {"other=true\n", false},
        {"eula=\\u12x4\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Written anew for each case, because a failed read replaces the file.
        write_file(path, c.text);
        auto answer = read_eula(path, epoch);
        if (c.accepted) {
            ASSERT_TRUE(answer) << c.text;
            EXPECT_EQ(*answer, *c.accepted) << c.text;
            // A readable file keeps its exact text, even when its answer is no.
            EXPECT_EQ(read_file(path), c.text);
        } else {
            ASSERT_FALSE(answer) << c.text;
            EXPECT_EQ(answer.error().message, "Failed to load " + path.string());
            EXPECT_EQ(read_file(path), refusal);
        }
    }

    // A missing file fails with the same message as a malformed one, and the refusal is created in
    // its place.
    fs::remove(path);
    auto missing = read_eula(path, epoch);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Failed to load " + path.string());
    EXPECT_EQ(read_file(path), refusal);
}

// The replacement must not clear a folder out of the way. The file inside shows that its contents
// survive as well.
TEST(Eula, a_folder_in_the_files_place_is_reported_and_left_standing) {
    TempDir dir;
    const auto path = dir / "eula.txt";
    fs::create_directory(path);
    write_file(path / "inside", "kept");
    auto answer = read_eula(path, epoch);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Failed to load " + path.string());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(read_file(path / "inside"), "kept");
}

TEST(Eula, a_file_that_cannot_be_read_is_replaced_by_the_refusal) {
    TempDir dir;
    const auto path = dir / "eula.txt";
    write_file(path, "eula=true\n");
    fs::permissions(path, fs::perms::none);
    // Some users, such as root, can read a file without any permission bits, and then the failure
    // under test cannot occur.
    if (std::ifstream(path).good())
        GTEST_SKIP() << "permissions do not stop this user from reading";
    // The file says "eula=true", so this also checks that an unreadable acceptance is not taken as
    // one.
    auto answer = read_eula(path, epoch);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Failed to load " + path.string());
    fs::permissions(path, fs::perms::owner_read);  // the replacement keeps the old permissions
    EXPECT_EQ(read_file(path), refusal);
}
