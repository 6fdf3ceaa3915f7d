// Downloading a release archive from the loopback code host (hashed as it streams, nothing
// kept of a failed download) and installing archives made by Python's zipfile and by tar:
// where the program is found, what is refused, and a crash at each durable step of an
// install that replaces a release.
#include <gtest/gtest.h>

#include "code_host.hpp"
#include "velmora/server/update/release_archive.hpp"
#include "velmora/testing/durable_step_faults.hpp"
#include "velmora/testing/missing_peer.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;
using testing_host::CodeHost;
using velmora::testing::read_file;
using velmora::testing::run_process;
using velmora::testing::write_file;

// Checks that a failed download or install leaves the earlier files as they were. Each test first
// asks `have` for the outside programs it needs. The download test keeps one host and one root and
// sets one fault after another, while each install test builds its own Layout, with v1 in use, and
// installs beside it. Steps within a test build on each other: a refusal proves something only
// because a good file or release is already in place.
bool have(std::initializer_list<const char*> programs) {
    for (const auto* p : programs)
        if (!velmora::testing::have_program(p)) return false;
    return true;
}

TEST(ReleaseDownload, keeps_the_archive_only_when_its_digest_matches) {
    if (!have({"python3", "openssl", "sha256sum"}))
        VELMORA_PEER_MISSING() << "needs python3, openssl and sha256sum";
    CodeHost host;
    velmora::testing::TempDir root;
    // Larger than one piece, so the hash runs over many.
    std::string bytes;
    // The numbers 0 to 49999 written one after another make 238,890 bytes.
    for (int i = 0; i < 50000; ++i) bytes += std::to_string(i);
    host.publish_signed("v1", bytes);
    // Found once, before any fault is set, and reused below, so that the later failures come from
    // fetching the archive and not from looking up the release.
    const auto release = find_release(host.view(), std::string("v1")).value();
    const auto got = download_release_archive(host.view(), root.path(), release);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, root / "downloads" / CodeHost::archive);
    EXPECT_EQ(read_file(*got), bytes);

    // Lists what the downloads folder holds at the time of the call, so a partial file under any
    // name would show up beside the archive.
    const auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root / "downloads"))
            names.push_back(e.path().filename().string());
        return names;
    };
    // Only the digest in a copy is altered. The host still serves the same bytes, so the message
    // must give the true digest as the one got and the altered one as expected.
    auto wrong = release;
    wrong.sha256 = std::string(64, '0');
    EXPECT_EQ(download_release_archive(host.view(), root.path(), wrong).error(),
              fmt::format("{} doesn't match its SHA-256 (got {}, expected {}): not installed",
                          CodeHost::archive, release.sha256, wrong.sha256));
    EXPECT_EQ(left(), std::vector<std::string>{CodeHost::archive}) << "the older file stays";
    EXPECT_EQ(read_file(*got), bytes);

    const auto path = fmt::format("/dl/v1/{}", CodeHost::archive);
    host.fault(path, 404);
    EXPECT_EQ(download_release_archive(host.view(), root.path(), release).error(),
              fmt::format("downloading {}: HTTP status 404", CodeHost::archive));
    host.fault(path, "cut");
    // Only the start of the message is compared, which leaves the wording of the transfer's own
    // error open.
    EXPECT_TRUE(download_release_archive(host.view(), root.path(), release)
                    .error()
                    .starts_with(fmt::format("downloading {}: ", CodeHost::archive)));
    // A peer that stops sending ends the download instead of holding it for ever.
    host.fault(path, "stall");
    EXPECT_TRUE(download_release_archive(host.view(), root.path(), release)
                    .error()
                    .starts_with(fmt::format("downloading {}: ", CodeHost::archive)));
    // One check covers all three failures above: the only name left must be that of the archive
    // from the first, good download.
    EXPECT_EQ(left(), std::vector<std::string>{CodeHost::archive}) << "no partial file";
}

// `dir` must stay declared before `layout`, whose initializer uses it. The root is a subfolder of
// `dir`, so the archives lie beside the release root and not in it.
struct Layout {
    velmora::testing::TempDir dir;
    ReleaseLayout layout{dir / "velmora"};

    // The link makes v1 the release in use, which an install must refuse to replace. Tests
    // therefore install as v2 or v3.
    Layout() {
        fs::create_directories(layout.release_dir("v1"));
        write_file(layout.release_dir("v1") / "velmora-server", "v1 program");
        fs::create_directory_symlink(layout.release_dir("v1"), layout.root / "current");
    }
    // A zip of NAME=TEXT entries, made by Python's zipfile.
    fs::path zip(const std::string& name, const std::vector<std::string>& entries) const {
        testing_host::make_zip(dir / name, entries);
        return dir / name;
    }
    // A release name can't start with a dot, so an entry listed here is a leftover of an install
    // and not a release. Tests expect none after success, refusal or recovery.
    [[nodiscard]] std::vector<std::string> dot_folders() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(layout.root / "releases"))
            if (e.path().filename().string().starts_with('.'))
                names.push_back(e.path().filename().string());
        return names;
    }
};

TEST(ReleaseInstall, takes_the_program_folder_nearest_the_top_and_links_the_game_files) {
    if (!have({"python3"})) VELMORA_PEER_MISSING() << "needs python3";
    Layout f;
    // Both `zz` and `a` hold a program one folder deep, and `a` is taken although `zz` is listed
    // first; `b/c` is a level deeper. Only what lies inside `a` becomes the release, so `top.txt`
    // is dropped.
    const auto archive =
        f.zip("a.zip", {"zz/velmora-server=deep", "b/c/velmora-server=deeper",
                        "a/velmora-server=first", "a/lib/x.txt=x", "top.txt=dropped"});
    const auto installed = install_release_archive(f.layout, archive, "v2");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, f.layout.release_dir("v2"));
    EXPECT_EQ(read_file(*installed / "velmora-server"), "first");
    EXPECT_EQ(read_file(*installed / "lib" / "x.txt"), "x");
    EXPECT_FALSE(fs::exists(*installed / "top.txt"));
    EXPECT_NE(fs::status(*installed / "velmora-server").permissions() & fs::perms::owner_exec,
              fs::perms::none)
        << "the program runs";
    // Reads the link's own target, so the game files needn't exist for this check. They lie under
    // the root and outside `releases`, where replacing a release folder doesn't touch them.
    EXPECT_EQ(fs::read_symlink(*installed / ".local" / "velmora-client"),
              f.layout.root / "game-files" / "velmora-client");
    EXPECT_TRUE(f.dot_folders().empty());

    // At the top level the staging folder itself is the release; a reinstall replaces it.
    const auto flat = f.zip("flat.zip", {"velmora-server=flat"});
    ASSERT_TRUE(install_release_archive(f.layout, flat, "v2"));
    EXPECT_EQ(read_file(f.layout.release_dir("v2") / "velmora-server"), "flat");
    // `lib` came with the first v2. Its absence shows that the reinstall replaces the whole folder
    // instead of unpacking over it.
    EXPECT_FALSE(fs::exists(f.layout.release_dir("v2") / "lib"));
    EXPECT_TRUE(f.dot_folders().empty());
}

TEST(ReleaseInstall, refuses_bad_names_hostile_entries_and_archives_without_a_program) {
    if (!have({"python3", "tar"})) VELMORA_PEER_MISSING() << "needs python3 and tar";
    Layout f;
    const auto good = f.zip("good.zip", {"velmora-server=new"});
    // The archive is good, so the name alone is at fault: empty, a parent step, a backslash, a
    // leading dot, a control character. Only the end of the message is compared because the name
    // stands before it.
    for (const char* name : {"", "../x", "a\\b", ".v1", "v1\x01"})
        EXPECT_TRUE(install_release_archive(f.layout, good, name)
                        .error()
                        .ends_with("\" isn't a release name"))
            << name;
    // A valid name and a good archive are still refused when `current` leads to that release.
    EXPECT_EQ(install_release_archive(f.layout, good, "v1").error(), "v1 is the release in use");

    // An installed v2 that each refused archive must leave as it was.
    ASSERT_TRUE(install_release_archive(f.layout, good, "v2"));
    // Entries are in the NAME=TEXT form that `zip` takes; the "@" after `lib` marks a link, with
    // the text as its target.
    struct Case {
        const char* what;
        std::vector<std::string> entries;
    };
    // Every case but the last also holds a proper program, so its refusal must come from the bad
    // entry and not from a missing program.
    const Case cases[] = {
        {"a parent step", {"velmora-server=x", "../evil=x"}},
        {"an absolute name", {"velmora-server=x", "/tmp/evil=x"}},
        {"a drive letter", {"velmora-server=x", "C:evil=x"}},
        {"a backslash", {"velmora-server=x", "a\\..\\..\\evil=x"}},
        {"a control character", {"velmora-server=x", "a\x1b[2Jb=x"}},
        {"a link", {"velmora-server=x", "lib@=/etc"}},
        {"no program", {"velmora-server.txt=x"}},
    };
    for (const auto& c : cases) {
        const auto archive = f.zip("bad.zip", c.entries);
        const auto refused = install_release_archive(f.layout, archive, "v2");
        ASSERT_FALSE(refused) << c.what;
        EXPECT_TRUE(refused.error().starts_with((f.dir / "bad.zip").string())) << refused.error();
        // "new" is the text from `good.zip`; a refused archive that had already replaced v2 would
        // show its own "x" or no program.
        EXPECT_EQ(read_file(f.layout.release_dir("v2") / "velmora-server"), "new") << c.what;
        EXPECT_TRUE(f.dot_folders().empty()) << c.what;
        EXPECT_FALSE(fs::exists(f.dir / "evil")) << c.what;
    }
    // No file of this name was made, so the answer rests on the name's ending. The match is by
    // exact case: `.tgz` is taken further down, `.TGZ` is not.
    EXPECT_EQ(install_release_archive(f.layout, f.dir / "good.TGZ", "v3").error(),
              (f.dir / "good.TGZ").string() + " is neither a .tar.gz nor a .zip");

    // A tar archive: unpacked by tar, with its links refused afterwards.
    fs::create_directories(f.dir / "t" / "velmora");
    write_file(f.dir / "t" / "velmora" / "velmora-server", "from tar");
    // With `-C` the entries are named from `velmora` down, which puts the program one folder deep
    // in the archive.
    ASSERT_EQ(run_process({"tar", "-czf", (f.dir / "r.tar.gz").string(), "-C",
                           (f.dir / "t").string(), "velmora"})
                  .exit_code,
              0);
    ASSERT_TRUE(install_release_archive(f.layout, f.dir / "r.tar.gz", "v3"));
    EXPECT_EQ(read_file(f.layout.release_dir("v3") / "velmora-server"), "from tar");
    // The same tree with one link added: the program is still there, so the link is the only
    // reason left to refuse the archive.
    fs::create_directory_symlink("/etc", f.dir / "t" / "velmora" / "lib");
    ASSERT_EQ(run_process({"tar", "-czf", (f.dir / "l.tgz").string(), "-C", (f.dir / "t").string(),
                           "velmora"})
                  .exit_code,
              0);
    EXPECT_EQ(install_release_archive(f.layout, f.dir / "l.tgz", "v3").error(),
              (f.dir / "l.tgz").string() +
                  ": entry \"velmora/lib\" is a link, which a release does not hold");
    // The refused archive was meant for v3 too, so the v3 from the first tar archive must survive.
    EXPECT_EQ(read_file(f.layout.release_dir("v3") / "velmora-server"), "from tar");
}

TEST(ReleaseInstall, a_crash_at_any_step_of_a_reinstall_leaves_a_whole_release) {
    if (!have({"python3"})) VELMORA_PEER_MISSING() << "needs python3";
    Layout f;
    ASSERT_TRUE(install_release_archive(f.layout, f.zip("old.zip", {"velmora-server=old"}), "v2"));
    // The new release has a second file, so that a new program standing without `lib/a` gives away
    // a half-filled folder.
    const auto archive = f.zip("new.zip", {"velmora-server=new", "lib/a=a"});
    // These gather over all runs. Both must end up true, or the stops would have fallen on only
    // one side of the replacement.
    bool saw_old = false;
    bool saw_new = false;
    // The first callback is the install under test and drops its result, since a stopped install
    // may well fail. The second judges what is on disk afterwards, whatever the install returned.
    const auto runs = velmora::testing::stop_at_every_step(
        [&](platform::DurableSteps& steps) {
            (void)install_release_archive(f.layout, archive, "v2", steps);
        },
        [&](std::size_t n, bool finished) {
            // What the next start does before anything else.
            recover_release_installs(f.layout);
            const auto program = read_file(f.layout.release_dir("v2") / "velmora-server");
            EXPECT_TRUE(program == "old" || program == "new") << "step " << n << ": " << program;
            if (program == "new") {
                EXPECT_EQ(read_file(f.layout.release_dir("v2") / "lib/a"), "a");
            }
            saw_old = saw_old || program == "old";
            saw_new = saw_new || program == "new";
            EXPECT_TRUE(f.dot_folders().empty()) << "step " << n;
            // A run that got to its end has no excuse for the old release.
            if (finished) {
                EXPECT_EQ(program, "new");
            }
            // Back to the old release for the next run.
            if (program == "new") {
                // The folder goes first, so the next run starts from the old release alone. This
                // install isn't given the run's `steps`, which keeps the stops to the install
                // under test.
                fs::remove_all(f.layout.release_dir("v2"));
                ASSERT_TRUE(install_release_archive(
                    f.layout, f.zip("old.zip", {"velmora-server=old"}), "v2"));
            }
        });
    // Guards against a loop that meets hardly any steps and so would pass without testing much.
    EXPECT_GT(runs, 3u);
    EXPECT_TRUE(saw_old && saw_new);
}

}  // namespace
}  // namespace velmora::server::update
