// Shared pieces of the administration tests: a server folder with its state, a Java peer
// check that fails rather than skips in CI, and a scripted game connection.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/server/admin/running_game.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::admin::test {

// True when java runs here; without it the test is skipped, or fails when CI is set.
inline bool have_java() {
    if (velmora::testing::have_program("java")) return true;
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << "java is missing";
    return false;
}

struct Folder {
    velmora::testing::TempDir dir;
    velmora::testing::ManualClock clock;
    std::vector<std::string> logged;
    std::shared_ptr<ServerState> state = [this] {
        ServerState::Options options;
        options.clock = &clock;
        options.print = [this](std::string_view line) { logged.emplace_back(line); };
        return ServerState::create(dir.path(), std::nullopt, options);
    }();

    Folder() {
        velmora::testing::write_file(dir / "server.toml", "[server]\nonline_mode = false\n");
    }
};

// A game that answers each request line from a script and records what it was sent.
struct ScriptedGame {
    using Script = std::function<std::expected<nlohmann::json, std::string>(const std::string&)>;
    ScriptedGame() = default;
    explicit ScriptedGame(Script s) : script(std::move(s)) {}
    Script script;
    std::mutex mutex;
    std::vector<std::string> lines;

    GameConnector connector() {
        return [this](const std::filesystem::path&)
                   -> std::expected<std::unique_ptr<GameConnection>, std::string> {
            struct Connection : GameConnection {
                ScriptedGame* game;
                explicit Connection(ScriptedGame* g) : game(g) {}
                std::expected<nlohmann::json, std::string> request(std::string_view line) override {
                    {
                        std::lock_guard lock(game->mutex);
                        game->lines.emplace_back(line);
                    }
                    return game->script(std::string(line));
                }
            };
            return std::make_unique<Connection>(this);
        };
    }
};

}  // namespace velmora::server::admin::test
