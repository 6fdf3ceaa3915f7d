// `velmora-server run` as a process against the test engine: the start-up's checks in order,
// a clean start and stop from the console, and the lines of the services this build lacks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "child_process.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

TEST(Run, a_folder_without_server_toml_fails_before_anything_is_taken) {
    testing::TempDir dir;
    const auto ran =
        testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"});
    // The run has to end by itself here, since run_process waits for the exit code.
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_NE(ran.err.find("server.toml"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
    // The whole folder must be absent, so a refused start leaves no trace in a directory that is
    // no server folder.
    EXPECT_FALSE(fs::exists(dir / ".velmora")) << "no lock was taken";
}

TEST(Run, missing_game_files_fail_before_the_lock) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    // The server folder is complete until this line, so the missing resources are the one thing
    // wrong with it.
    fs::remove_all(dir / "resources");
    const auto ran =
        testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"});
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_TRUE(ran.err.starts_with("velmora-server: ")) << ran.err;
    EXPECT_FALSE(fs::exists(dir / ".velmora" / "lock"));
}

TEST(Run, a_taken_game_port_is_named_before_the_game_starts) {
    // Port 0 lets the system pick a free port, and the listener keeps it taken until the test
    // ends. A fixed number could clash with something else on the machine.
    auto holder = platform::Listener::bind(*platform::SocketAddress::from_literal("0.0.0.0", 0));
    ASSERT_TRUE(holder.has_value());
    const std::uint16_t port = holder->local_address()->port();
    testing::TempDir dir;
    // The default port line is replaced with the port held above, so the server is bound to
    // collide with it.
    supervisor::make_server_folder(dir.path(), "port = 25565", fmt::format("port = {}", port));
    const auto ran =
        testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"});
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_NE(ran.err.find(fmt::format("Port {} is in use right now: stop what uses it, or "
                                       "change server.port in server.toml",
                                       port)),
              std::string::npos)
        << ran.err;
    // The error must come before the game is launched, so the supervisor's line about starting it
    // may not appear.
    EXPECT_EQ(ran.out.find("[Supervisor/INFO]: Starting "), std::string::npos) << ran.out;
}

TEST(Run, starts_the_game_and_stops_it_from_the_console) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    std::string seen;
    // start_run collects in `seen` what the server prints while starting, and the checks below
    // search that text.
    auto server =
        supervisor::start_run(dir.path(), seen, {{"record", (dir / "record.json").string()}});
    ASSERT_TRUE(server) << server.error();
    EXPECT_NE(seen.find("[Supervisor/INFO]: Starting "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("is not in this build"), std::string::npos) << seen;
    EXPECT_TRUE(fs::exists(dir / "server.properties"));
    EXPECT_TRUE(fs::exists(dir / "record.json")) << "the engine ran";
    // The slash is accepted at the console, as a player would type the command.
    ASSERT_TRUE(server->write_stdin("/stop\n"));
    // The game's own stopping line is awaited first and the supervisor's last line after it, which
    // fixes their order: the supervisor reports a stop after the game has begun its own.
    EXPECT_TRUE(server->read_stdout_until("/INFO]: Stopping server", &seen)) << seen;
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

TEST(Run, a_requested_chunk_prune_runs_before_the_game_and_only_once) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    // The table goes at the end of server.toml so that the rest of the file stays as it was made.
    testing::write_file(dir / "server.toml", testing::read_file(dir / "server.toml") +
                                                 "\n[prune_chunks]\nmode = \"delete\"\n");
    // The region folder is empty: the prune has a world to go through but no chunk to delete.
    fs::create_directories(dir / "world" / "region");
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen, nlohmann::json::object());
    ASSERT_TRUE(server) << server.error();
    const auto pruned = seen.find("[Supervisor/INFO]: Chunk prune: deleting barely visited chunks");
    ASSERT_NE(pruned, std::string::npos) << seen;
    // Both lines are in the same output, so the smaller offset is the earlier event. Pruning must
    // come first, while no game has the world open.
    EXPECT_LT(pruned, seen.find("[Supervisor/INFO]: Starting ")) << seen;
    // The server turns the request off in the file itself; left at `delete`, it would prune again
    // at the next start.
    EXPECT_NE(testing::read_file(dir / "server.toml").find("mode = \"off\""), std::string::npos);
    ASSERT_TRUE(server->write_stdin("/stop\n"));
    EXPECT_TRUE(server->read_stdout_until("[Supervisor/INFO]: Stopped", &seen)) << seen;
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server::cli
