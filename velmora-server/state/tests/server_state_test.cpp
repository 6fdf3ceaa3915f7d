// The shared server state: phase events, the game-is-up check, update outcomes, the
// supervisor log line and the order in which a line is printed and recorded.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/server/error_text.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server/supervisor_log.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server {
namespace {

struct Fixture {
    testing::ManualClock clock;
    std::vector<std::string> printed;
    std::shared_ptr<ServerState> state = ServerState::create(
        "/srv/game", std::nullopt,
        {.clock = &clock, .print = [this](std::string_view line) { printed.emplace_back(line); }});

    std::vector<Event> events() {
        std::lock_guard lock(state->events().mutex);
        return state->events().events_since(0).events;
    }
};

// The output reader sets "running" while the session, seeing it, sets "stopping" at once: the
// events keep the order of the phases, round after round.
TEST(ServerState, a_phase_set_on_seeing_another_is_logged_after_it) {
    Fixture f;
    for (int round = 0; round < 200; ++round) {
        f.state->set_phase(Phase::starting);
        std::thread session([&] {
            while (f.state->phase() != Phase::running) std::this_thread::yield();
            f.state->set_phase(Phase::stopping);
        });
        ASSERT_TRUE(f.state->set_phase_if(
            Phase::running, [](const StatusRecord& s) { return s.phase == Phase::starting; }));
        session.join();
        std::lock_guard lock(f.state->events().mutex);
        const auto& log = f.state->events();
        const auto last = log.events_since(log.last_id() - 2).events;
        ASSERT_EQ(last.size(), 2u);
        ASSERT_EQ(last[0].at("phase"), "running") << "round " << round;
        ASSERT_EQ(last[1].at("phase"), "stopping") << "round " << round;
    }
    EXPECT_FALSE(f.state->set_phase_if(Phase::running, [](const StatusRecord& s) {
        return s.phase == Phase::starting;
    })) << "only from starting";
}

TEST(ServerState, starts_with_the_initial_values) {
    Fixture f;
    const auto status = f.state->status();
    EXPECT_EQ(status.phase, Phase::starting);
    EXPECT_FALSE(status.engine_pid);
    EXPECT_EQ(status.crashes, 0u);
    EXPECT_TRUE(status.sample.is_null());
    EXPECT_FALSE(f.state->stop_requested.load());
    EXPECT_FALSE(f.state->shutdown_requested.load());
    EXPECT_EQ(f.state->folder(), "/srv/game");
}

TEST(ServerState, every_set_phase_pushes_a_phase_event) {
    Fixture f;
    f.state->set_phase(Phase::running);
    f.state->set_phase(Phase::running);
    f.state->set_phase(Phase::restarting);
    const auto events = f.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], (nlohmann::json{{"id", 2}, {"type", "phase"}, {"phase", "running"}}));
    EXPECT_EQ(events[2].at("phase"), "restarting");
    EXPECT_EQ(f.state->phase(), Phase::restarting);
    for (auto phase :
         {Phase::starting, Phase::running, Phase::stopped, Phase::stopping, Phase::restarting}) {
        EXPECT_EQ(phase_from_name(phase_name(phase)), phase);
    }
}

TEST(ServerState, game_is_up_needs_the_current_pid_and_an_answer) {
    const struct {
        const char* name;
        Phase phase;
        std::optional<std::uint32_t> pid;
        nlohmann::json sample;
        bool up;
    } cases[] = {
        {"up", Phase::running, 42, {{"pid", 42}, {"game", {{"tps", 20}}}}, true},
        {"previous game's pid", Phase::running, 42, {{"pid", 41}, {"game", {{"tps", 20}}}}, false},
        {"game null", Phase::running, 42, {{"pid", 42}, {"game", nullptr}}, false},
        {"no game member", Phase::running, 42, {{"pid", 42}}, false},
        {"negative pid", Phase::running, 42, {{"pid", -42}, {"game", 1}}, false},
        {"pid as text", Phase::running, 42, {{"pid", "42"}, {"game", 1}}, false},
        {"not running", Phase::starting, 42, {{"pid", 42}, {"game", 1}}, false},
        {"no engine pid", Phase::running, std::nullopt, {{"pid", 42}, {"game", 1}}, false},
        {"no sample", Phase::running, 42, nullptr, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.state->update_status([&](StatusRecord& s) {
            s.phase = c.phase;
            s.engine_pid = c.pid;
            s.sample = c.sample;
        });
        EXPECT_EQ(f.state->game_is_up(), c.up) << c.name;
    }
}

TEST(ServerState, finish_update_records_and_logs_the_outcome) {
    Fixture f;
    f.state->change_update_status([](UpdateStatus& u) {
        u.available = "v2";
        u.busy = "Restarting the game on v2";
    });
    f.state->finish_update(false, "Stayed on v1: no such release");
    auto u = f.state->update_status_snapshot();
    EXPECT_EQ(u.available, "v2");
    EXPECT_FALSE(u.busy);
    EXPECT_FALSE(u.last_ok);
    EXPECT_EQ(u.finished, 1u);
    ASSERT_EQ(f.printed.size(), 1u);
    EXPECT_NE(f.printed[0].find("[Supervisor/ERROR]: Stayed on v1: no such release"),
              std::string::npos);

    f.state->finish_update(true, "Now on v2 (was v1): the game is up");
    u = f.state->update_status_snapshot();
    EXPECT_FALSE(u.available);
    EXPECT_TRUE(u.last_ok);
    EXPECT_EQ(u.last_text, "Now on v2 (was v1): the game is up");
    EXPECT_EQ(u.finished, 2u);
    EXPECT_NE(f.printed[1].find("[Supervisor/INFO]: Now on v2"), std::string::npos);
}

TEST(ServerState, log_prints_then_records_the_line) {
    testing::ManualClock clock;
    std::shared_ptr<ServerState> state;
    std::vector<std::size_t> events_when_printed;
    state = ServerState::create("/srv", std::nullopt,
                                {.clock = &clock, .print = [&](std::string_view) {
                                     std::lock_guard lock(state->events().mutex);
                                     events_when_printed.push_back(state->events().last_id());
                                 }});
    state->log("WARN", "disk almost full");
    EXPECT_EQ(events_when_printed, std::vector<std::size_t>{0});

    std::string line;
    {
        std::lock_guard lock(state->log_ring().mutex);
        const auto page = state->log_ring().lines_since(0);
        ASSERT_EQ(page.lines.size(), 1u);
        line = page.lines[0];
    }
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\[\d\d:\d\d:\d\d\] \[Supervisor/WARN\]: disk almost full)")))
        << line;
    std::lock_guard lock(state->events().mutex);
    EXPECT_EQ(state->events().events_since(0).events.at(0),
              (nlohmann::json{{"id", 1}, {"type", "log"}, {"line", line}}));
}

TEST(SupervisorLog, pads_the_local_time) {
    std::tm morning{};
    morning.tm_hour = 9;
    morning.tm_min = 5;
    morning.tm_sec = 7;
    EXPECT_EQ(supervisor_log_line(morning, "INFO", "Starting"),
              "[09:05:07] [Supervisor/INFO]: Starting");
    std::tm night{};
    night.tm_hour = 23;
    night.tm_min = 59;
    night.tm_sec = 59;
    EXPECT_EQ(supervisor_log_line(night, "DEBUG", ""), "[23:59:59] [Supervisor/DEBUG]: ");
}

TEST(ServerState, restore_request_and_pending_switch_are_taken_once) {
    Fixture f;
    f.state->set_restore_request({"world-2026.zip", "minecraft:the_nether"});
    const auto taken = f.state->take_restore_request();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->dimension, "minecraft:the_nether");
    EXPECT_FALSE(f.state->take_restore_request());

    f.state->change_update_status([](UpdateStatus& u) {
        u.pending_switch = PendingSwitch{"v3", std::chrono::seconds(300)};
    });
    EXPECT_EQ(f.state->take_pending_switch()->version, "v3");
    EXPECT_FALSE(f.state->take_pending_switch());
}

TEST(ServerState, history_keeps_600_points_and_answers_after_a_time) {
    Fixture f;
    for (std::uint64_t t = 1; t <= 700; ++t) f.state->push_history_point({{"t", t}, {"tps", 20.0}});
    EXPECT_EQ(f.state->history_since(0).size(), 600u);
    EXPECT_EQ(f.state->history_since(0).front().at("t"), 101);
    EXPECT_EQ(f.state->history_since(698).size(), 2u);
    EXPECT_TRUE(f.state->history_since(700).empty());
}

TEST(ErrorText, words_the_shared_failures) {
    const auto denied = std::make_error_code(std::errc::permission_denied);
    EXPECT_EQ(error_with_path("/srv/world", denied), "/srv/world: Permission denied");
    EXPECT_EQ(error_with_context("reading the lock", denied),
              "reading the lock: Permission denied");
    EXPECT_EQ(restore_error_moving_aside("the_nether", denied),
              "moving the current the_nether aside: Permission denied");
    EXPECT_EQ(restore_error_moving_world_aside(denied),
              "moving the current world aside: Permission denied");
}

}  // namespace
}  // namespace velmora::server
