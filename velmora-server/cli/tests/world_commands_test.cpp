// backup, backups and restore as a person types them: they read their arguments as the
// command line does (extra ones ignored), and refuse to touch the world while a server runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server_folder.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

testing::ProcessResult server(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {VELMORA_SERVER_PROGRAM, "--dir", dir.string()});
    return testing::run_process(args);
}

struct WorldFolder {
    testing::TempDir dir;
    WorldFolder() {
        make_server_folder(dir.path());
        fs::create_directories(dir / "world");
        testing::write_file(dir / "world" / "level.dat", "level data");
    }
};

TEST(WorldCommands, arguments_past_the_ones_a_command_reads_are_ignored) {
    WorldFolder folder;
    const auto made = server(folder.dir.path(), {"backup", "first", "second"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto listed = server(folder.dir.path(), {"backups", "--all", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto list = nlohmann::json::parse(listed.out);
    ASSERT_EQ(list.size(), 1u) << listed.out;
    EXPECT_TRUE(list[0]["name"].get<std::string>().ends_with("-first.zip")) << listed.out;

    testing::write_file(folder.dir / "world" / "level.dat", "changed");
    const auto restored = server(folder.dir.path(), {"restore", "first", "--force", "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(testing::read_file(folder.dir / "world" / "level.dat"), "level data");

    // "--dimension" first is the backup's name, not an option.
    const auto alone = server(folder.dir.path(), {"restore", "--dimension"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.err,
              "velmora-server: no backup \"--dimension\" in backups/ (`velmora-server backups` "
              "lists them)\n");
}

TEST(WorldCommands, backup_and_restore_refuse_while_a_server_runs) {
    WorldFolder folder;
    ASSERT_EQ(server(folder.dir.path(), {"backup", "kept"}).exit_code, 0);
    testing::write_file(folder.dir / "world" / "level.dat", "the running game's");
    {
        // What a running server holds.
        auto running = InstanceLock::try_acquire(folder.dir.path());
        ASSERT_TRUE(running) << running.error();
        const std::string refusal =
            "velmora-server: a server is already running in " + folder.dir.path().string() + "\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"backup"}, {"restore", "kept", "--yes"}}) {
            const auto refused = server(folder.dir.path(), args);
            EXPECT_EQ(refused.exit_code, 1) << args[0];
            EXPECT_EQ(refused.err, refusal) << args[0];
        }
        EXPECT_EQ(testing::read_file(folder.dir / "world" / "level.dat"), "the running game's");
        const auto listed = server(folder.dir.path(), {"backups", "--json"});
        EXPECT_EQ(nlohmann::json::parse(listed.out).size(), 1u) << "listing reads only";
    }
    EXPECT_EQ(server(folder.dir.path(), {"restore", "kept", "--yes"}).exit_code, 0);
    EXPECT_EQ(testing::read_file(folder.dir / "world" / "level.dat"), "level data");
}

}  // namespace
}  // namespace velmora::server
