// A server folder for the supervisor benchmarks: made by init, with prepared game files and
// the test engine as its game program.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "child_process.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::bench {

inline void make_server_folder(const std::filesystem::path& folder) {
    if (testing::run_process({VELMORA_SERVER_PROGRAM, "--dir", folder.string(), "init", "--yes",
                              "--eula", "--offline"})
                .exit_code != 0 ||
        testing::run_process({VELMORA_MAKE_RESOURCES, (folder / "resources").string()}).exit_code !=
            0)
        throw std::runtime_error("the server folder could not be made");
    auto toml = testing::read_file(folder / "server.toml");
    const std::string empty_path = "path = \"\"";
    const auto at = toml.find(empty_path);
    if (at == std::string::npos) throw std::runtime_error("server.toml has no engine.path");
    toml.replace(at, empty_path.size(),
                 "path = \"" + test_engine::test_engine_program().string() + "\"");
    testing::write_file(folder / "server.toml", toml);
}

}  // namespace velmora::bench
