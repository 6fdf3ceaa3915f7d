// backup, backups and restore as a person types them: they read their arguments as the
// command line does (extra ones ignored), and refuse to touch the world while a server runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "running_server.hpp"

#include "server_folder.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

// A server folder with a world of one file whose content is known. The tests overwrite that file
// after a backup and look for "level data" to see whether a restore took place.
struct WorldFolder {
    testing::TempDir dir;
    WorldFolder() {
        supervisor::make_server_folder(dir.path());
        fs::create_directories(dir / "world");
        testing::write_file(dir / "world" / "level.dat", "level data");
    }
};

TEST(WorldCommands, arguments_past_the_ones_a_command_reads_are_ignored) {
    WorldFolder folder;
    // Each of the three commands gets something it has no use for: a second name here, then --all,
    // then --force. None of them may fail or change the result.
    const auto made = supervisor::run_server(folder.dir.path(), {"backup", "first", "second"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto listed = supervisor::run_server(folder.dir.path(), {"backups", "--all", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto list = nlohmann::json::parse(listed.out);
    ASSERT_EQ(list.size(), 1u) << listed.out;
    // The name given becomes the end of the file's name. What comes before it is set by the
    // command, so just the end is compared.
    EXPECT_TRUE(list[0]["name"].get<std::string>().ends_with("-first.zip")) << listed.out;

    // Changed after the backup, or the restore below would pass without doing anything.
    testing::write_file(folder.dir / "world" / "level.dat", "changed");
    const auto restored =
        supervisor::run_server(folder.dir.path(), {"restore", "first", "--force", "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(testing::read_file(folder.dir / "world" / "level.dat"), "level data");

    // "--dimension" first is the backup's name, not an option.
    const auto alone = supervisor::run_server(folder.dir.path(), {"restore", "--dimension"});
    // The message quotes the option as a backup name, which shows that the first argument was
    // taken as it stood.
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.err,
              "velmora-server: no backup \"--dimension\" in backups/ (`velmora-server backups` "
              "lists them)\n");
}

TEST(WorldCommands, with_a_server_running_backup_and_restore_go_through_it) {
    WorldFolder folder;
    const auto dir = folder.dir.path();
    // Keeps the server up until the end of the test, so each command below meets a running one.
    supervisor::RunningServer running(dir);
    ASSERT_TRUE(running.process);

    const auto made = supervisor::run_server(dir, {"backup", "live"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(made.out.starts_with("Backed up to backups/")) << made.out;
    ASSERT_TRUE(made.out.ends_with("-live.zip\n")) << made.out;
    // "Backed up to backups/" has 21 characters and the output ends in a line break, so 22
    // characters fall away and the bare file name is left. The two assertions above make sure the
    // text has this shape before it is cut.
    const std::string name = made.out.substr(21, made.out.size() - 22);
    EXPECT_TRUE(fs::exists(dir / "backups" / name));
    // The server's own rule for the name is the one that holds.
    const auto refused = supervisor::run_server(dir, {"backup", "auto"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("\"auto\" is the name of the automatic backups"), std::string::npos)
        << refused.err;

    const auto listed = supervisor::run_server(dir, {"backups", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // A second JSON reader checks the listing. Where jq isn't installed the check is passed over,
    // except when the CI variable is set, where its absence counts as a failure.
    if (testing::have_program("jq")) {
        // Each backup becomes one compact line with the name first, so the search below looks for
        // the bracket, the quoted name and a comma.
        const auto checked =
            testing::run_process({"jq", "-c", ".[] | [.name, .bytes, .modified]"}, listed.out);
        EXPECT_EQ(checked.exit_code, 0) << checked.err;
        EXPECT_NE(checked.out.find("[\"" + name + "\","), std::string::npos) << checked.out;
    } else if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << "jq is missing";
    }
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;

    testing::write_file(dir / "world" / "level.dat", "changed");
    // Sent without --yes, so it is refused, and the world keeps its changed content for the real
    // restore below.
    const auto script = supervisor::run_server(dir, {"restore", name});
    EXPECT_EQ(script.exit_code, 1);
    EXPECT_EQ(script.err, "velmora-server: restore replaces the world: pass --yes to confirm\n");
    // The name is cut to its first 22 characters: the beginning of a name is enough to pick the
    // backup, and the answer gives the name in full.
    const auto restored = supervisor::run_server(dir, {"restore", name.substr(0, 22), "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    const std::string said = "Restoring the world with " + name + ": restarting the game with it";
    ASSERT_TRUE(restored.out.starts_with(said)) << restored.out;
    EXPECT_TRUE(restored.out.ends_with(
        "\nThe game is running on the restored world; `velmora-server logs` has the details.\n"))
        << restored.out;
    // Can be read straight away, because the command returns only after it has said that the game
    // runs on the restored world.
    EXPECT_EQ(testing::read_file(dir / "world" / "level.dat"), "level data");

    // --yes is given, so the missing confirmation can't be the reason for the refusal: the id
    // itself is checked, and it needs the form with a namespace.
    const auto dimension =
        supervisor::run_server(dir, {"restore", name, "--dimension", "Nether", "--yes"});
    EXPECT_EQ(dimension.exit_code, 1);
    EXPECT_EQ(dimension.err,
              "velmora-server: \"Nether\" is not a dimension id (like minecraft:the_nether)\n");
}

TEST(WorldCommands, a_dimension_restored_through_the_server_leaves_the_rest_of_the_world) {
    WorldFolder folder;
    const auto dir = folder.dir.path();
    // DIM-1 is the folder in which a Minecraft world keeps the Nether. The file has to exist
    // before the backup is made, or there would be nothing to bring back.
    const auto nether = dir / "world" / "DIM-1" / "region" / "r.0.0.mca";
    fs::create_directories(nether.parent_path());
    testing::write_file(nether, "nether");
    supervisor::RunningServer running(dir);
    ASSERT_TRUE(running.process);

    const auto made = supervisor::run_server(dir, {"backup", "dims"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string name = made.out.substr(21, made.out.size() - 22);
    // Both files change after the backup, but only the Nether's is to come back. level.dat must
    // still read "changed" at the end, which a restore of the whole world would undo.
    testing::write_file(nether, "changed nether");
    testing::write_file(dir / "world" / "level.dat", "changed");

    const auto restored = supervisor::run_server(
        dir, {"restore", name, "--dimension", "minecraft:the_nether", "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_TRUE(restored.out.starts_with("Restoring the dimension minecraft:the_nether with " +
                                         name + "'s: restarting the game with it"))
        << restored.out;
    EXPECT_EQ(testing::read_file(nether), "nether");
    EXPECT_EQ(testing::read_file(dir / "world" / "level.dat"), "changed");
}

TEST(WorldCommands, without_a_server_the_lock_is_held_and_the_texts_are_the_offline_ones) {
    WorldFolder folder;
    const auto dir = folder.dir.path();
    // Asked before the first backup, when the folder has none: the answer is a hint in words
    // instead of an empty list.
    const auto none = supervisor::run_server(dir, {"backups"});
    EXPECT_EQ(none.out, "No backups yet: `velmora-server backup` makes one.\n");
    const auto made = supervisor::run_server(dir, {"backup"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Without a name the backup is called manual, and that is the name the restores below ask for.
    EXPECT_TRUE(made.out.ends_with("-manual.zip\n")) << made.out;
    const auto listed = supervisor::run_server(dir, {"backups"});
    EXPECT_NE(listed.out.find(" kB  "), std::string::npos) << listed.out;
    // The reserved name is refused without a server too, so both ways of making a backup keep the
    // same rule.
    EXPECT_EQ(supervisor::run_server(dir, {"backup", "auto"}).exit_code, 1);
    // Answered from a file, as a script would: the restore refuses to guess.
    const auto script = supervisor::run_server(dir, {"restore", "manual"});
    EXPECT_EQ(script.err, "velmora-server: restore replaces the world: pass --yes to confirm\n");
    const auto restored = supervisor::run_server(dir, {"restore", "manual", "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_TRUE(restored.out.starts_with("Restored the world with ")) << restored.out;
    // The replaced world isn't deleted, and the text says where it went, so a restore from the
    // wrong backup can be undone by hand.
    EXPECT_NE(restored.out.find("; the world it replaced is in "), std::string::npos);
    // Both left the lock free.
    EXPECT_TRUE(supervisor::InstanceLock::try_acquire(dir));
}

}  // namespace
}  // namespace velmora::server::cli
