// The backup, backups and restore commands on a real server folder, as a person runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peer.hpp"
#include "velmora/server/backups/commands.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;

template <typename F, typename Args>
std::pair<std::expected<int, core::Error>, std::string> run(F command, const fs::path& dir,
                                                            const Args& args) {
    ::testing::internal::CaptureStdout();
    auto result = command(dir, args);
    std::fflush(stdout);
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
}

const std::optional<std::string> no_name;

TEST(BackupCommands, BackupListRestore) {
    testing::TempDir dir;
    test::make_server(dir.path(), "realm");

    auto [made, made_out] =
        run(backup_command, dir.path(), std::optional<std::string>("before-update"));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, 0);
    EXPECT_TRUE(made_out.starts_with("Backed up realm to " + (dir / "backups").string()))
        << made_out;
    auto [manual, manual_out] = run(backup_command, dir.path(), no_name);
    ASSERT_TRUE(manual) << manual.error().message;

    auto [listed, listed_out] = run(backups_command, dir.path(), true);
    ASSERT_TRUE(listed);
    const auto list = nlohmann::json::parse(listed_out);
    ASSERT_EQ(list.size(), 2u);
    const std::string newest = list[0]["name"];
    EXPECT_TRUE(newest.ends_with("-manual.zip") || newest.ends_with("-before-update.zip"))
        << newest;
    EXPECT_GT(list[0]["bytes"].get<std::uint64_t>(), 100u);

    testing::write_file(dir / "realm" / "level.dat", "changed");
    auto [restored, restored_out] =
        run(restore_command, dir.path(), RestoreArgs{"before-update", std::nullopt, true});
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(testing::read_file(dir / "realm" / "level.dat"), "level data");
    EXPECT_NE(restored_out.find("the one it replaced is in"), std::string::npos) << restored_out;

    // A second restore within the same second would meet the first one's replaced- folder.
    for (const auto& entry : fs::directory_iterator(dir / "backups"))
        if (entry.path().filename().string().starts_with("replaced-")) fs::remove_all(entry.path());
    auto [nether, nether_out] =
        run(restore_command, dir.path(), RestoreArgs{"manual", "minecraft:the_nether", true});
    ASSERT_TRUE(nether) << nether.error().message;
    EXPECT_EQ(testing::read_file(dir / "realm" / "DIM-1" / "region" / "r.0.0.mca"), "nether");
}

TEST(BackupCommands, Refusals) {
    testing::TempDir dir;
    test::make_server(dir.path());
    const std::vector<std::pair<std::string, std::string>> backup_cases = {
        {"auto",
         "\"auto\" is the name of the automatic backups, which are deleted beyond `keep`: use "
         "another name"},
        {"bad name", "backup names use letters, digits, - and _ only (got \"bad name\")"},
    };
    for (const auto& [name, want] : backup_cases) {
        auto [result, out] = run(backup_command, dir.path(), std::optional(name));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, want);
    }
    const std::vector<std::pair<RestoreArgs, std::string>> restore_cases = {
        {{"x", "Nether", true}, "\"Nether\" is not a dimension id (like minecraft:the_nether)"},
        {{"nothing", std::nullopt, true},
         "no backup \"nothing\" in backups/ (`velmora-server backups` lists them)"},
    };
    for (const auto& [args, want] : restore_cases) {
        auto [result, out] = run(restore_command, dir.path(), args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, want);
    }
    fs::remove(dir / "server.toml");
    auto [no_settings, out] = run(backup_command, dir.path(), no_name);
    ASSERT_FALSE(no_settings);
    EXPECT_TRUE(no_settings.error().message.starts_with((dir / "server.toml").string()))
        << no_settings.error().message;
}

}  // namespace
}  // namespace velmora::server::backups
