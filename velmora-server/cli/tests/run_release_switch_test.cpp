// A release switch through a real `velmora-server run` started from a release layout: asked
// for on the control API, confirmed once the game is up on the new release (old releases
// pruned), or killed after the up-time limit and rolled back with the world put back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

struct InstalledServer {
    testing::TempDir dir;
    fs::path root = dir / "velmora";
    fs::path server = dir / "server";
    fs::path scenario = dir / "scenario.json";

    InstalledServer() {
        for (const char* v : {"v0", "v0.5", "v1", "v2"}) fs::create_directories(release(v));
        // The supervisor runs from v1, so that copy must be a real file there; v2 is only
        // checked for the program.
        std::error_code ec;
        fs::create_hard_link(VELMORA_SERVER_PROGRAM, program("v1"), ec);
        if (ec) fs::copy_file(VELMORA_SERVER_PROGRAM, program("v1"));
        fs::create_symlink(VELMORA_SERVER_PROGRAM, program("v2"));
        fs::create_directory_symlink(release("v1"), root / "current");
        supervisor::make_server_folder(server);
        fs::create_directories(server / "world");
        testing::write_file(server / "world" / "level.dat", "v1 world");
        testing::write_file(scenario, "{}");
    }
    fs::path release(std::string_view v) const { return root / "releases" / v; }
    fs::path program(std::string_view v) const { return release(v) / "velmora-server"; }
    std::string current() const { return fs::read_symlink(root / "current").filename().string(); }

    std::expected<test_engine::ChildProcess, std::string> run() const {
        return test_engine::ChildProcess::start(
            {program("v1").string(), "--dir", server.string(), "run"},
            {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", scenario.string()}}, .cwd = {}});
    }
    // POST /api/v1/update with the token of api.json; the answer's body.
    std::string ask_update(std::string_view body) const {
        const auto api =
            nlohmann::json::parse(testing::read_file(server / ".velmora" / "api.json"));
        const auto url = "http://" + api.at("address").get<std::string>() + "/api/v1/update";
        const auto answer = testing::run_process(
            {"curl", "-sS", "-H", "Authorization: Bearer " + api.at("token").get<std::string>(),
             "--data-binary", std::string(body), url});
        EXPECT_EQ(answer.exit_code, 0) << answer.err;
        return answer.out;
    }
};

// The rest of the line that holds `text`, `text` included.
std::string line_from(test_engine::ChildProcess& server, std::string_view text) {
    std::string seen;
    if (!server.read_stdout_until(text, &seen)) return "(not seen) " + seen;
    std::string rest;
    if (!server.read_stdout_until("\n", &rest)) return "(no line end) " + seen + rest;
    rest.pop_back();
    return std::string(text) + rest;
}

TEST(RunReleaseSwitch, a_switch_confirmed_by_the_game_coming_up_prunes_old_releases) {
    if (!testing::have_program("curl")) VELMORA_PEER_MISSING() << "needs curl";
    InstalledServer f;
    auto server = f.run();
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;

    EXPECT_EQ(f.ask_update(R"({"tag": "v9"})"),
              R"x({"error":"v9 isn't installed (`velmora-server update` downloads it)"})x");
    EXPECT_EQ(f.ask_update(R"({"tag": "v2", "timeout": 60})"), R"({"ok":true})");
    EXPECT_EQ(line_from(*server, "Now on v2"),
              "Now on v2 (was v1): the game is up. Deleted old releases: v0");
    EXPECT_EQ(f.current(), "v2");
    EXPECT_EQ(testing::read_file(f.root / "previous"), "v1\n");
    EXPECT_FALSE(fs::exists(f.release("v0")));
    EXPECT_TRUE(fs::exists(f.release("v0.5"))) << "kept: updates.keep is 1";

    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_EQ(server->wait(), 0);
}

TEST(RunReleaseSwitch, a_game_not_up_in_time_is_stopped_and_the_switch_rolled_back) {
    if (!testing::have_program("curl")) VELMORA_PEER_MISSING() << "needs curl";
    InstalledServer f;
    auto server = f.run();
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;

    // From now on the game never says it is done; one second is the shortest limit asked.
    testing::write_file(f.scenario, R"({"done_after_ms": null})");
    EXPECT_EQ(f.ask_update(R"({"tag": "v2", "timeout": 0})"), R"({"ok":true})");
    ASSERT_TRUE(server->read_stdout_until("; switching from v1 to v2", &seen)) << seen;
    // The world the new release leaves behind, which the rollback sets aside.
    testing::write_file(f.server / "world" / "level.dat", "v2 world");

    EXPECT_EQ(line_from(*server, "The game on v2 isn't up in time"),
              "The game on v2 isn't up in time: stopping it");
    const auto rolled = line_from(*server, "Rolled back to v1");
    const std::string head =
        "Rolled back to v1: v2 didn't come up (the game wasn't up in time); the world is back as "
        "it was before the switch (the one v2 left is in ";
    ASSERT_EQ(rolled.substr(0, head.size()), head) << rolled;
    const auto kept = rolled.substr(head.size(), rolled.size() - head.size() - 1);
    EXPECT_EQ(testing::read_file(fs::path(kept) / "level.dat"), "v2 world");
    EXPECT_EQ(testing::read_file(f.server / "world" / "level.dat"), "v1 world");
    EXPECT_EQ(f.current(), "v1");
    EXPECT_FALSE(fs::exists(f.root / "previous")) << "as before the switch";
    EXPECT_TRUE(fs::exists(f.release("v0"))) << "nothing pruned";

    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
