// A server folder as init makes it, with prepared game files and the test engine as its game
// program, for tests that run the server.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {

// `edit`, when given, replaces the text `find` of server.toml.
inline void make_server_folder(const std::filesystem::path& folder, std::string_view find = {},
                               std::string_view edit = {}) {
    const auto init = testing::run_process(
        {VELMORA_SERVER_PROGRAM, "--dir", folder.string(), "init", "--yes", "--eula", "--offline"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    ASSERT_EQ(
        testing::run_process({VELMORA_MAKE_RESOURCES, (folder / "resources").string()}).exit_code,
        0);
    auto toml = testing::read_file(folder / "server.toml");
    const auto replace = [&](std::string_view from, std::string_view to) {
        const auto at = toml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        toml.replace(at, from.size(), to);
    };
    replace("path = \"\"",
            fmt::format("path = \"{}\"", test_engine::test_engine_program().string()));
    if (!find.empty()) replace(find, edit);
    testing::write_file(folder / "server.toml", toml);
}

}  // namespace velmora::server::supervisor
