// The status sampler with stand-in measurements and connections: what a cycle stores for
// each state of the game, the shape of its points, reconnecting, the 600-point history; and
// its measurements of a busy test engine beside `ps`.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "velmora/platform/process_usage.hpp"
#include "velmora/server/supervisor/sampler.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

// Runs a Sampler one cycle at a time on a manual clock with made-up probes, and reads the results
// back through ServerState. A tick moves the clock and the CPU total, then runs a cycle, which
// stores a sample in the status and, once a game has a pid, adds a point to the history. The fake
// connection answers with whatever the fixture holds at that moment, so a test can change or
// withdraw the reply between cycles. The last test leaves the fixture aside and sets the
// platform's own readings of a real process against ps.
struct FakeConnection final : StatusConnection {
    // Must be set before the first request, as calling an empty std::function throws.
    std::function<std::optional<nlohmann::json>()> answer;
    std::optional<nlohmann::json> server_status() override { return answer(); }
};

// The probes capture `this`, so a fixture has to stay where it was built. The order of the members
// matters too: the state is given the clock's address, and the sampler is built from the state.
struct Fixture {
    testing::ManualClock clock;
    std::shared_ptr<ServerState> state = ServerState::create(
        "/srv", std::nullopt, {.clock = &clock, .print = [](std::string_view) {}});
    double cpu = 10.0;
    int connects = 0;
    std::optional<nlohmann::json> reply = nlohmann::json{
        {"tps", 20}, {"mspt", {{"average", 3.5}, {"p95", 7}}}, {"players", {"Alex", "Steve"}}};
    Sampler sampler{
        state,
        SamplerProbes{
            .cpu_seconds = [this](std::uint32_t) -> std::expected<double, std::error_code> {
                return cpu;
            },
            .resident_bytes = [](std::uint32_t) -> std::expected<std::uint64_t, std::error_code> {
                return 1234;
            },
            .connect = [this](const std::filesystem::path&,
                              platform::Clock&) -> std::unique_ptr<StatusConnection> {
                ++connects;
                auto c = std::make_unique<FakeConnection>();
                // Reads `reply` at each request rather than when connecting, so a change to it
                // also reaches a connection the sampler already keeps.
                c->answer = [this] { return reply; };
                return c;
            },
        }};

    void run_game(std::uint32_t pid, Phase phase) {
        // These two fields are all there is of the game; no process has this pid, and the probes
        // ignore the number they are given.
        state->update_status([&](StatusRecord& s) {
            s.engine_pid = pid;
            s.phase = phase;
        });
    }
    // A cycle one second after the last, with 0.5 s more of CPU.
    void tick() {
        // Time and CPU both move before the cycle, so two cycles in a row see 0.5 s of CPU over 1
        // s, which is 50 percent.
        clock.advance(std::chrono::seconds(1));
        cpu += 0.5;
        sampler.cycle();
    }
};

TEST(Sampler, no_game_process_means_a_null_sample_and_no_history) {
    Fixture f;
    // A sample left from before, so the null below has to come from the cycle and not from a state
    // that never had one.
    f.state->set_sample({{"pid", 1}});
    f.tick();
    EXPECT_TRUE(f.state->status().sample.is_null());
    EXPECT_TRUE(f.state->history_since(0).empty());
}

TEST(Sampler, a_starting_game_is_measured_but_not_asked) {
    Fixture f;
    f.run_game(42, Phase::starting);
    f.tick();
    auto sample = f.state->status().sample;
    EXPECT_EQ(sample,
              (nlohmann::json{
                  {"pid", 42}, {"rss_bytes", 1234}, {"cpu_percent", nullptr}, {"game", nullptr}}));
    f.tick();
    sample = f.state->status().sample;
    // The first cycle read 10.5 s and this one 11.0 s a second later: 0.5 / 1 is 50 percent. The
    // first had no earlier reading, hence its null.
    EXPECT_DOUBLE_EQ(sample.at("cpu_percent").get<double>(), 50.0);
    EXPECT_EQ(f.connects, 0);
    const auto points = f.state->history_since(0);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_TRUE(points[1].at("tps").is_null());
    EXPECT_TRUE(points[1].at("players").is_null());
}

TEST(Sampler, a_running_game_is_asked_over_one_kept_connection) {
    Fixture f;
    f.run_game(42, Phase::running);
    f.tick();
    f.tick();
    EXPECT_EQ(f.connects, 1);
    EXPECT_EQ(f.state->status().sample.at("game"), *f.reply);
    const auto point = f.state->history_since(0).back();
    EXPECT_EQ(point.at("tps"), 20.0);
    // The reply holds the integer 20, and JSON numbers compare equal across integer and float, so
    // the line above would pass without the conversion.
    EXPECT_TRUE(point.at("tps").is_number_float());
    EXPECT_EQ(point.at("mspt"), 3.5);
    EXPECT_EQ(point.at("mspt_p95"), 7.0);
    // The point keeps the number of names in the reply's list, not the names.
    EXPECT_EQ(point.at("players"), 2);
    EXPECT_EQ(point.at("t"), 1'767'225'602);

    // A failed request drops the connection; the next cycle connects again.
    f.reply.reset();
    f.tick();
    EXPECT_TRUE(f.state->status().sample.at("game").is_null());
    f.reply = nlohmann::json::object();
    f.tick();
    // One connection from the first cycle and one after the failure; the failed cycle itself did
    // not add another.
    EXPECT_EQ(f.connects, 2);

    // A new game process: its first CPU reading has nothing to compare with.
    f.run_game(43, Phase::running);
    f.tick();
    // The CPU probe went on from 12.0 to 12.5 whatever the pid, so a sampler that compared
    // readings across processes would show 50 here instead of null.
    EXPECT_TRUE(f.state->status().sample.at("cpu_percent").is_null());
}

TEST(Sampler, history_points_take_only_well_formed_members) {
    // A member of the wrong type gives null and leaves the others alone: a plain number for mspt
    // has no average to read, and a number for players is not a list to count. An empty list is
    // well formed and gives 0, not null. A reply that is no object at all gives null throughout.
    const struct {
        nlohmann::json reply;
        nlohmann::json tps, mspt, p95, players;
    } cases[] = {
        {{{"tps", 19.5}, {"mspt", 4}, {"players", 3}}, 19.5, nullptr, nullptr, nullptr},
        {{{"tps", "20"}, {"mspt", {{"average", 1.0}}}, {"players", nlohmann::json::array()}},
         nullptr,
         1.0,
         nullptr,
         0},
        {nlohmann::json::array({1}), nullptr, nullptr, nullptr, nullptr},
        {{{"error", "busy"}}, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto point = history_point(5, c.reply, 1, 2.0);
        EXPECT_EQ(point.at("tps"), c.tps) << c.reply.dump();
        EXPECT_EQ(point.at("mspt"), c.mspt) << c.reply.dump();
        EXPECT_EQ(point.at("mspt_p95"), c.p95) << c.reply.dump();
        EXPECT_EQ(point.at("players"), c.players) << c.reply.dump();
    }
}

TEST(Sampler, history_holds_the_last_600_points_and_jq_reads_them_sorted) {
    Fixture f;
    f.run_game(42, Phase::running);
    for (int i = 0; i < 605; ++i) f.tick();
    const auto points = f.state->history_since(0);
    ASSERT_EQ(points.size(), 600u);
    // Of 605 points at seconds 1 to 605, the oldest five are dropped, so the first one left is
    // from second 6.
    EXPECT_EQ(points.front().at("t"), 1'767'225'600 + 6);
    if (!testing::have_program("jq")) VELMORA_PEER_MISSING() << "needs jq";
    std::string lines;
    for (const auto& p : points) lines += p.dump() + "\n";
    // The sample goes last, after the 600 points, so that the lines jq returns still match the
    // points by index.
    lines += f.state->status().sample.dump() + "\n";
    const auto as_written = testing::run_process({"jq", "-c", "."}, lines);
    const auto sorted = testing::run_process({"jq", "-c", "-S", "."}, lines);
    ASSERT_EQ(as_written.exit_code, 0) << as_written.err;
    // Without -S jq keeps the keys in the order it read them, so equal output means they were
    // written sorted.
    EXPECT_EQ(as_written.out, sorted.out) << "every object has its keys in order";
    std::istringstream read_back(as_written.out);
    std::string line;
    std::size_t i = 0;
    // The line of the sample is read but not compared, as the index has reached the end by then.
    while (std::getline(read_back, line) && i < points.size()) {
        EXPECT_EQ(nlohmann::json::parse(line), points[i++]);
    }
    EXPECT_EQ(i, points.size());
}

TEST(Sampler, measures_a_busy_engine_as_ps_does) {
    if (!testing::have_program("ps")) VELMORA_PEER_MISSING() << "needs ps";
    testing::TempDir dir;
    testing::write_file(dir / "scenario.json", R"({"busy_threads": 1})");
    auto engine = test_engine::ChildProcess::start(
        {test_engine::test_engine_program().string()},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, .cwd = {}});
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(engine->read_stdout_until("Starting minecraft server"));
    const auto pid = static_cast<std::uint32_t>(engine->pid());
    // Wait for the spinning thread to have run a tenth of a second; a loaded host delays it.
    for (int i = 0; i < 200; ++i) {
        const auto spent = platform::process_cpu_seconds(pid);
        // A reading that fails is tried again like one that is too low. After 200 rounds of 50 ms,
        // about 10 s, the test goes on and the last CPU check fails instead.
        if (spent && *spent >= 0.1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // CPU time only grows, so readings on both sides of the ps call enclose the value ps saw.
    const auto before = platform::process_cpu_seconds(pid);
    const auto rss = platform::process_resident_bytes(pid);
    // The trailing `=` leaves out the column headers, so the output is just two numbers: RSS in
    // KiB and CPU time in seconds.
    const auto ps = testing::run_process({"ps", "-o", "rss=,times=", "-p", std::to_string(pid)});
    const auto after = platform::process_cpu_seconds(pid);
    ASSERT_TRUE(before && after && rss);
    ASSERT_EQ(ps.exit_code, 0) << ps.err;
    unsigned long long ps_rss_kib = 0, ps_seconds = 0;
    ASSERT_EQ(std::sscanf(ps.out.c_str(), "%llu %llu", &ps_rss_kib, &ps_seconds), 2) << ps.out;
    // ps reads the same counters: RSS within a few pages, CPU in whole seconds.
    EXPECT_NEAR(static_cast<double>(*rss) / 1024.0, static_cast<double>(ps_rss_kib), 256.0);
    EXPECT_LE(static_cast<double>(ps_seconds), *after + 1.0);
    // ps drops the fraction: with 0.9 s used it prints 0, and only the added second brings that up
    // to the earlier reading.
    EXPECT_GE(static_cast<double>(ps_seconds) + 1.0, *before);
    EXPECT_GE(*after, 0.1) << "a spinning thread shows";

    engine->kill_now();
    // A killed child keeps its entry in the process table until it is waited for, so the pid is
    // only gone after this.
    engine->wait();
    EXPECT_FALSE(platform::process_cpu_seconds(pid)) << "a process that is gone cannot be read";
}

}  // namespace
}  // namespace velmora::server::supervisor
