// Launching the stand-in engine and reading back what it was started with (its own record of
// argv, environment and working folder), with and without a launcher cache around it.
#include "velmora/server_launch/engine_launch.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::server_launch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct Started {
    nlohmann::json record;
    std::size_t leases = 0;
};

// Launches, waits for the record, then stops the engine through its standard input.
Started launch_and_record(EngineLaunch launch, const fs::path& record) {
    // The scenario file has a fixed name in the record's folder, so a second launch there
    // overwrites it; the record's own name should differ between launches.
    write_file(record.parent_path() / "scenario.json",
               nlohmann::json{{"record", record.string()}}.dump());
    ::setenv("VELMORA_TEST_ENGINE_SCENARIO", (record.parent_path() / "scenario.json").c_str(), 1);
    // The scenario variable has to be in place before this call, as the child receives its
    // environment when it starts. It can be removed right afterwards without affecting the running
    // engine.
    auto game = launch_engine(launch);
    ::unsetenv("VELMORA_TEST_ENGINE_SCENARIO");
    EXPECT_TRUE(game.has_value()) << game.error();
    // EXPECT lets the function go on, so this return keeps a failed launch from being dereferenced
    // below.
    if (!game) return {};
    // The engine prints its start lines; once "Done (" is out the record is written.
    std::string out;
    std::array<std::byte, 4096> buffer{};
    // The whole output so far is searched, because the marker may be split between two reads.
    while (out.find("Done (") == std::string::npos) {
        auto n = game->process.stdout_pipe.read_some(buffer);
        // A read error or the end of the output ends the loop, so an engine that dies early fails
        // the checks below instead of looping forever.
        if (!n || *n == 0) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    EXPECT_TRUE(game->process.stdin_pipe.write_all("stop\n").has_value());
    EXPECT_EQ(game->process.wait()->code, 0);
    std::ifstream in(record);
    // The leases are counted while game is still in scope, after the engine has exited.
    return {nlohmann::json::parse(in), game->leases.size()};
}

TEST(EngineCommand, arguments_working_folder_and_flags) {
    const auto invocation =
        engine_command("/opt/g/velmora-client", "res", "srv", false, std::nullopt).value();
    // The relative "res" and "srv" are expected as absolute paths under the test's current folder.
    // The engine runs in the server folder, where a relative "res" would mean another place.
    const auto cwd = fs::current_path();
    EXPECT_EQ(invocation.program, fs::path("/opt/g/velmora-client"));
    EXPECT_EQ(invocation.args,
              (std::vector<std::string>{"--resources", (cwd / "res").string(), "--control-socket",
                                        (cwd / "srv/.velmora/engine.json").string(), "--dedicated",
                                        "--nogui"}));
    EXPECT_EQ(invocation.working_dir, cwd / "srv");
    EXPECT_EQ(invocation.creation_flags, 0x08000200U);
    EXPECT_TRUE(invocation.die_with_parent);
    // With a transfers text, the option and its value come before --dedicated, and the absolute
    // paths are passed on unchanged.
    const auto with = engine_command("g", "/r", "/s", true, "expect_seconds=10").value();
    EXPECT_EQ(with.args, (std::vector<std::string>{"--resources", "/r", "--control-socket",
                                                   "/s/.velmora/engine.json", "--transfers",
                                                   "expect_seconds=10", "--dedicated", "--nogui"}));
    EXPECT_EQ(with.env_value("MIMALLOC_ALLOW_THP"), "0");
    // An empty resources path is refused rather than turned into the current folder.
    EXPECT_EQ(engine_command("g", "", "/s", false, std::nullopt).error(),
              std::errc::invalid_argument);
}

TEST(LaunchEngine, the_engine_sees_the_arguments_and_only_the_variables_its_settings_turn_on) {
    TempDir tmp;
    const auto server = tmp / "srv";
    fs::create_directories(server);
    // Left over in the shell: must not reach the engine behind server.toml's back.
    ::setenv("VELMORA_DAB", "1", 1);
    ::setenv("VELMORA_MAX_ENTITY_COLLISIONS", "99", 1);
    ::setenv("MINECRAFT_MANAGEMENT_TLS_KEYSTORE_PASSWORD", "secret", 1);
    ::setenv("VELMORA_LAUNCH_TEST_INHERITED", "yes", 1);
    Settings settings;
    settings.entities.dab_start_distance = 40;  // dab is off: no DAB variable at all
    // The shell holds 99 for this variable, so seeing 8 in the record proves that the setting
    // replaces an inherited value.
    settings.entities.max_collisions = 8;
    settings.engine.parallel_tick = true;
    const auto started =
        launch_and_record(engine_launch_from(settings, VELMORA_TEST_ENGINE, tmp / "res", server),
                          tmp / "record.json");
    // The record already holds what the engine saw, so the variables can go before the checks, and
    // the second launch below starts without them.
    for (const char* name : {"VELMORA_DAB", "MINECRAFT_MANAGEMENT_TLS_KEYSTORE_PASSWORD",
                             "VELMORA_LAUNCH_TEST_INHERITED", "VELMORA_MAX_ENTITY_COLLISIONS"})
        ::unsetenv(name);
    const auto& env = started.record["env"];
    EXPECT_EQ(env.value("VELMORA_SUPERVISED", ""), "1");
    EXPECT_EQ(env.value("VELMORA_NO_AUDIO", ""), "1");
    EXPECT_EQ(env.value("VELMORA_PARALLEL_TICK", ""), "1");
    EXPECT_EQ(env.value("VELMORA_MAX_ENTITY_COLLISIONS", ""), "8");
    // Unrelated variables still pass through, so the environment is filtered and not replaced.
    EXPECT_EQ(env.value("VELMORA_LAUNCH_TEST_INHERITED", ""), "yes");
    for (const char* absent : {"VELMORA_DAB", "VELMORA_DAB_START_DISTANCE",
                               "VELMORA_DAB_MAX_TICK_FREQ", "VELMORA_DAB_ACTIVATION_DIST_MOD",
                               "MIMALLOC_ALLOW_THP", "MINECRAFT_MANAGEMENT_TLS_KEYSTORE_PASSWORD"})
        EXPECT_FALSE(env.contains(absent)) << absent;
    // The working folder is compared in canonical form because a process that asks for it gets the
    // path with symbolic links resolved.
    EXPECT_EQ(started.record["cwd"], fs::canonical(server).string());
    // Index 0 is the program, so 2 is the value after --resources and 4 the value after
    // --control-socket.
    EXPECT_EQ(started.record["argv"][2], (tmp / "res").string());
    EXPECT_EQ(started.record["argv"][4], (server / ".velmora/engine.json").string());
    EXPECT_EQ(started.leases, 0U);

    // The start distance of 40 was set above and had no effect while dab was off. Now it appears,
    // along with the tick frequency 20 and the distance modifier 8, which this test never sets and
    // so come from the defaults in Settings.
    settings.entities.dab = true;
    // Zero means no variable at all, not a variable with the value "0".
    settings.entities.max_collisions = 0;
    settings.engine.parallel_tick = false;
    // A new record name keeps the first launch's record from being read by mistake.
    const auto dab =
        launch_and_record(engine_launch_from(settings, VELMORA_TEST_ENGINE, tmp / "res", server),
                          tmp / "record2.json");
    EXPECT_EQ(dab.record["env"].value("VELMORA_DAB", ""), "1");
    EXPECT_EQ(dab.record["env"].value("VELMORA_DAB_START_DISTANCE", ""), "40");
    EXPECT_EQ(dab.record["env"].value("VELMORA_DAB_MAX_TICK_FREQ", ""), "20");
    EXPECT_EQ(dab.record["env"].value("VELMORA_DAB_ACTIVATION_DIST_MOD", ""), "8");
    EXPECT_FALSE(dab.record["env"].contains("VELMORA_MAX_ENTITY_COLLISIONS"));
    EXPECT_FALSE(dab.record["env"].contains("VELMORA_PARALLEL_TICK"));
}

TEST(LaunchEngine, a_program_in_a_launcher_cache_runs_under_leases_and_is_marked_installed) {
    TempDir tmp;
    const auto cache = fs::canonical(tmp.path()) / "cache";
    const auto release = cache / "server-runtime/releases/2.0";
    // The lease folder and the server-runtime/releases path together form the launcher cache that
    // the program is copied into; the test above runs without one and gets no leases.
    fs::create_directories(cache / "run-leases");
    fs::create_directories(release);
    fs::copy_file(VELMORA_TEST_ENGINE, release / "velmora-client");
    const auto server = tmp / "srv";
    fs::create_directories(server);
    ::setenv("VELMORA_HOME", (cache / "home").c_str(), 1);
    const auto started = launch_and_record(
        engine_launch_from(Settings{}, release / "velmora-client", tmp / "res", server),
        tmp / "record.json");
    ::unsetenv("VELMORA_HOME");
    // 2.0, home, releases, server-runtime.
    EXPECT_EQ(started.leases, 4U);
    // The test creates neither the marker file nor the home folder, so both must come from the
    // run.
    EXPECT_TRUE(fs::is_regular_file(release / ".installed"));
    EXPECT_TRUE(fs::is_directory(cache / "home"));
}

TEST(LaunchEngine, failures_are_one_line_naming_the_program) {
    TempDir tmp;
    // Building the launch doesn't fail on a missing program; the error appears when launching.
    auto launch = engine_launch_from(Settings{}, tmp / "missing", tmp / "res", tmp.path());
    EXPECT_EQ(launch_engine(launch).error().message,
              (tmp / "missing").string() + ": No such file or directory");
    // The program is still missing, yet the empty folder is what gets reported, so the folder is
    // resolved before the program is started. The line still opens with the program's path.
    launch.dir = "";
    EXPECT_EQ(launch_engine(launch).error().message,
              (tmp / "missing").string() + ": cannot make an empty path absolute");

    const auto cache = tmp / "cache";
    fs::create_directories(cache / "run-leases");
    // A folder in the marker's place makes it impossible to write the marker as a file.
    fs::create_directories(cache / "server-runtime/releases/2.0/.installed");
    launch = engine_launch_from(Settings{}, cache / "server-runtime/releases/2.0/velmora-client",
                                tmp / "res", tmp.path());
    // This empty file could not run as an engine, but the marker's error is expected first. In
    // this case the message opens with the release folder instead of the program.
    write_file(cache / "server-runtime/releases/2.0/velmora-client", "");
    const auto folder = fs::canonical(cache / "server-runtime/releases/2.0");
    EXPECT_EQ(launch_engine(launch).error().message,
              folder.string() + ": " + (folder / ".installed").string() + " is not a regular file");
}

}  // namespace
}  // namespace velmora::server_launch
