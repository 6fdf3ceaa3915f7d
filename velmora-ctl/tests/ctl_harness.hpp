// What the velmora-ctl tests share: running the program itself in a folder with its
// environment set, and a test engine started with a scenario, serving its control endpoint.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::ctl::testing {

namespace fs = std::filesystem;

// The token every scripted engine uses, so the lines it received can be compared whole.
inline constexpr const char* test_token = "test-token-5f1c";

struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// velmora-ctl with `args`, run in `cwd` with the variables set (and nothing else changed).
inline Run run_ctl(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{"env", "-C", cwd.string()};
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    argv.push_back(VELMORA_CTL_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = velmora::testing::run_process(argv);
    return {result.exit_code, result.out, result.err};
}

// Waits until the path exists: the engine writes its endpoint file from a thread of its own.
inline bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 20'000; ++i) {
        std::error_code ec;
        if (fs::exists(path, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    while (at < text.size()) {
        const auto feed = text.find('\n', at);
        lines.push_back(text.substr(at, feed - at));
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    return lines;
}

// A test engine serving its endpoint at `folder`/velmora-control.json with the scenario's
// fields (a fixed token and a request log added).
class ScriptedEngine {
  public:
    ScriptedEngine(const fs::path& folder, nlohmann::json scenario) : folder_(folder) {
        scenario["token"] = test_token;
        scenario["request_log"] = (folder / "requests.log").string();
        velmora::testing::write_file(folder / "scenario.json", scenario.dump());
        auto started = test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string(), "--control-socket", endpoint().string()},
            {{{"VELMORA_TEST_ENGINE_SCENARIO", (folder / "scenario.json").string()}}, folder});
        if (!started) ADD_FAILURE() << started.error();
        child_.emplace(std::move(*started));
    }

    [[nodiscard]] fs::path endpoint() const { return folder_ / "velmora-control.json"; }
    [[nodiscard]] bool ready() const { return wait_for_file(endpoint()); }

    // Every line the endpoint received, the auth line included.
    [[nodiscard]] std::vector<std::string> received() const {
        std::error_code ec;
        if (!fs::exists(folder_ / "requests.log", ec)) return {};
        return lines_of(velmora::testing::read_file(folder_ / "requests.log"));
    }

  private:
    fs::path folder_;
    std::optional<test_engine::ChildProcess> child_;
};

}  // namespace velmora::ctl::testing
