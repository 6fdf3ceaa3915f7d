// The capture summary: golden lines for a capture encoded by protoc and gzipped by python3,
// and a table of captures built here for each rule (rounding, sides, missing parts, the
// order of the phases).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "capture_peers.hpp"
#include "velmora/capture/summary.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::capture {
namespace {

using Lines = std::vector<std::string>;

// Covers the whole path from a gzip file on disk to the printed lines, while the rule table below
// calls the formatting directly on captures built in memory.
TEST(CaptureSummary, summarises_a_capture_file) {
    VELMORA_REQUIRE_PEER("protoc");
    VELMORA_REQUIRE_PEER("python3");
    std::ifstream in(test::data_dir / "summary_example.txtpb");
    std::stringstream text;
    text << in.rdbuf();
    testing::TempDir dir;
    testing::write_file(dir / "payload", test::protoc_encode("Capture", text.str()));
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    test::python(
        "import gzip, sys; open(sys.argv[2], 'wb').write(gzip.compress(open(sys.argv[1], "
        "'rb').read()))",
        {(dir / "payload").string(), path.string()});
    const auto lines = summarize_capture(path);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines,
              (Lines{
                  "dedicated server, 60.0 s, 1200 ticks",
                  "health  TPS 20.0/20 \u00b7 MSPT mean 12.3 max 48.1 ms",
                  "        CPU 1.4 cores \u00b7 RSS 2048 MB \u00b7 3 players \u00b7 1500 chunks "
                  "\u00b7 2400 entities",
                  "phases  ms/tick: A 5.12 \u00b7 B 3.40 \u00b7 ? 0.80",
              }));
}

TEST(CaptureSummary, passes_read_errors_on_unchanged) {
    testing::TempDir dir;
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    // The text is longer than the ten-byte gzip header, so it is refused as not gzip and not
    // merely as too short.
    testing::write_file(path, "definitely not gzip");
    const auto lines = summarize_capture(path);
    ASSERT_FALSE(lines);
    // Comparing with read_capture's own message, not a fixed text, checks that the summary adds
    // nothing to it and stays right if the wording changes.
    EXPECT_EQ(lines.error().message, read_capture(path).error().message);
}

// The optional arguments keep a missing value apart from a zero: a missing one drops its part of
// the health line, or for the maximum falls back to the mean.
HealthSample sample(std::uint32_t side, std::optional<float> tps, std::optional<float> mspt_avg,
                    std::optional<float> mspt_max = {}) {
    HealthSample s;
    s.side = side;
    s.tps = tps;
    s.mspt_avg = mspt_avg;
    s.mspt_max = mspt_max;
    return s;
}

// Builds a summary of the kind that the tick count and phases are taken from, side 2 and unit 1.
// The spans get no parent, which makes them roots; a test that needs children adds them
// afterwards.
SpanSummary ticks(std::uint64_t count, std::vector<std::pair<std::uint32_t, double>> roots) {
    SpanSummary summary;
    summary.side = 2;
    summary.unit = 1;
    summary.count = count;
    for (const auto& [name, wall_ms] : roots)
        summary.spans.push_back({.name = name, .wall_ms = wall_ms});
    return summary;
}

Start start(std::uint32_t side, std::uint32_t kind) {
    Start s;
    s.side = side;
    s.kind = kind;
    return s;
}

Stop stop(std::uint32_t side, double t) {
    Stop s;
    s.side = side;
    s.t = t;
    return s;
}

StringEntry name(std::uint32_t side, std::uint32_t id, std::string text) {
    return {side, id, std::move(text)};
}

struct Case {
    std::string name;
    Capture capture;
    Lines lines;
};

TEST(CaptureSummary, follows_its_rules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string dot = " \u00b7 ";
    std::vector<Case> cases;
    cases.push_back({"empty", {}, {"dedicated server"}});
    {
        Capture c;
        // Kind 1 gives "dedicated" and kind 2 "integrated", but only the first start with side 2
        // is looked at. With no such start the answer is "dedicated", as the empty capture and the
        // client-only case show.
        c.start = {start(2, 1), start(2, 2)};
        cases.push_back({"first server start decides", c, {"dedicated server"}});
        c.start = {start(1, 2)};
        cases.push_back({"client start is not the server's", c, {"dedicated server"}});
        c.start = {start(1, 1), start(2, 2)};
        cases.push_back({"integrated", c, {"integrated server"}});
    }
    // Ties go to the even digit, so 0.25 gives 0.2 and 0.75 gives 0.8. 0.35 is no tie, since its
    // stored value is slightly below 0.35, and -0.04 keeps its sign when rounded to zero.
    for (const auto& [t, text] : std::vector<std::pair<double, std::string>>{{60, "60.0"},
                                                                             {0.25, "0.2"},
                                                                             {0.75, "0.8"},
                                                                             {0.35, "0.3"},
                                                                             {-0.04, "-0.0"},
                                                                             {nan, "NaN"},
                                                                             {-INFINITY, "-inf"}}) {
        Capture c;
        // The stop of side 1 comes first and a second stop of side 2 comes last, so the text is
        // right only if the first stop of side 2 is used.
        c.stop = {stop(1, 5), stop(2, t), stop(2, 7)};
        cases.push_back({"stop at " + text, c, {"dedicated server, " + text + " s"}});
    }
    {
        Capture c;
        // Both summaries count zero ticks, so time per tick has no meaning. The tick count is
        // still printed, but the phases line is left out.
        c.spans = {ticks(0, {{1, 10}})};
        c.spans.front().unit = 2;
        c.spans.push_back(ticks(0, {{1, 10}}));
        cases.push_back({"no ticks, no phases", c, {"dedicated server, 0 ticks"}});
    }
    {
        Capture c;
        // The mean TPS is (19.9 + 19.98) / 2 = 19.94, printed as 19.9. The only MSPT value belongs
        // to side 1, so the MSPT part is dropped, and 2.5 MB rounds to the even 2.
        c.health = {sample(2, 19.9f, {}), sample(2, 19.98f, {}), sample(1, 5, 5)};
        c.health[1].rss_mb = 2.5f;
        cases.push_back({"TPS alone",
                         c,
                         {"dedicated server", "health  TPS 19.9/20",
                          "        CPU 0.0 cores" + dot + "RSS 2 MB" + dot + "0 players" + dot +
                              "0 chunks" + dot + "0 entities"}});
    }
    {
        Capture c;
        // With neither value present the whole "health" line disappears, but the line of CPU and
        // counts stays.
        c.health = {sample(2, {}, {})};
        c.health[0].cpu_process_cores = 3.25f;
        c.health[0].rss_mb = 3.5f;
        cases.push_back(
            {"neither TPS nor MSPT",
             c,
             {"dedicated server", "        CPU 3.2 cores" + dot + "RSS 4 MB" + dot + "0 players" +
                                      dot + "0 chunks" + dot + "0 entities"}});
    }
    // The printed maximum is never below the mean: a missing maximum, 8 and NaN all give way to
    // 10.0. As a float, 10.05 is stored slightly above that value, so it rounds up to 10.1.
    for (const auto& [max, text] : std::vector<std::pair<std::optional<float>, std::string>>{
             {std::nullopt, "10.0"}, {8.f, "10.0"}, {std::nanf(""), "10.0"}, {10.05f, "10.1"}}) {
        Capture c;
        c.health = {sample(2, {}, 10, max), sample(1, {}, 1, 99)};
        cases.push_back({"MSPT max " + text,
                         c,
                         {"dedicated server", "health  MSPT mean 10.0 max " + text + " ms",
                          "        CPU 0.0 cores" + dot + "RSS 0 MB" + dot + "0 players" + dot +
                              "0 chunks" + dot + "0 entities"}});
    }
    {
        Capture c;
        // Means run over both samples of side 2, giving (1 + 2) / 2 = 1.5 cores, while memory and
        // the counts come from the later one. The client sample stands last in the list, so taking
        // simply the last entry would print 9000 MB and 40 players.
        c.health = {sample(2, 20, 1), sample(2, 20, 1), sample(1, 60, 1)};
        c.health[0].cpu_process_cores = 1;
        c.health[1].cpu_process_cores = 2;
        c.health[1].players = 4;
        c.health[1].chunks = 5;
        c.health[1].entities = 6;
        c.health[1].rss_mb = 700;
        c.health[2].players = 40;
        c.health[2].rss_mb = 9000;
        cases.push_back(
            {"last server sample",
             c,
             {"dedicated server", "health  TPS 20.0/20" + dot + "MSPT mean 1.0 max 1.0 ms",
              "        CPU 1.5 cores" + dot + "RSS 700 MB" + dot + "4 players" + dot + "5 chunks" +
                  dot + "6 entities"}});
    }
    {
        Capture c;
        // Seven phases tie at 5 / 10 = 0.50 ms, and only the first five are printed, in file
        // order. Id 3 has a name on side 1 only, so it shows as "?", and id 1 is defined twice,
        // where the later text "A" wins.
        c.spans = {ticks(10, {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}})};
        c.strings = {name(2, 1, "a"), name(2, 2, "b"), name(1, 3, "client"),
                     name(2, 4, "d"), name(2, 5, "e"), name(2, 1, "A")};
        cases.push_back(
            {"equal times keep file order",
             c,
             {"dedicated server, 10 ticks", "phases  ms/tick: A 0.50" + dot + "b 0.50" + dot +
                                                "? 0.50" + dot + "d 0.50" + dot + "e 0.50"}});
    }
    {
        Capture c;
        // NaN compares false with everything, so sorting needs a total order: positive NaN comes
        // first, then falling numbers, with -inf and negative NaN at the end, cut off by the limit
        // of five. A span with parent 0 counts as a root, so "tiny" is listed, while "child" is
        // skipped despite its infinite time.
        c.spans = {ticks(4, {{1, 1}, {2, -nan}, {3, 1e9}, {4, nan}, {5, -INFINITY}, {6, 2}})};
        c.spans[0].spans.push_back({.name = 7, .parent = 1, .wall_ms = INFINITY});
        c.spans[0].spans.push_back({.name = 8, .parent = 0, .wall_ms = 0.02});
        c.strings = {name(2, 1, "one"), name(2, 3, "big"),   name(2, 4, "nan"),
                     name(2, 6, "two"), name(2, 7, "child"), name(2, 8, "tiny")};
        cases.push_back({"total order, roots only",
                         c,
                         {"dedicated server, 4 ticks", "phases  ms/tick: nan NaN" + dot +
                                                           "big 250000000.00" + dot + "two 0.50" +
                                                           dot + "one 0.25" + dot + "tiny 0.01"}});
    }
    {
        Capture c;
        // The only span has a parent, so there is nothing to list, yet the three ticks are still
        // reported.
        c.spans = {ticks(3, {})};
        c.spans[0].spans.push_back({.name = 1, .parent = 2, .wall_ms = 3});
        cases.push_back({"no root spans", c, {"dedicated server, 3 ticks"}});
    }
    for (const auto& c : cases) EXPECT_EQ(summary_lines(c.capture), c.lines) << c.name;
}

TEST(CaptureSummary, rounds_from_the_exact_value_to_even) {
    // The exact binary value decides, not the decimal text in the source. 1.005 is stored slightly
    // below and gives 1.00, while 5.125 is stored exactly, is a true tie and goes to the even
    // 5.12. Large values are written out in full, without an exponent.
    const std::vector<std::tuple<double, int, std::string>> cases{
        {0.25, 1, "0.2"},   {0.35, 1, "0.3"},     {2.5, 0, "2"},
        {3.5, 0, "4"},      {0.125, 2, "0.12"},   {0.375, 2, "0.38"},
        {1.005, 2, "1.00"}, {5.125, 2, "5.12"},   {1e21, 1, "1000000000000000000000.0"},
        {-0.0, 1, "-0.0"},  {INFINITY, 2, "inf"},
    };
    for (const auto& [value, decimals, text] : cases)
        EXPECT_EQ(fixed_decimal(value, decimals), text) << value;
}

}  // namespace
}  // namespace velmora::capture
