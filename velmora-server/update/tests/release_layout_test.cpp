// A release layout: found only around a program in releases/<version>/, current and previous
// as read back, a switch and its undo, and the refusals that must leave both untouched.
#include <gtest/gtest.h>

#include <fstream>

#include "plain_drive_form.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

// Checks how a release root is recognised and how the `current` link and the `previous` file
// change together. The Layout fixture starts with v1.0.0 current, v2.0.1 ready to switch to and no
// `previous`. Tests then change links and files directly and ask the same layout object again, so
// its answers must come from the disk at each call. `write` and `read` go round the layout to set
// up and inspect the exact bytes.
void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A file that can't be opened reads as empty text. Binary mode keeps line ends as they are, so the
// checks on "\n" are exact.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// `dir` must stay declared before `layout`, whose initializer uses it.
struct Layout {
    testing::TempDir dir;
    ReleaseLayout layout{dir.path() / "velmora"};

    Layout() {
        // The programs are empty files: these tests need them to exist, not to run.
        for (const char* v : {"v1.0.0", "v2.0.1"}) write(release(v) / release_program_name(), "");
        fs::create_directory_symlink(release("v1.0.0"), layout.root / "current");
    }
    fs::path release(std::string_view v) const { return layout.release_dir(v); }
};

TEST(ReleaseRootOf, is_found_only_for_a_program_in_releases_with_a_current_folder) {
    testing::TempDir dir;
    const auto root = dir.path() / "velmora";
    const auto program = root / "releases" / "v1.0.0" / release_program_name();
    write(program, "");
    EXPECT_FALSE(release_root_of(program)) << "no current yet";
    fs::create_directory_symlink(root / "releases" / "v1.0.0", root / "current");
    const auto layout = release_root_of(program);
    ASSERT_TRUE(layout);
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(layout->root, fs::canonical(root));

    // The program reached through a link is found where it really is.
    fs::create_symlink(program, dir.path() / "linked");
    ASSERT_TRUE(release_root_of(dir.path() / "linked"));
    EXPECT_EQ(release_root_of(dir.path() / "linked")->root, fs::canonical(root));

    const auto deeper = root / "releases" / "v1.0.0" / "bin" / release_program_name();
    write(deeper, "");
    EXPECT_FALSE(release_root_of(deeper)) << "the version folder holds the program itself";
    // Apart from the capital R this root is complete, with a program and a `current` link, so only
    // the name can be the reason for the refusal.
    const auto other = dir.path() / "other";
    write(other / "Releases" / "v1" / release_program_name(), "");
    fs::create_directory_symlink(other / "Releases" / "v1", other / "current");
    EXPECT_FALSE(release_root_of(other / "Releases" / "v1" / release_program_name()))
        << "the name is matched exactly";
    write(other / "releases" / "v1" / release_program_name(), "");
    // The link has to go first: writing to `current` through it would try to open the folder it
    // leads to, and no file would be made.
    fs::remove(other / "current");
    write(other / "current", "a file");
    EXPECT_FALSE(release_root_of(other / "releases" / "v1" / release_program_name()))
        << "current must be a folder";
    // Neither path exists, and the second has no folders above it to be a version folder and
    // `releases`. Both must give nothing.
    EXPECT_FALSE(release_root_of(dir.path() / "missing" / "velmora-server"));
    EXPECT_FALSE(release_root_of("/velmora-server"));
}

TEST(ReleaseRootOf, writes_extended_windows_paths_the_plain_way) {
    struct Case {
        const char* path;
        const char* plain;
    };
    // The prefix goes only where the rest means the same without it: a drive, alone or followed by
    // a separator, or a UNC share. `C:velmora` keeps it, since in plain form that is a path
    // relative to the drive's current folder.
    const Case cases[] = {
        {R"(\\?\C:\srv\velmora)", R"(C:\srv\velmora)"},
        {R"(\\?\d:)", R"(d:)"},
        {R"(\\?\UNC\host\share\velmora)", R"(\\host\share\velmora)"},
        {R"(\\?\Volume{1234}\velmora)", R"(\\?\Volume{1234}\velmora)"},
        {R"(\\?\C:velmora)", R"(\\?\C:velmora)"},
        {"/srv/velmora", "/srv/velmora"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_drive_form(c.path).string(), c.plain) << c.path;
}

TEST(ReleaseLayout, reads_current_and_a_trimmed_previous_only_while_its_folder_exists) {
    Layout f;
    EXPECT_EQ(f.layout.current_version(), "v1.0.0");
    EXPECT_FALSE(f.layout.previous_version());
    write(f.layout.root / "previous", "\xc2\xa0v2.0.1 \r\n\xe3\x80\x80");  // Unicode spaces too
    EXPECT_EQ(f.layout.previous_version(), "v2.0.1");
    write(f.layout.root / "previous", "\xff\xfe");
    EXPECT_FALSE(f.layout.previous_version()) << "not UTF-8";
    write(f.layout.root / "previous", "v2.0.1\n");
    // The file still holds a well-formed name, so the missing folder alone makes the answer empty.
    fs::remove_all(f.release("v2.0.1"));
    EXPECT_FALSE(f.layout.previous_version());
    // Only a folder name of releases/ is a version, even where the path names a folder.
    fs::create_directories(f.release("v3") / "inner");
    // Joined to `releases`, "v3/inner", ".." and "." all lead to real folders, so checking only
    // that a folder exists would wrongly accept them.
    for (const char* text : {"v3/inner", "v3\\inner", "..", "."}) {
        write(f.layout.root / "previous", text);
        EXPECT_FALSE(f.layout.previous_version()) << text;
    }
    fs::remove(f.layout.root / "current");
    fs::create_directory_symlink(f.release("gone"), f.layout.root / "current");
    EXPECT_FALSE(f.layout.current_version()) << "dangling";
    // A chain of links names the folder at its end.
    fs::remove(f.layout.root / "current");
    // `current` leads to `hop` and `hop` to v1.0.0. Following one link only would give "hop" as
    // the version.
    fs::create_directory_symlink(f.release("v1.0.0"), f.layout.root / "hop");
    fs::create_directory_symlink(f.layout.root / "hop", f.layout.root / "current");
    EXPECT_EQ(f.layout.current_version(), "v1.0.0");
}

TEST(ReleaseLayout, switch_to_records_previous_and_switch_back_restores_it) {
    Layout f;
    ASSERT_TRUE(f.layout.switch_to("v2.0.1"));
    EXPECT_EQ(f.layout.current_version(), "v2.0.1");
    EXPECT_EQ(read(f.layout.root / "previous"), "v1.0.0\n");
    // `symlink_status` looks at the link itself, so a leftover would be noticed even if it led
    // nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.layout.root / "current.switching")));
    EXPECT_TRUE(fs::exists(f.release("v1.0.0") / release_program_name())) << "release kept";

    // Switching to the current one makes the link again and leaves previous alone.
    ASSERT_TRUE(f.layout.switch_to("v2.0.1"));
    EXPECT_EQ(read(f.layout.root / "previous"), "v1.0.0\n");

    // The caller passes both values to restore; no previous version means that the file is
    // removed, not left empty.
    ASSERT_TRUE(f.layout.switch_back("v1.0.0", std::nullopt));
    EXPECT_EQ(f.layout.current_version(), "v1.0.0");
    EXPECT_FALSE(fs::exists(f.layout.root / "previous"));
    // No folder v0.9 exists, yet the name is written as given. The file is read directly because
    // `previous_version` would report nothing for it.
    ASSERT_TRUE(f.layout.switch_back("v1.0.0", "v0.9"));
    EXPECT_EQ(read(f.layout.root / "previous"), "v0.9\n");
}

TEST(ReleaseLayout, switch_to_a_release_without_the_program_touches_nothing) {
    Layout f;
    fs::create_directories(f.release("v3") / release_program_name());  // a folder, not the program
    // A stale link from an interrupted switch does not get in the way of the next one.
    fs::create_directory_symlink(f.release("v2.0.1"), f.layout.root / "current.switching");
    // v3 has a folder under the program's name and v4 doesn't exist at all; both get the same
    // message.
    for (const char* v : {"v3", "v4"}) {
        const auto switched = f.layout.switch_to(v);
        ASSERT_FALSE(switched);
        EXPECT_EQ(switched.error(), f.release(v).string() + " holds no velmora-server");
    }
    // Checked after both refusals: the link hasn't moved and no `previous` was written ahead of
    // the program check.
    EXPECT_EQ(f.layout.current_version(), "v1.0.0");
    EXPECT_FALSE(fs::exists(f.layout.root / "previous"));
    ASSERT_TRUE(f.layout.switch_to("v2.0.1"));
    EXPECT_EQ(f.layout.current_version(), "v2.0.1");
}

}  // namespace
}  // namespace velmora::server::update
