// A game-backed management method opens a control connection of its own for every call. The
// figure: one settings get through the handler (connect, auth, request, close, reply built),
// against one request on a connection kept open to the same scripted engine, the floor a
// pooled design would reach.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "velmora/server/engine_control.hpp"
#include "velmora/server/management/settings_methods.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora::server;
using namespace velmora::server::management;

struct Game {
    velmora::testing::TempDir dir;
    std::shared_ptr<ServerState> state = ServerState::create(dir.path(), std::nullopt);
    velmora::testing::FakeEngine engine{
        dir.path(), "tok",
        [](const std::string&) { return std::optional<std::string>(R"({"value":"easy"})"); }};
};

void BM_SettingGetThroughTheHandler(benchmark::State& bench) {
    Game game;
    const auto& difficulty = game_settings()[1];
    for (auto _ : bench) {
        auto value = setting_method(*game.state, 1, difficulty, std::nullopt);
        if (!value) bench.SkipWithError("the engine did not answer");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_SettingGetThroughTheHandler)->UseRealTime();

void BM_RequestOnAKeptConnection(benchmark::State& bench) {
    Game game;
    auto control = EngineControl::connect(game.dir.path());
    if (!control) {
        bench.SkipWithError("no connection");
        return;
    }
    for (auto _ : bench) {
        auto reply = control->request(R"(management 1 {"method":"serversettings/difficulty"})");
        if (!reply) bench.SkipWithError("the engine did not answer");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RequestOnAKeptConnection)->UseRealTime();

}  // namespace
