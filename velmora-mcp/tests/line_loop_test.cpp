// The line loop over a scripted byte source: how lines are cut, what ends the loop, and
// what a line past the length limit costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/mcp/line_loop.hpp"

namespace velmora::mcp {
namespace {

using nlohmann::json;

// Runs serve_lines against scripted input and records what it writes. Each test gives serve a list
// of chunks; the read callback hands them out in order, the write callback stores each answer, and
// the handler returns an empty object. The Served that comes back shows the answers, the chunks
// not used up and how the loop ended.
const ServerInfo info{"srv", "1", ""};

const char* const ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Keys come out sorted because json keeps its objects in a std::map, so answers can be compared as
// whole text.
const char* const pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

struct Served {
    std::vector<std::string> writes;
    // Counts chunks not fully consumed, which shows whether the loop stopped before the end of its
    // input.
    std::size_t reads_left = 0;
    std::expected<void, core::Error> outcome;
};

// Feeds `chunks` one read each, then the end of input (or a read failure).
Served serve(std::vector<std::string> chunks, bool fail_read_at_end = false,
             std::size_t fail_write_at = SIZE_MAX) {
    Served run;
    std::size_t next = 0;
    LineIo io{
        .read = [&](std::span<std::byte> buffer) -> std::expected<std::size_t, std::error_code> {
            if (next == chunks.size()) {
                if (fail_read_at_end)
                    return std::unexpected(std::make_error_code(std::errc::io_error));
                return 0;
            }
            std::string& chunk = chunks[next];
            // The loop's buffer may be smaller than the chunk; the rest then stays in front for
            // the next read, and next moves on only once the chunk is empty.
            const std::size_t n = std::min(chunk.size(), buffer.size());
            std::memcpy(buffer.data(), chunk.data(), n);
            chunk.erase(0, n);
            if (chunk.empty()) ++next;
            return n;
        },
        .write = [&](std::string_view text) -> std::expected<void, std::error_code> {
            // Counts the writes already made: 1 lets the first answer through and fails the
            // second, and the default SIZE_MAX is out of reach.
            if (run.writes.size() == fail_write_at)
                return std::unexpected(std::make_error_code(std::errc::broken_pipe));
            run.writes.emplace_back(text);
            return {};
        }};
    run.outcome =
        serve_lines(io, info, [](std::string_view, const json&) -> std::expected<json, RpcError> {
            return json::object();
        });
    run.reads_left = chunks.size() - next;
    return run;
}

TEST(LineLoop, LinesAreCutAtLineFeedsWhereverTheReadsSplitThem) {
    // Four lines, of which the empty one and the one of spaces get no answer, so two pongs are
    // expected.
    const std::string two = std::string(ping) + "\r\n\n  \n" + ping + "\n";
    // Both halves hold at least one byte, since an empty chunk would return 0 and look like the
    // end of input.
    for (std::size_t split = 1; split < two.size(); ++split) {
        const Served run = serve({two.substr(0, split), two.substr(split)});
        ASSERT_TRUE(run.outcome);
        EXPECT_EQ(run.writes,
                  (std::vector<std::string>{std::string(pong) + "\n", std::string(pong) + "\n"}))
            << "split at " << split;
    }
    // The last line needs no line feed, and a failing read ends the loop like the end.
    EXPECT_EQ(serve({ping}, true).writes, std::vector<std::string>{std::string(pong) + "\n"});
}

TEST(LineLoop, AFaultyLineIsAnsweredAndTheNextIsRead) {
    const Served run = serve({std::string("{\n") + ping + "\n"});
    ASSERT_EQ(run.writes.size(), 2u);
    EXPECT_NE(run.writes[0].find("-32700"), std::string::npos);
    EXPECT_EQ(run.writes[1], std::string(pong) + "\n");
}

TEST(LineLoop, TextThatIsNotUtf8EndsTheLoopUnanswered) {
    const Served run =
        serve({std::string(ping) + "\n" + "{\"a\":\"\xff\"}\n" + ping + "\n", "more\n"});
    EXPECT_TRUE(run.outcome);
    EXPECT_EQ(run.writes, std::vector<std::string>{std::string(pong) + "\n"});
    // The second chunk is untouched, so the loop ended at the bad line and did not just skip it.
    EXPECT_EQ(run.reads_left, 1u);
}

TEST(LineLoop, ALineOverTheLimitIsDroppedNotHeld) {
    // One byte over the limit, cut into pieces of 1 MiB: eight full ones and a last one of a
    // single byte.
    const std::string big(max_line_bytes + 1, ' ');
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < big.size(); at += 1 << 20)
        chunks.push_back(big.substr(at, 1 << 20));
    chunks.push_back(std::string("\n") + ping + "\n");
    const Served run = serve(chunks);
    ASSERT_EQ(run.writes.size(), 2u);
    EXPECT_EQ(
        run.writes[0],
        R"({"error":{"code":-32700,"message":"message longer than 8388608 bytes at line 1 column 8388609"},"id":null,"jsonrpc":"2.0"})"
        "\n");
    EXPECT_EQ(run.writes[1], std::string(pong) + "\n");
    // A line of exactly the limit is still read.
    const Served at_limit = serve({std::string(max_line_bytes, ' ') + "\n"});
    // Spaces alone get no answer, while a line that is too long gets an error, so no writes means
    // the length was accepted.
    EXPECT_TRUE(at_limit.writes.empty());
}

TEST(LineLoop, AnAnswerThatCannotBeWrittenStopsTheLoopWithTheSystemsText) {
    const Served run = serve({std::string(ping) + "\n" + ping + "\n", "more\n"}, false, 1);
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error().code, std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(run.outcome.error().message, core::system_error_text(run.outcome.error().code));
    EXPECT_EQ(run.reads_left, 1u);
}

}  // namespace
}  // namespace velmora::mcp
