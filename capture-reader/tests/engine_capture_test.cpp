// A capture written by the test engine (zlib's own gzip framing, the engine's own protobuf
// writer) in a server folder's reports/: found by its name, complete, and summarised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "velmora/capture/summary.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::capture {
namespace {

TEST(EngineCapture, summarises_the_capture_the_engine_wrote) {
    testing::TempDir server_folder;
    // The null name has to come out as "?", and its 960 ms stands before B's 4080 ms, so the
    // phases only appear in the right order if the summary sorts them by time.
    testing::write_file(server_folder / "scenario.json", R"({
        "capture": {
            "name": "profile-20251107-143844Z.vmperf",
            "kind": 1, "stop_t": 60, "ticks": 1200,
            "phases": [{"name": "A", "wall_ms": 6144}, {"name": null, "wall_ms": 960},
                       {"name": "B", "wall_ms": 4080}],
            "samples": [
                {"tps": 19.9, "mspt_avg": 12.3, "mspt_max": 30, "cpu_process_cores": 1.2,
                 "rss_mb": 1900, "players": 2, "chunks": 1400, "entities": 2300},
                {"tps": 20.1, "mspt_avg": 12.3, "mspt_max": 48.1, "cpu_process_cores": 1.6,
                 "rss_mb": 2048, "players": 3, "chunks": 1500, "entities": 2400}]
        }})");
    auto engine = test_engine::ChildProcess::start(
        {test_engine::test_engine_program().string()},
        {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (server_folder / "scenario.json").string()}},
         .cwd = server_folder.path()});
    ASSERT_TRUE(engine) << engine.error();
    // The capture is looked for only after this line appears; listing the folder earlier could
    // find no capture or a partly written one.
    ASSERT_TRUE(engine->read_stdout_until("Done ("));

    std::vector<std::filesystem::path> captures;
    // Filtering by name keeps other files in the folder out of the count, so exactly one match is
    // required.
    for (const auto& entry : std::filesystem::directory_iterator(server_folder / "reports"))
        if (is_capture_file_name(entry.path().filename().string()))
            captures.push_back(entry.path());
    ASSERT_EQ(captures.size(), 1u);
    const auto complete = capture_file_is_complete(captures.front());
    ASSERT_TRUE(complete) << complete.error();
    EXPECT_TRUE(*complete);

    const auto lines = summarize_capture(captures.front());
    ASSERT_TRUE(lines) << lines.error();
    // Phase times are divided by the tick count: 6144 / 1200 = 5.12, 4080 / 1200 = 3.40 and 960 /
    // 1200 = 0.80. TPS and CPU are means, (1.2 + 1.6) / 2 = 1.4, while memory, players, chunks and
    // entities come from the second sample.
    EXPECT_EQ(*lines, (std::vector<std::string>{
                          "dedicated server, 60.0 s, 1200 ticks",
                          "health  TPS 20.0/20 \u00b7 MSPT mean 12.3 max 48.1 ms",
                          "        CPU 1.4 cores \u00b7 RSS 2048 MB \u00b7 3 players \u00b7 1500 "
                          "chunks \u00b7 2400 entities",
                          "phases  ms/tick: A 5.12 \u00b7 B 3.40 \u00b7 ? 0.80",
                      }));
    // The engine keeps running until told to stop, and its exit code confirms a normal end.
    ASSERT_TRUE(engine->write_stdin("stop\n"));
    EXPECT_EQ(engine->wait(), 0);
}

}  // namespace
}  // namespace velmora::capture
