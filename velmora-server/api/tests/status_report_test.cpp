// The status report: Prometheus numbers and text, the status JSON and UUID text.
#include "velmora/server/api/status_report.hpp"

#include <gtest/gtest.h>

#include "velmora/platform/file.hpp"
#include "velmora/server/api/prometheus_number.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

using velmora::testing::ManualClock;
using velmora::testing::TempDir;
using json = nlohmann::json;

TEST(PrometheusNumber, IsTheShortestRoundTripWithoutAnExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The very large and very small values would normally print with an exponent; here they are
    // written out in full, as in 0.00000015 for 1.5e-7. Whole numbers get no decimal point, and
    // 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {20, "20"},
        {19.5, "19.5"},
        {19.98, "19.98"},
        {0.1, "0.1"},
        {0, "0"},
        {-3.25, "-3.25"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {123456789012345680.0, "123456789012345680"},
        {4294967296, "4294967296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = prometheus_number(c.value);
        EXPECT_EQ(text, c.text);
        // Exact equality is intended: the text must have enough digits to read back as the same
        // double.
        EXPECT_EQ(std::stod(text), c.value);
    }
}

// The levels mix good and bad entries: a name with a quote, a backslash and a newline to test
// label escaping, an entity count that is text, an entry without a dimension and one that is not
// an object.
json full_sample() {
    return json::parse(R"({
      "pid": 4242, "rss_bytes": 1073741824, "cpu_percent": 12.5,
      "game": {"tps": 19.98, "target_tps": 20, "mspt": {"average": 4.25, "p50": 3, "p95": 9.5, "p99": 15.125},
               "players": [{"name": "a"}, {"name": "b"}], "max_players": 20, "chunks": 1234,
               "levels": [{"dimension": "minecraft:overworld", "chunks": 1000, "entities": 50},
                          {"dimension": "we\"ird\\dim\nx", "chunks": 234, "entities": "many"},
                          {"chunks": 5}, 7]}})");
}

TEST(PrometheusText, WritesEveryMetricThatHasANumber) {
    // The numbers passed are 2 crashes and 3661 seconds of uptime; the remaining values come from
    // the sample.
    const auto text = prometheus_exposition(Phase::running, 2, 3661, full_sample());
    // Pins the order as well as the text. Players online is the length of the players list. The
    // total of 1234 chunks is read from the game's own field, since adding up the levels would
    // give 1239 with the entry that has no dimension. That entry and the bare 7 produce no series,
    // and the count "many" leaves the second dimension out of the entities metric.
    EXPECT_EQ(
        text,
        "# HELP velmora_up 1 while the game runs and answers\n# TYPE velmora_up gauge\nvelmora_up "
        "1\n"
        "# HELP velmora_supervisor_uptime_seconds Seconds since velmora-server started\n"
        "# TYPE velmora_supervisor_uptime_seconds gauge\nvelmora_supervisor_uptime_seconds 3661\n"
        "# HELP velmora_crashes Game crashes since velmora-server started\n# TYPE velmora_crashes "
        "gauge\n"
        "velmora_crashes 2\n"
        "# HELP velmora_tps Ticks per second over the last 5 seconds\n# TYPE velmora_tps "
        "gauge\nvelmora_tps 19.98\n"
        "# HELP velmora_tps_target The tick rate the game aims for (/tick rate)\n# TYPE "
        "velmora_tps_target gauge\n"
        "velmora_tps_target 20\n"
        "# HELP velmora_mspt Milliseconds per tick: the average and the percentiles /tick query "
        "reports\n"
        "# TYPE velmora_mspt gauge\nvelmora_mspt{stat=\"average\"} "
        "4.25\nvelmora_mspt{stat=\"p50\"} 3\n"
        "velmora_mspt{stat=\"p95\"} 9.5\nvelmora_mspt{stat=\"p99\"} 15.125\n"
        "# HELP velmora_players_online Players online\n# TYPE velmora_players_online gauge\n"
        "velmora_players_online 2\n"
        "# HELP velmora_players_max max-players\n# TYPE velmora_players_max "
        "gauge\nvelmora_players_max 20\n"
        "# HELP velmora_chunks_loaded Chunks loaded\n# TYPE velmora_chunks_loaded "
        "gauge\nvelmora_chunks_loaded 1234\n"
        "# HELP velmora_loaded_chunks Chunks loaded, by dimension\n# TYPE velmora_loaded_chunks "
        "gauge\n"
        "velmora_loaded_chunks{dimension=\"minecraft:overworld\"} 1000\n"
        "velmora_loaded_chunks{dimension=\"we\\\"ird\\\\dim\\nx\"} 234\n"
        "# HELP velmora_entities Entities (players and block entities apart), by dimension\n"
        "# TYPE velmora_entities gauge\nvelmora_entities{dimension=\"minecraft:overworld\"} 50\n"
        "# HELP velmora_memory_rss_bytes The game process's resident memory\n"
        "# TYPE velmora_memory_rss_bytes gauge\nvelmora_memory_rss_bytes 1073741824\n"
        "# HELP velmora_cpu_percent The game process's CPU use (100 = one core)\n"
        "# TYPE velmora_cpu_percent gauge\nvelmora_cpu_percent 12.5\n");

    // Placed after the exact comparison, so a machine without promtool still checks the text and
    // skips just the syntax check below.
    if (!velmora::testing::have_program("promtool"))
        GTEST_SKIP() << "promtool (Debian prometheus) is not installed";
    const auto checked = velmora::testing::run_process({"promtool", "check", "metrics"}, text);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

TEST(PrometheusText, LeavesOutWhatTheSampleLacks) {
    struct Case {
        const char* name;
        Phase phase;
        json sample;
        std::vector<std::string> metrics;  // the names of the metrics written, in order
    };
    // Written for every sample, even a null one, though "up 0" turns into "up 1" once the game
    // runs and answers.
    const std::vector<std::string> base = {"up 0", "supervisor_uptime_seconds", "crashes"};
    // Up needs both the running phase and an object under "game": an error reply counts as an
    // answer, null does not, and an answer while starting is not enough. Values that are null or
    // text are left out one by one, so a partial mspt keeps its average and p95, in that order.
    const Case cases[] = {
        {"no game process", Phase::stopped, nullptr, base},
        {"the game did not answer",
         Phase::running,
         json{{"pid", 1}, {"rss_bytes", 5}, {"cpu_percent", nullptr}, {"game", nullptr}},
         {"up 0", "supervisor_uptime_seconds", "crashes", "memory_rss_bytes"}},
        {"an error reply still answers",
         Phase::running,
         json{{"game", {{"error", "busy"}}}},
         {"up 1", "supervisor_uptime_seconds", "crashes"}},
        {"answers while starting do not count as up",
         Phase::starting,
         json{{"game", {{"tps", 20}}}},
         {"up 0", "supervisor_uptime_seconds", "crashes", "tps"}},
        {"two of the four mspt figures",
         Phase::running,
         json{{"game", {{"mspt", {{"p95", 2}, {"average", 1}, {"p50", "x"}}}}}},
         {"up 1", "supervisor_uptime_seconds", "crashes", "mspt{stat=\"average\"}",
          "mspt{stat=\"p95\"}"}},
        {"levels without numbers",
         Phase::running,
         json{
             {"game",
              {{"levels", json::array({{{"chunks", 3}}, {{"dimension", "d"}, {"chunks", "3"}}})}}}},
         {"up 1", "supervisor_uptime_seconds", "crashes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = prometheus_exposition(c.phase, 0, 5, c.sample);
        std::vector<std::string> series;
        std::size_t at = 0;
        // Walks the text line by line and relies on a newline after the last line as well, since
        // `at` moves on from the newline found.
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const auto line = text.substr(at, end - at);
            at = end + 1;
            if (line.starts_with("#")) continue;
            auto name = line.substr(std::string_view("velmora_").size());
            // Cuts the value off at the last space, so `mspt{stat="p95"} 2` becomes
            // `mspt{stat="p95"}`. The up line keeps its value because the cases compare it.
            if (!name.starts_with("up ")) name = name.substr(0, name.rfind(' '));
            series.push_back(name);
        }
        EXPECT_EQ(series, c.metrics);
    }
}

TEST(StatusJson, ReportsTheStateAndTheInstall) {
    TempDir dir;
    ManualClock clock;
    ServerState::Options options;
    options.clock = &clock;
    options.print = [](std::string_view) {};
    auto plain = ServerState::create(dir.path(), std::nullopt, options);
    // 2.5 seconds on the manual clock are reported as 2, so the uptime is cut to whole seconds and
    // not rounded up.
    clock.advance(std::chrono::milliseconds(2500));
    const auto quiet = status_json(*plain);
    // With no engine started and no release layout given, those fields are present as null instead
    // of missing. Both sides are dumped with sorted keys, so the order written here does not
    // matter.
    EXPECT_EQ(quiet.dump(), json({{"phase", "starting"},
                                  {"version", std::string(build_tag())},
                                  {"pid", platform::process_id()},
                                  {"uptime_seconds", 2},
                                  {"engine_pid", nullptr},
                                  {"engine_uptime_seconds", nullptr},
                                  {"crashes", 0},
                                  {"last_crash", nullptr},
                                  {"sample", nullptr},
                                  {"update", nullptr}})
                                .dump());

    std::filesystem::create_directories(dir / "install/releases/1.2.0");
    std::filesystem::create_directories(dir / "install/releases/1.1.0");
    // The link target is relative, so it resolves from the install folder that holds the link.
    std::filesystem::create_directory_symlink("releases/1.2.0", dir / "install/current");
    // The space and the newline around the version must be trimmed, or the name would not match
    // the folder 1.1.0.
    velmora::testing::write_file(dir / "install/previous", " 1.1.0\n");
    auto managed = ServerState::create(dir.path(), update::ReleaseLayout{dir / "install"}, options);
    // Taken after the clock has already moved 2.5 seconds, so the engine's uptime below is 61
    // seconds, counted from here and not from the clock's start.
    const auto engine_start = clock.now();
    managed->update_status([&](StatusRecord& s) {
        s.phase = Phase::running;
        s.engine_pid = 77;
        s.engine_started = engine_start;
        s.crashes = 3;
        s.last_crash = "exit code 1";
        s.sample = json{{"pid", 77}, {"game", {{"tps", 20}}}};
    });
    // Sets only the busy text. The other update fields keep their starting values, which is why
    // finished is 0, ok is false and last is null in the dump below.
    managed->change_update_status(
        [](UpdateStatus& u) { u.busy = "Looking for the newest release"; });
    clock.advance(std::chrono::seconds(61));
    const auto busy = status_json(*managed);
    EXPECT_EQ(busy["engine_pid"], 77);
    EXPECT_EQ(busy["engine_uptime_seconds"], 61);
    EXPECT_EQ(busy["crashes"], 3);
    EXPECT_EQ(busy["last_crash"], "exit code 1");
    EXPECT_EQ(busy["sample"]["game"]["tps"], 20);
    // The installed version comes from where the `current` link points, the previous one from the
    // text file.
    EXPECT_EQ(busy["update"].dump(),
              R"({"available":null,"busy":"Looking for the newest release","finished":0,)"
              R"("installed":"1.2.0","last":null,"ok":false,"previous":"1.1.0"})");

    // A previous release whose folder is gone is nothing to go back to.
    std::filesystem::remove(dir / "install/releases/1.1.0");
    // The same state object gives a new answer, so the release folders are looked up on each
    // report and not remembered from creation.
    EXPECT_TRUE(status_json(*managed)["update"]["previous"].is_null());
    // A `current` whose release folder is gone names no installed release.
    std::filesystem::remove(dir / "install/releases/1.2.0");
    // The link itself is still there and still names 1.2.0; it is the missing target that makes
    // the field null.
    EXPECT_TRUE(status_json(*managed)["update"]["installed"].is_null());
}

}  // namespace
}  // namespace velmora::server::api
