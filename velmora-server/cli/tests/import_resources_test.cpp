// import-resources with folders the preparation's stand-in script writes: where the files go,
// what a bad source is told, and that a failed import leaves the previous files in place.
#include "import_resources_command.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/testing/durable_step_faults.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Imports prepared folders into a server folder under a temporary directory and checks the target,
// the messages and what is left beside it. prepared() has the script write a complete source,
// which a test then marks with an extra file or spoils. import() runs the command on it and keeps
// the result and the output, and leftovers() finds working folders that were not cleaned up. The
// crash test calls import_resources directly, because it has to pass in its own DurableSteps, and
// the last test runs the built program.
fs::path prepared(const fs::path& dir) {
    EXPECT_EQ(testing::run_process({VELMORA_MAKE_RESOURCES, dir.string()}).exit_code, 0);
    return dir;
}

struct Ran {
    std::expected<void, core::Error> result;
    std::string out;
};

// Passes exactly one argument, the source. Tests of other argument counts call import_resources or
// the program themselves. Without a `release`, the target is the server folder's own `resources`
// unless server.toml names another.
Ran import(const fs::path& dir, const fs::path& source,
           std::optional<fs::path> release = std::nullopt) {
    std::ostringstream out;
    const std::vector<std::string> args{source.string()};
    auto result = import_resources(dir, args, release, out);
    return {std::move(result), out.str()};
}

// Lists the names in `parent` that contain the markers of an import's working folders, for the new
// files and for the ones set aside. They are looked for beside the target, so `parent` is the
// server folder, and it must exist for the iterator to open it.
std::vector<std::string> leftovers(const fs::path& parent) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) {
        const auto name = entry.path().filename().string();
        if (name.find(".importing-") != std::string::npos ||
            name.find(".previous-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST(ImportResources, copies_into_resources_and_a_second_import_replaces_the_first_completely) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    const auto first = prepared(tmp / "first");
    // The marker exists only in the first source, so finding it after the second import would mean
    // that the folders were merged instead of replaced.
    write_file(first / "only-in-first.txt", "x");
    // The server folder has not been created yet; the import makes it along with `resources`.
    const auto ran = import(dir, first);
    ASSERT_TRUE(ran.result.has_value()) << ran.result.error().message;
    EXPECT_EQ(ran.out, "Imported the game files into " + (dir / "resources").string() +
                           "\nNext: `velmora-server start` (or `velmora-server restart` if it is "
                           "running) to start "
                           "on them.\n");
    EXPECT_TRUE(fs::exists(dir / "resources/only-in-first.txt"));

    const auto second = prepared(tmp / "second");
    write_file(second / "only-in-second.txt", "y");
    ASSERT_TRUE(import(dir, second).result.has_value());
    EXPECT_FALSE(fs::exists(dir / "resources/only-in-first.txt"));
    EXPECT_EQ(read_file(dir / "resources/only-in-second.txt"), "y");
    EXPECT_EQ(read_file(dir / "resources/facts.json"), read_file(second / "facts.json"));
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST(ImportResources, a_crash_at_any_step_leaves_the_previous_files_or_the_new_ones_whole) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    const auto target = dir / "resources";
    const auto first = prepared(tmp / "first");
    write_file(first / "which.txt", "first");
    const auto second = prepared(tmp / "second");
    write_file(second / "which.txt", "second");
    const std::vector<std::string> from_first{first.string()}, from_second{second.string()};

    // Into an empty folder: no game files, or the first ones whole.
    const auto runs = testing::stop_at_every_step(
        [&](platform::DurableSteps& steps) {
            std::ostringstream out;
            // The function returns nothing, so an import that reports an error makes itself known
            // through the exit code.
            if (!import_resources(dir, from_first, std::nullopt, out, steps)) std::exit(1);
        },
        [&](std::size_t n, bool finished) {
            // A missing target is allowed only while the run was stopped early. As soon as the
            // folder exists it must be whole, which is why both the marker and facts.json are
            // read.
            if (finished || fs::exists(target)) {
                EXPECT_EQ(read_file(target / "which.txt"), "first") << n;
                EXPECT_EQ(read_file(target / "facts.json"), read_file(first / "facts.json")) << n;
            }
        });
    EXPECT_GE(runs, 2U) << "the move and the folder sync are steps";

    // Over the first: the first files or the second, never neither.
    testing::stop_at_every_step(
        [&](platform::DurableSteps& steps) {
            std::ostringstream out;
            if (!import_resources(dir, from_second, std::nullopt, out, steps)) std::exit(1);
        },
        [&](std::size_t n, bool finished) {
            const auto which = read_file(target / "which.txt");
            // After a finished run the marker must read "second". After a stopped one the first
            // half compares `which` with itself and is true, so only the second half counts:
            // either "first" or "second". A missing or partly written file fails both ways.
            EXPECT_TRUE(which == (finished ? "second" : which) &&
                        (which == "first" || which == "second"))
                << n << ": " << which;
            EXPECT_TRUE(fs::exists(target / "facts.json")) << n;
        });
}

TEST(ImportResources, a_source_that_cant_be_used_changes_nothing_and_says_why) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    const auto other = prepared(tmp / "other");
    // Two faults are put into one source, the wrong game version and a missing file, to show that
    // the refusal lists every problem it found and not just the first.
    write_file(other / "velmora-resources.json", R"({"minecraft": "26.2"})");
    fs::remove(other / "commands.json");
    auto ran = import(dir, other);
    ASSERT_FALSE(ran.result.has_value());
    EXPECT_EQ(ran.result.error().message,
              other.string() +
                  " can't be used as the server's game files:\n"
                  "  prepared for Minecraft 26.2, this server needs 26.3: prepare 26.3 and "
                  "import that\n"
                  "  commands.json is missing\n"
                  "Nothing was changed.");
    // The source is checked before anything is created, so a refused import doesn't even leave the
    // server folder behind.
    EXPECT_FALSE(fs::exists(dir));

    fs::create_directories(tmp / "plain");
    ran = import(dir, tmp / "plain");
    EXPECT_EQ(ran.result.error().message,
              (tmp / "plain").string() + " can't be used as the server's game files:\n  " +
                  (tmp / "plain").string() +
                  " has no velmora-resources.json: it is not a prepared folder (the "
                  "launcher writes one, or `velmora-prepare --prepare`)\nNothing was "
                  "changed.");
    // check_import_source returns the bare list of problems; the import adds the heading and the
    // closing "Nothing was changed." around it.
    EXPECT_EQ(check_import_source(tmp / "missing"),
              std::vector<std::string>{(tmp / "missing").string() + " is not a folder"});
    // A manifest cut short is refused once, in its own words, and nothing is written.
    write_file(other / "velmora-resources.json", "{");
    ran = import(dir, other);
    ASSERT_FALSE(ran.result.has_value());
    const auto& refused = ran.result.error().message;
    const auto first = refused.find("\n  velmora-resources.json is not valid JSON (");
    EXPECT_NE(first, std::string::npos) << refused;
    // The phrase starts 26 characters into the first match, so searching on from 30 skips it and
    // finds only a second mention.
    EXPECT_EQ(refused.find("is not valid JSON", first + 30), std::string::npos) << refused;
    EXPECT_TRUE(refused.ends_with("\nNothing was changed.")) << refused;
    EXPECT_FALSE(fs::exists(dir));
    write_file(other / "velmora-resources.json", R"({"version": 1})");
    // This manifest is valid JSON but has no `minecraft` entry. Only the front of the list is
    // compared, since commands.json is still missing from this source as well.
    EXPECT_EQ(check_import_source(other).front(),
              "velmora-resources.json names no Minecraft version");

    std::ostringstream out;
    EXPECT_EQ(
        import_resources(dir, {}, std::nullopt, out).error().message,
        "import-resources needs the prepared folder to copy (one with velmora-resources.json)");
}

TEST(ImportResources, the_target_follows_server_toml_then_the_release_layout) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    fs::create_directories(dir);
    const auto release = tmp / "root";
    EXPECT_EQ(import_target(dir, std::nullopt), dir / "resources");
    // With a release folder and no `resources` in the server folder, the target lies in the
    // release, under the game version.
    EXPECT_EQ(import_target(dir, release), release / "game-files/velmora-client/26.3");
    fs::create_directories(dir / "resources");
    // An existing `resources` in the server folder goes ahead of the release layout, so files
    // imported there earlier are the ones that get replaced.
    EXPECT_EQ(import_target(dir, release), dir / "resources");
    write_file(dir / "server.toml", "[engine]\nresources = \"/abs/files\"\n");
    // The path in server.toml goes ahead of both, and an absolute one is used as it stands.
    EXPECT_EQ(import_target(dir, release), fs::path("/abs/files"));
    write_file(dir / "server.toml", "[engine\n");  // does not parse: the default target
    EXPECT_EQ(import_target(dir, std::nullopt), dir / "resources");

    // server.toml still doesn't parse and a release is given, yet the files go to the server
    // folder, because its `resources` exists.
    const auto ran = import(dir, prepared(tmp / "src"), release);
    ASSERT_TRUE(ran.result.has_value()) << ran.result.error().message;
    EXPECT_TRUE(fs::exists(dir / "resources/velmora-resources.json"));
}

TEST(ImportResources, a_failed_copy_leaves_the_previous_files_and_no_staging_folder) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    const auto good = prepared(tmp / "good");
    write_file(good / "previous.txt", "still here");
    ASSERT_TRUE(import(dir, good).result.has_value());

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    // Each case spoils a source in a way that shows up during the copy and not in the check before
    // it. The first link leads from inside `assets` back to `assets`, so following it would never
    // end. The second can't be resolved at all. A pipe is no regular file, and reading it could
    // wait forever for a writer.
    const Case cases[] = {
        {"a link back to a folder being copied",
         [](const fs::path& s) {
             fs::create_directory_symlink(s / "assets", s / "assets/minecraft/loop");
         }},
        {"a link that points at itself",
         [](const fs::path& s) { fs::create_symlink(s / "self", s / "self"); }},
        {"a pipe", [](const fs::path& s) { ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own source folder, so one case's damage doesn't reach
        // the next. The server folder is shared, which makes each later case also check that the
        // earlier failures left it intact.
        const auto bad = prepared(tmp / ("bad" + std::to_string(n++)));
        c.spoil(bad);
        const auto ran = import(dir, bad);
        ASSERT_FALSE(ran.result.has_value()) << c.what;
        // The middle of the message depends on the system's error text, so only its start, with
        // the source's path, and its end are compared.
        EXPECT_TRUE(ran.result.error().message.starts_with("copying " + bad.string() + ": "))
            << ran.result.error().message;
        EXPECT_TRUE(
            ran.result.error().message.ends_with("\nThe previous game files are untouched."))
            << c.what;
        EXPECT_EQ(read_file(dir / "resources/previous.txt"), "still here") << c.what;
        // A failed copy has to remove its half-filled working folder itself.
        EXPECT_TRUE(leftovers(dir).empty()) << c.what;
    }
}

TEST(ImportResources, a_linked_target_is_replaced_not_followed_and_links_to_files_are_copied) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    fs::create_directories(dir);
    const auto elsewhere = prepared(tmp / "elsewhere");
    // The target starts out as a link to another folder. Writing through it would change
    // `elsewhere`, so the import has to put a real folder in the link's place.
    fs::create_directory_symlink(elsewhere, dir / "resources");
    const auto source = prepared(tmp / "src");
    write_file(tmp / "outside.txt", "linked");
    fs::create_symlink(tmp / "outside.txt", source / "link.txt");
    ASSERT_TRUE(import(dir, source).result.has_value());
    EXPECT_FALSE(fs::is_symlink(dir / "resources"));
    EXPECT_FALSE(fs::exists(elsewhere / "link.txt"));  // the old link's folder was not written into
    // The link in the source points outside it. The copy must hold the file's content and not the
    // link, or the import would break once outside.txt is moved or deleted.
    EXPECT_EQ(read_file(dir / "resources/link.txt"), "linked");
    EXPECT_FALSE(fs::is_symlink(dir / "resources/link.txt"));
}

TEST(ImportResources, the_program_runs_the_command_and_prints_a_failure_once) {
    TempDir tmp;
    const auto dir = tmp / "srv";
    fs::create_directories(dir);
    const auto source = prepared(tmp / "prepared");
    const auto ran = testing::run_process(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.string(), "import-resources", source.string()});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_TRUE(
        ran.out.starts_with("Imported the game files into " + (dir / "resources").string() + "\n"))
        << ran.out;
    EXPECT_EQ(read_file(dir / "resources/facts.json"), read_file(source / "facts.json"));

    // No argument and two arguments are refused alike, since the command takes exactly one source.
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"a", "b"}}) {
        std::vector<std::string> args{VELMORA_SERVER_PROGRAM, "--dir", dir.string(),
                                      "import-resources"};
        args.insert(args.end(), words.begin(), words.end());
        const auto refused = testing::run_process(args);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        // The whole of stderr is compared, so a message printed a second time would fail the test.
        EXPECT_EQ(refused.err,
                  "velmora-server: import-resources needs the prepared folder to copy (one with "
                  "velmora-resources.json)\n");
    }
}

}  // namespace
}  // namespace velmora::server::cli
