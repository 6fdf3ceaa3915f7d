// Run leases on a launcher cache, checked with the peers a launcher would use: flock(1) takes
// the lease files from another process, and sha256sum and stat(1) give the names they must
// have.
#include "velmora/mod_package/run_leases.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "velmora/core/error.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::mod_package {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// The file names and the locks are checked by these programs and not by the code under test.
bool have_peers() {
    return testing::have_program("flock") && testing::have_program("sha256sum") &&
           testing::have_program("stat");
}

// What a launcher computes for a folder: sha256 of "dev:inode".
std::string peer_lease_name(const fs::path& folder) {
    // printf leaves out the newline, which would change the hash. The second "sh" fills $0 so that
    // the folder becomes $1. sha256sum prints 64 hex digits and then the input's name, which
    // substr cuts off.
    const auto out = run_process(
        {"sh", "-c", "printf %s \"$(stat -c %d:%i \"$1\")\" | sha256sum", "sh", folder.string()});
    return out.out.substr(0, 64);
}

// A set, because directory iteration has no fixed order.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// With -n flock does not wait: it exits with 1 when the lock is refused, else runs true and gives
// 0. The lock ends with that process, so one check does not disturb the next.
int peer_lock(const fs::path& file, const char* mode) {
    return run_process({"flock", mode, "-n", file.string(), "true"}).exit_code;
}

// tmp must stay the first member, since root and server are built from it.
struct Cache {
    TempDir tmp;
    // Canonical because lease_folders returns resolved paths, and the temporary folder may itself
    // be reached through a link.
    fs::path root = fs::canonical(tmp.path()) / "cache";
    fs::path server = fs::canonical(tmp.path()) / "server";
    Cache() {
        fs::create_directories(root / "run-leases");
        // Beside the cache and not in it, so the resources that args() names add no lease.
        fs::create_directories(server / "resources");
    }
    // The file is empty because it is never started; only the folder holding it matters.
    fs::path program_in(const fs::path& relative) {
        fs::create_directories(root / relative);
        write_file(root / relative / "velmora-client", "");
        return root / relative / "velmora-client";
    }
    GameArgs args(const fs::path& home) const {
        platform::ProcessLaunch invocation;
        invocation.args = {"--resources", (server / "resources").string(), "--dedicated",
                           "--nogui"};
        // The working folder is outside the cache as well, so of the arguments only the home a
        // test chooses can add leases.
        invocation.working_dir = server;
        invocation.set_env("VELMORA_HOME", home.string());
        return read_game_args(invocation).value();
    }
};

TEST(RunLeases,
     leases_the_version_folder_its_parents_and_the_home_under_names_a_launcher_computes) {
    if (!have_peers()) VELMORA_PEER_MISSING() << "flock, sha256sum or stat is not installed";
    Cache cache;
    const auto program = cache.program_in("versions/1.0");
    // The home is the cache root itself, the one reason why the root appears in the expected list.
    const auto args = cache.args(cache.root);
    // The program's folder and the home come first, and versions, found as a parent, comes after
    // them.
    const std::vector<LeaseFolder> expected{
        {cache.root / "versions/1.0", true}, {cache.root, false}, {cache.root / "versions", false}};
    EXPECT_EQ(lease_folders(program, args, cache.root, cache.server).value(), expected);

    const auto leases_folder = cache.root / "run-leases";
    {
        // The leases live only in this block, so the check after it sees them released.
        auto leases = take_run_leases(program, args, cache.root, cache.server);
        ASSERT_TRUE(leases.has_value()) << leases.error().text();
        ASSERT_EQ(leases->size(), 3U);
        // The gate is added by hand since it has a fixed name; with the three folders that makes
        // four files, and the comparison allows no others.
        std::set<std::string> names{"gate"};
        for (const auto& folder : expected) names.insert(peer_lease_name(folder.path));
        EXPECT_EQ(files_in(leases_folder), names);
        for (const auto& name : names) {
            EXPECT_EQ(peer_lock(leases_folder / name, "-s"), 0) << name;  // other runs may share
            EXPECT_EQ(peer_lock(leases_folder / name, "-x"), 1) << name;  // a launcher is kept out
        }
        // A second run shares the same leases.
        EXPECT_TRUE(take_run_leases(program, args, cache.root, cache.server).has_value());
    }
    // The files are still there after the run, but an exclusive lock is granted again.
    for (const auto& name : files_in(leases_folder))
        EXPECT_EQ(peer_lock(leases_folder / name, "-x"), 0) << name;
}

TEST(RunLeases, the_same_folder_through_two_paths_has_one_lease_name) {
    Cache cache;
    fs::create_directories(cache.root / "versions/1.0");
    // The alias lies outside the cache, so the two paths share no cache prefix and only the
    // folder's identity can match.
    fs::create_directory_symlink(cache.root / "versions/1.0", cache.tmp / "alias");
    auto direct = platform::FolderHandle::open(cache.root / "versions/1.0");
    auto aliased = platform::FolderHandle::open(cache.tmp / "alias");
    EXPECT_EQ(lease_file_name(direct->identity().value()),
              lease_file_name(aliased->identity().value()));
}

TEST(RunLeases, which_folders_a_run_uses) {
    Cache cache;
    // A home outside the cache, so the cases using it list only the program's folder and its
    // parents.
    const auto outside_home = cache.server / "home";
    fs::create_directories(outside_home);
    {
        // A development build below target/: not an install; every folder up to the root.
        const auto program = cache.program_in("work/target/release");
        // Parents are listed nearest first, and the root is left out.
        const std::vector<LeaseFolder> expected{{cache.root / "work/target/release", false},
                                                {cache.root / "work/target", false},
                                                {cache.root / "work", false}};
        EXPECT_EQ(
            lease_folders(program, cache.args(outside_home), cache.root, cache.server).value(),
            expected);
    }
    {
        // target/ inside versions/ is a version's own name, still an install.
        const auto program = cache.program_in("versions/target");
        EXPECT_TRUE(lease_folders(program, cache.args(outside_home), cache.root, cache.server)
                        .value()
                        .front()
                        .install);
    }
    {
        // Resources inside the cache are leased; a home that does not exist yet by its nearest
        // folder.
        const auto program = cache.program_in("server-runtime/releases/2.0");
        fs::create_directories(cache.root / "res");
        // Built by hand because args() always names resources outside the cache.
        platform::ProcessLaunch invocation;
        invocation.args = {"--resources", (cache.root / "res").string(), "--dedicated"};
        invocation.working_dir = cache.server;
        // Neither homes nor homes/new exists at this point, and lease_folders must list them
        // without creating them.
        invocation.set_env("VELMORA_HOME", (cache.root / "homes/new").string());
        const auto folders =
            lease_folders(program, read_game_args(invocation).value(), cache.root, cache.server)
                .value();
        // The home comes before the resources, as the candidates are ordered, though the command
        // names it only in its environment. All parents follow, first the program's and then the
        // home's.
        const std::vector<LeaseFolder> expected{{cache.root / "server-runtime/releases/2.0", true},
                                                {cache.root / "homes/new", false},
                                                {cache.root / "res", false},
                                                {cache.root / "server-runtime/releases", false},
                                                {cache.root / "server-runtime", false},
                                                {cache.root / "homes", false}};
        EXPECT_EQ(folders, expected);
    }
    {
        // The versions folder inside does not help; one .trash- component anywhere in the path is
        // enough.
        const auto program = cache.program_in(".trash-1/versions/1.0");
        auto refused = lease_folders(program, cache.args(outside_home), cache.root, cache.server);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "launcher cache is being removed");
    }
}

TEST(RunLeases, a_home_that_does_not_exist_yet_is_made_and_leased) {
    Cache cache;
    const auto program = cache.program_in("versions/1.0");
    // Both levels are missing, so the run has to create homes as well before it can open and lease
    // it.
    const auto home = cache.root / "homes/fresh";
    auto leases = take_run_leases(program, cache.args(home), cache.root, cache.server);
    ASSERT_TRUE(leases.has_value()) << leases.error().text();
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_EQ(leases->size(),
              4U);  // 1.0, fresh, versions and homes; the root is not a folder of this run
}

TEST(RunLeases, refusals_name_what_is_wrong) {
    if (!have_peers()) VELMORA_PEER_MISSING() << "flock is not installed";
    Cache cache;
    const auto program = cache.program_in("versions/1.0");
    // The home is outside the cache, so what is refused below comes from the run-leases folder and
    // not from a home.
    const auto args = cache.args(cache.server);
    {
        // A launcher holding the gate keeps new runs out at once.
        platform::ProcessLaunch invocation;
        invocation.program = "/bin/sh";
        // Lets kill_group reach the shell and the sleep that flock starts. They inherit the locked
        // file, so a survivor would keep the gate held.
        invocation.creation_flags = platform::create_new_process_group;
        write_file(cache.root / "run-leases/gate", "");
        // "held" is printed only once flock has the lock, so reading it below proves that the gate
        // is taken and no delay is needed.
        invocation.args = {"-c", "exec flock -x -n " + (cache.root / "run-leases/gate").string() +
                                     " sh -c 'echo held; exec sleep 30'"};
        auto launcher = platform::Child::spawn(invocation);
        ASSERT_TRUE(launcher.has_value());
        std::array<std::byte, 8> line{};
        // "held" and its newline make five bytes.
        ASSERT_EQ(launcher->stdout_pipe.read_some(line).value_or(0), 5U);
        auto busy = take_run_leases(program, args, cache.root, cache.server);
        ASSERT_FALSE(busy.has_value());
        EXPECT_EQ(busy.error().text(), "another process is using this folder");
        (void)launcher->kill_group();
        (void)launcher->wait();
    }
    {
        // A folder in the gate's place cannot be a lease file, and the error gives just its name.
        fs::remove(cache.root / "run-leases/gate");
        fs::create_directory(cache.root / "run-leases/gate");
        auto refused = take_run_leases(program, args, cache.root, cache.server);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), "gate is an unexpected file or link");
        fs::remove(cache.root / "run-leases/gate");
    }
    {
        // run-leases now leads out of the cache, and the run must refuse the link and not follow
        // it.
        fs::remove_all(cache.root / "run-leases");
        fs::create_directories(cache.tmp / "elsewhere");
        fs::create_directory_symlink(cache.tmp / "elsewhere", cache.root / "run-leases");
        auto refused = take_run_leases(program, args, cache.root, cache.server);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(),
                  (cache.root / "run-leases").string() + " is an unexpected file or link");
        // Neither a gate nor a lease file was created through the link.
        EXPECT_TRUE(fs::is_empty(cache.tmp / "elsewhere"));
    }
}

TEST(RunLeases, only_a_lock_refusal_reads_as_a_busy_folder) {
    // The error a lock attempt that does not wait gives when another process holds the lock.
    const auto busy =
        LeaseError::from_system(std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_EQ(busy.text(), "another process is using this folder");
    // Denied access is in the list because it could easily be mistaken for a refusal by another
    // process.
    for (const auto errc : {std::errc::io_error, std::errc::no_space_on_device,
                            std::errc::permission_denied, std::errc::not_a_directory}) {
        const auto code = std::make_error_code(errc);
        const auto error = LeaseError::from_system(code);
        EXPECT_EQ(error.kind, LeaseError::Kind::io) << code.message();
        EXPECT_EQ(error.text(), core::system_error_text(code));
    }
}

TEST(RunLeases, find_launcher_cache_wants_a_real_run_leases_folder) {
    Cache cache;
    const auto program = cache.program_in("versions/1.0");
    // The search starts at versions/1.0 and climbs two levels to the root.
    EXPECT_EQ(find_launcher_cache(program.parent_path()), cache.root);
    fs::remove_all(cache.root / "run-leases");
    fs::create_directories(cache.tmp / "elsewhere");
    fs::create_directory_symlink(cache.tmp / "elsewhere", cache.root / "run-leases");
    // Passing over the link sends the search on to the top of the file system, so this also relies
    // on no run-leases folder existing above the temporary one.
    EXPECT_EQ(find_launcher_cache(program.parent_path()), std::nullopt);
}

TEST(MarkInstalled, leaves_an_empty_regular_marker_and_nothing_else) {
    TempDir dir;
    const auto marker = dir / ".installed";
    ASSERT_TRUE(mark_installed(dir.path()).has_value());
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(fs::file_size(marker), 0U);
    // The second call finds its own empty marker and succeeds again.
    ASSERT_TRUE(mark_installed(dir.path()).has_value());

    // A marker with content has to end up empty, not merely be accepted.
    write_file(marker, "stale");
    ASSERT_TRUE(mark_installed(dir.path()).has_value());
    EXPECT_EQ(fs::file_size(marker), 0U);

    // A link goes, its target stays as it was.
    fs::remove(marker);
    write_file(dir / "target", "keep me");
    fs::create_symlink(dir / "target", marker);
    ASSERT_TRUE(mark_installed(dir.path()).has_value());
    EXPECT_FALSE(fs::is_symlink(marker));
    // Checked together with the link being gone: a new empty file has taken its place.
    EXPECT_EQ(fs::file_size(marker), 0U);
    EXPECT_EQ(testing::read_file(dir / "target"), "keep me");

    // A folder is the one case here that is refused and not replaced, even though it is empty.
    fs::remove(marker);
    fs::create_directory(marker);
    auto refused = mark_installed(dir.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, marker.string() + " is not a regular file");
}

}  // namespace
}  // namespace velmora::mod_package
