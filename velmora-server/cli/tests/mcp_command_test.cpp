// `velmora-server mcp` as a process: standard output carries answers and nothing else, the
// end of input ends it with 0, and an agent that stopped reading ends it with 1.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "velmora/platform/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

// The temporary folder is fresh and no server runs in it, which the refusal text in the first test
// depends on.
std::expected<platform::Child, std::error_code> start_mcp(const testing::TempDir& dir) {
    platform::ProcessLaunch launch;
    launch.program = VELMORA_SERVER_PROGRAM;
    launch.args = {"--dir", dir.path().string(), "mcp"};
    return platform::Child::spawn(launch);
}

// Blocks until the other side closes the pipe. A read error ends the loop just like the end of
// input, so a failed read shows up only as text that is too short.
std::string read_to_end(platform::PipeReader& pipe) {
    std::string text;
    std::array<std::byte, 4096> buffer{};
    for (;;) {
        const auto got = pipe.read_some(buffer);
        if (!got || *got == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

TEST(McpCommand, answers_each_request_line_and_ends_with_its_input) {
    testing::TempDir dir;
    auto child = start_mcp(dir);
    ASSERT_TRUE(child) << child.error().message();
    // A notification and a blank line get no answer; a tool refusal needs no server.
    ASSERT_TRUE(child->stdin_pipe.write_all(
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "   \n"
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
        "{\"jsonrpc\":\"2.0\",\"id\":\"b\",\"method\":\"tools/call\","
        "\"params\":{\"name\":\"logs\",\"arguments\":{\"since\":-5}}}\n"));
    // Closing the input is what makes the process finish. Without it, the read below would wait
    // forever for the end of standard output.
    child->stdin_pipe.close();
    // Standard output is drained before standard error, which works as long as the error text fits
    // in its pipe's buffer.
    const std::string out = read_to_end(child->stdout_pipe);
    const std::string err = read_to_end(child->stderr_pipe);
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << err;
    EXPECT_EQ(err, "");
    // The tool's answer is JSON text inside a JSON string, hence the double escaping. The refusal
    // is an ordinary result marked isError, not a JSON-RPC error, and the \r before the ping's
    // line feed does no harm.
    EXPECT_EQ(out,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"id\":\"b\",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{\\n  "
              "\\\"error\\\": \\\"no server is running in " +
                  dir.path().string() +
                  " (the start tool starts it)\\\"\\n}\",\"type\":\"text\"}],\"isError\":true}}\n");
}

TEST(McpCommand, an_agent_that_stopped_reading_ends_it_with_a_failure) {
    testing::TempDir dir;
    auto child = start_mcp(dir);
    ASSERT_TRUE(child) << child.error().message();
    // The reading end is closed before the request is sent, so the answer surely meets a broken
    // pipe and can't slip into the buffer first.
    child->stdout_pipe.close();
    ASSERT_TRUE(
        child->stdin_pipe.write_all("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"));
    child->stdin_pipe.close();
    const std::string err = read_to_end(child->stderr_pipe);
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    // The process must outlive SIGPIPE to print this message and choose its exit code; the
    // signal's default action would end it silently.
    EXPECT_EQ(err, "velmora-server: Broken pipe\n");
}

}  // namespace
}  // namespace velmora::server::cli
