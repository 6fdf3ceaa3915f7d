// `update` and `rollback` against the loopback code host: the options, the offline switch
// (checked game, backup, going back when the game can't start), and end to end through a
// running `velmora-server run` and the stand-in engine, including a start that fails and is
// rolled back by the server itself.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "code_host.hpp"
#include "server_folder.hpp"
#include "update_command.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using update::testing_host::CodeHost;

// The four count as one set: a single missing program makes this false, even for a test that would
// need fewer. Offline::publish runs tar itself.
bool have_peers() {
    return testing::have_program("python3") && testing::have_program("openssl") &&
           testing::have_program("sha256sum") && testing::have_program("tar");
}
// A macro so that the message is streamed from within the test's own body. It expands to an if
// without braces or a closing semicolon, so the call site supplies the semicolon.
#define NEED_PEERS() \
    if (!have_peers()) VELMORA_PEER_MISSING() << "needs python3, openssl, sha256sum and tar"

// No release layout is passed, which is an error of its own. That the other cases report their
// option instead shows that options are checked first. The last case has a valid option, so it
// gets past that check and ends at the missing layout.
TEST(UpdateCommand, options_are_checked_before_anything_is_read) {
    testing::TempDir dir;
    const update::CodeHost nowhere{};  // any request would fail
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string timeout = "--timeout needs a number of seconds up to 86400 (got ";
    // The accepted range is 1 to 86400 seconds: 0 and 86401 are the nearest values outside it, and
    // a word or a negative number gets the same message with the text as typed.
    const Case cases[] = {
        {{"--timeout", "0"}, timeout + "\"0\")"},
        {{"--timeout", "86401"}, timeout + "\"86401\")"},
        {{"--timeout", "ten"}, timeout + "\"ten\")"},
        {{"--timeout", "-5"}, timeout + "\"-5\")"},
        {{"--version"}, "--version needs a value"},
        {{"--force"}, "update: unknown option --force"},
        {{"--archive", "a.zip"},
         "--archive needs --version NAME: the release name to install it as"},
        {{"--archive", "a.zip", "--version", "v2", "--check"},
         "--check looks at GitHub's releases: drop --archive"},
        {{"--timeout", "+60"},
         "this velmora-server wasn't installed by install.sh or install.ps1 (no releases/ and "
         "current around it): update it the way you installed it"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(cli_update(dir.path(), c.args, std::nullopt, nowhere, out).error(), c.error)
            << c.args[0];
        EXPECT_EQ(out.str(), "");
    }
    std::ostringstream out;
    // A timeout without its value, an option that belongs to update and a stray word after a good
    // timeout all get the same answer.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--timeout"}, {"--check"}, {"--timeout", "5", "x"}})
        EXPECT_EQ(cli_rollback(dir.path(), args, std::nullopt, out).error(),
                  "rollback takes only --timeout SECONDS");
    // A leading plus sign is accepted, which is why "+60" could serve above as the option that
    // passes.
    EXPECT_EQ(parse_timeout_seconds("+60").value(), std::chrono::seconds(60));
}

// A release root on v1 and a server folder beside it, not running.
struct Offline {
    CodeHost host;
    testing::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in the order
    // they are declared. The same goes for server.
    update::ReleaseLayout layout{dir / "velmora"};
    fs::path server = dir / "server";

    Offline() {
        fs::create_directories(layout.release_dir("v1.0.0"));
        // Plain text is enough for the server program, since the offline tests go by which release
        // is current and don't run this file.
        testing::write_file(layout.release_dir("v1.0.0") / "velmora-server", "v1");
        // A script that exits with 0 stands for a game that starts. It needs the execute
        // permission set on the next line, or it couldn't be run.
        testing::write_file(layout.release_dir("v1.0.0") / "velmora-client", "#!/bin/sh\nexit 0\n");
        fs::permissions(layout.release_dir("v1.0.0") / "velmora-client", fs::perms::owner_all);
        // The link marks v1.0.0 as the installed release, so each test begins with a current
        // version and no previous one.
        fs::create_directory_symlink(layout.release_dir("v1.0.0"), layout.root / "current");
        fs::create_directories(server);
    }
    // A signed tar.gz release; with `game` its folder holds a game program that starts.
    void publish(const std::string& tag, bool game, bool latest = true) {
        // A stage folder for each tag keeps the files of one release out of the next one's
        // archive. The inner folder is the single top folder the archive will have.
        const auto stage = dir / ("stage-" + tag) / "velmora";
        fs::create_directories(stage);
        testing::write_file(stage / "velmora-server", tag);
        // Without this file the release still downloads and verifies, but its game can't start,
        // which is how a test gets an update that has to be undone.
        if (game) {
            testing::write_file(stage / "velmora-client", "#!/bin/sh\nexit 0\n");
            fs::permissions(stage / "velmora-client", fs::perms::owner_all);
        }
        // The archive stays in the test's folder after publishing, and the tests of --archive use
        // it from there.
        const auto archive = dir / (tag + ".tar.gz");
        // A fatal assertion needs a function that returns void, and it leaves just this function:
        // the calling test would go on without the release.
        ASSERT_EQ(testing::run_process({"tar", "-czf", archive.string(), "-C",
                                        stage.parent_path().string(), "velmora"})
                      .exit_code,
                  0);
        // The sums line has the form sha256sum writes: digest, two spaces, file name. The name
        // must be that of the published asset, not of the local file called after the tag. The
        // signature is then made over this text, so it covers the archive through its digest.
        const auto bytes = testing::read_file(archive);
        const auto sums =
            update::testing_host::sha256_of(bytes, dir / "x") + "  velmora-linux-x64.tar.gz\n";
        host.publish(tag,
                     {{"velmora-linux-x64.tar.gz", bytes},
                      {"SHA256SUMS", sums},
                      {"SHA256SUMS.sig", host.sign(tag, sums)}},
                     "", latest);
    }
    // The output is handed back on failure too, and each call replaces what the last one printed.
    std::expected<void, std::string> update(std::vector<std::string> args, std::string& printed) {
        std::ostringstream out;
        auto done = cli_update(server, args, layout, host.view(), out);
        printed = out.str();
        return done;
    }
    // The fallback text lets a comparison fail with a readable value when no release is current.
    std::string current() const { return layout.current_version().value_or("(none)"); }
};

TEST(UpdateCommand, offline_it_checks_switches_and_goes_back_by_itself) {
    NEED_PEERS();
    // One folder is carried through the whole test, so each step starts from the releases and
    // links the step before left behind. Moving a step changes what the later ones expect.
    Offline f;
    std::string printed;
    // The published release has the same name as the installed one, so there is nothing newer, and
    // previous is null because no switch has happened yet.
    f.publish("v1.0.0", true);
    ASSERT_TRUE(f.update({"--check", "--json"}, printed));
    EXPECT_EQ(printed,
              R"({"available":false,"installed":"v1.0.0","newest":"v1.0.0","previous":null})"
              "\n");
    ASSERT_TRUE(f.update({}, printed));
    EXPECT_EQ(printed, "Already on the newest release (v1.0.0).\n");

    f.publish("v2.0.0", true);
    ASSERT_TRUE(f.update({"--check"}, printed));
    EXPECT_EQ(printed,
              "Velmora v2.0.0 is out; this server runs v1.0.0. `velmora-server update` "
              "installs it.\n");
    // Without --check, --json doesn't change the output: the usual progress lines are printed.
    const auto done = f.update({"--json"}, printed);
    ASSERT_TRUE(done) << done.error();
    // No server.toml: no backup, and the hint follows after one space.
    EXPECT_EQ(printed,
              "Downloading Velmora v2.0.0 (velmora-linux-x64.tar.gz)...\n"
              "Switched from v1.0.0 to v2.0.0. `velmora-server rollback` goes back to v1.0.0.\n");
    EXPECT_EQ(f.current(), "v2.0.0");
    EXPECT_EQ(f.layout.previous_version(), "v1.0.0");
    // The archive is gone once its release is installed, and no partial download is left either.
    EXPECT_TRUE(fs::is_empty(f.layout.root / "downloads"));

    // A release whose game doesn't start is undone, and `previous` is as it was.
    f.publish("v3.0.0", false);
    // v3.0.0 was published without a game program. The switch fails, current stays on v2.0.0, and
    // previous must still name v1.0.0, because the rollback below depends on it.
    const auto failed = f.update({}, printed);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("stayed on v2.0.0: ")) << failed.error();
    EXPECT_EQ(f.current(), "v2.0.0");
    EXPECT_EQ(f.layout.previous_version(), "v1.0.0");
    EXPECT_TRUE(fs::exists(f.layout.release_dir("v3.0.0"))) << "kept in releases/";

    std::ostringstream out;
    ASSERT_TRUE(cli_rollback(f.server, {}, f.layout, out));
    EXPECT_EQ(f.current(), "v1.0.0");

    // A named older release is a rollback, said so; the installed one is not reinstalled.
    ASSERT_TRUE(f.update({"--version", "v1.0.0"}, printed));
    // The download line is printed even here, before the command finds that the named release is
    // the current one.
    EXPECT_EQ(printed,
              "Downloading Velmora v1.0.0 (velmora-linux-x64.tar.gz)...\nAlready on v1.0.0.\n");
    // Goes back up to v2.0.0 so that v1.0.0 is older than the current release in the next step.
    // v3.0.0 is still the newest on the host, so this also shows that a named version wins over
    // the newest.
    ASSERT_TRUE(f.update({"--version", "v2.0.0"}, printed));
    EXPECT_EQ(f.current(), "v2.0.0");
    ASSERT_TRUE(f.update({"--version", "v1.0.0"}, printed));
    EXPECT_TRUE(printed.starts_with(
        "v1.0.0 is older than v2.0.0, which this server runs: installing it as a rollback.\n"))
        << printed;
}

TEST(UpdateCommand, an_archive_handed_in_is_installed_with_a_word_that_nothing_checked_it) {
    NEED_PEERS();
    Offline f;
    // Published as not the latest. The test needs the archive this leaves in the folder, not the
    // release on the host.
    f.publish("v2.0.0", true, false);
    std::string printed;
    const auto archive = f.dir / "v2.0.0.tar.gz";
    // The name given with --version becomes the installed version as it stands, though it doesn't
    // look like a version number and differs from the tag the archive was built for.
    ASSERT_TRUE(f.update({"--archive", archive.string(), "--version", "local-build"}, printed));
    EXPECT_TRUE(printed.starts_with(
        fmt::format("Installing {} as local-build: its digest and signature are not checked.\n",
                    archive.string())))
        << printed;
    EXPECT_EQ(f.current(), "local-build");
    EXPECT_TRUE(fs::exists(archive)) << "the user's file stays";
}

// A running server's update thread uses the root's download and staging names too: while
// another update holds the root, this one is refused before it downloads or unpacks anything.
TEST(UpdateCommand, is_refused_while_another_update_holds_the_release_root) {
    NEED_PEERS();
    Offline f;
    f.publish("v2.0.0", true);
    std::string printed;
    {
        // Held until the inner block ends, which is what lets the update after the block go
        // through. Moving that update inside would have it refused.
        const auto other = update::ReleaseRootLock::try_take(f.layout.root);
        ASSERT_TRUE(other) << other.error();
        // Files planted under the names the other update would be using. A refused command that
        // cleaned up or began its own download would change them, and the checks at the end of the
        // block would show it.
        const auto partial = f.layout.root / "downloads" / "velmora-linux-x64.tar.gz.part";
        const auto staging = f.layout.root / "releases" / ".v2.0.0.unpacking";
        fs::create_directories(partial.parent_path());
        testing::write_file(partial, "half of the other's download");
        fs::create_directories(staging);

        const std::string refused = fmt::format(
            "another update is downloading or installing a release in {}: try again once it is "
            "done",
            f.layout.root.string());
        EXPECT_EQ(f.update({}, printed).error(), refused);
        EXPECT_EQ(printed, "");
        // An archive handed in needs no download but still unpacks into the root, so it is refused
        // in the same words.
        EXPECT_EQ(f.update({"--archive", (f.dir / "v2.0.0.tar.gz").string(), "--version", "local"},
                           printed)
                      .error(),
                  refused);
        ASSERT_TRUE(f.update({"--check"}, printed)) << "looking needs no lock";
        EXPECT_EQ(testing::read_file(partial), "half of the other's download");
        EXPECT_TRUE(fs::is_directory(staging));
        EXPECT_EQ(f.current(), "v1.0.0");
    }
    // The same command now succeeds although the half download and the staging folder are still
    // there: leftovers of an update that ended early don't block the next one.
    const auto done = f.update({}, printed);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(f.current(), "v2.0.0");
}

// A `velmora-server run` started from v1 of a release root, with the stand-in engine.
struct Running {
    CodeHost host;
    testing::TempDir dir;
    update::ReleaseLayout layout{dir / "velmora"};
    fs::path server = dir / "server";
    fs::path scenario = dir / "scenario.json";

    Running() {
        fs::create_directories(layout.release_dir("v1"));
        const auto program = layout.release_dir("v1") / "velmora-server";
        std::error_code ec;
        // A hard link avoids copying the program but can't reach across file systems. The error
        // code keeps that from throwing, and the copy takes over.
        fs::create_hard_link(VELMORA_SERVER_PROGRAM, program, ec);
        if (ec) fs::copy_file(VELMORA_SERVER_PROGRAM, program);
        fs::create_directory_symlink(layout.release_dir("v1"), layout.root / "current");
        supervisor::make_server_folder(server);
        fs::create_directories(server / "world");
        testing::write_file(server / "world" / "level.dat", "world");
        testing::write_file(scenario, "{}");
    }
    // Starts the program by its path inside the v1 release, so that it finds the release root
    // around it. The variable against update checks leaves the update command as the one thing
    // that asks for a release.
    std::expected<test_engine::ChildProcess, std::string> run() const {
        return test_engine::ChildProcess::start(
            {(layout.release_dir("v1") / "velmora-server").string(), "--dir", server.string(),
             "run"},
            {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", scenario.string()},
                     {"VELMORA_NO_UPDATE_CHECK", "1"}},
             .cwd = {}});
    }
    // A signed zip release whose folder holds the program.
    void publish(const std::string& tag) {
        // The same zip file is rewritten for each tag, which works because its bytes are read and
        // published at once.
        update::testing_host::make_zip(dir / "r.zip", {"velmora/velmora-server=" + tag});
        host.publish_signed(tag, testing::read_file(dir / "r.zip"), true);
    }
    std::expected<void, std::string> update(std::vector<std::string> args, std::string& printed) {
        std::ostringstream out;
        auto done = cli_update(server, args, layout, host.view(), out);
        printed = out.str();
        return done;
    }
};

TEST(UpdateCommand, through_a_running_server_it_switches_rolls_back_and_undoes_a_failed_start) {
    NEED_PEERS();
    if (!testing::have_program("python3")) VELMORA_PEER_MISSING() << "needs python3";
    Running f;
    auto server = f.run();
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    // The update must find a game that is already up. Without this wait the restart could cut into
    // the first start.
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;

    f.publish("v2.0.0");
    std::string printed;
    // The limit covers the start of the game on the new release. 60 s leaves room on a slow
    // machine, while the failing update further down uses 1 s so that it ends soon.
    auto done = f.update({"--timeout", "60"}, printed);
    ASSERT_TRUE(done) << done.error() << "\n" << printed;
    EXPECT_TRUE(
        printed.starts_with("Downloading Velmora v2.0.0 (velmora-linux-x64.zip)...\n"
                            "Restarting the server on v2.0.0"))
        << printed;
    EXPECT_TRUE(printed.ends_with("\nNow on v2.0.0 (was v1): the game is up\n")) << printed;
    EXPECT_EQ(f.layout.current_version(), "v2.0.0");

    std::ostringstream out;
    const std::vector<std::string> rollback_args{"--timeout", "60"};
    done = cli_rollback(f.server, rollback_args, f.layout, out);
    ASSERT_TRUE(done) << done.error() << "\n" << out.str();
    EXPECT_EQ(f.layout.current_version(), "v1");

    // v3 never comes up: the server stops it after the limit and goes back by itself.
    f.publish("v3.0.0");
    // Written before the update begins, so the engine started for v3.0.0 reads it and doesn't
    // report that it is done.
    testing::write_file(f.scenario, R"({"done_after_ms": null})");
    std::expected<void, std::string> failed;
    // The command blocks until the server has settled on a release, while this thread has to
    // change the scenario in the middle, so the two must run side by side. The thread writes
    // failed and printed, which may be read only after the join.
    std::thread command([&] { failed = f.update({"--timeout", "1"}, printed); });
    // The result is kept and asserted after the join: returning from the test here would destroy a
    // thread that can still be joined, which ends the whole program.
    const bool stopped = server->read_stdout_until("The game on v3.0.0 isn't up in time", &seen);
    // The release gone back to starts as before.
    testing::write_file(f.scenario, "{}");
    command.join();
    ASSERT_TRUE(stopped) << seen;
    ASSERT_FALSE(failed) << printed;
    EXPECT_TRUE(failed.error().starts_with("Rolled back to v1: v3.0.0 didn't come up"))
        << failed.error();
    EXPECT_TRUE(failed.error().ends_with(". The game is up again.")) << failed.error();
    EXPECT_EQ(f.layout.current_version(), "v1");

    ASSERT_TRUE(server->write_stdin("stop\n"));
    // The process that was started from v1 at the top is still the one that answers and exits with
    // 0, after two switches and a failed one.
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
