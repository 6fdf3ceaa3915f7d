// `velmora-server` as the command tests run it: one command in a folder, and `run` in the
// background with a test-engine scenario, up once its game printed "Done (".
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {

inline testing::ProcessResult run_server(const std::filesystem::path& dir,
                                         std::vector<std::string> args) {
    args.insert(args.begin(), {VELMORA_SERVER_PROGRAM, "--dir", dir.string()});
    return testing::run_process(args);
}

// `run` in `dir`, the engine playing `scenario` (its defaults when null), read up to its
// game's "Done (" line; what it printed until then is in `seen`.
inline std::expected<test_engine::ChildProcess, std::string> start_run(
    const std::filesystem::path& dir, std::string& seen, const nlohmann::json& scenario = nullptr) {
    test_engine::ChildProcess::Options options;
    if (!scenario.is_null()) {
        testing::write_file(dir / "scenario.json", scenario.dump());
        options.env["VELMORA_TEST_ENGINE_SCENARIO"] = (dir / "scenario.json").string();
    }
    auto started = test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.string(), "run"}, options);
    if (started && !started->read_stdout_until("/INFO]: Done (", &seen))
        return std::unexpected("run ended before its game was up:\n" + seen);
    return started;
}

struct RunningServer {
    std::optional<test_engine::ChildProcess> process;
    std::string seen;  // what run printed until its game was up

    // Without a scenario the engine plays its defaults.
    explicit RunningServer(const std::filesystem::path& dir,
                           const nlohmann::json& scenario = nullptr) {
        auto started = start_run(dir, seen, scenario);
        EXPECT_TRUE(started) << started.error();
        if (started) process.emplace(std::move(*started));
    }
    // A console stop, and the clean end that must follow.
    void stop() {
        if (!process) return;
        (void)process->write_stdin("stop\n");
        EXPECT_EQ(process->wait(), 0);
        process.reset();
    }
    ~RunningServer() { stop(); }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
};

}  // namespace velmora::server::supervisor
