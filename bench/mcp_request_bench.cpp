// One MCP request line through the library's rules (checked parse, validation, dispatch,
// compact answer) beside nlohmann's bare parse and dump of the same line, the floor any
// JSON-RPC server on nlohmann pays.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "velmora/mcp/json_line.hpp"
#include "velmora/mcp/request.hpp"
#include "velmora/mcp/tool_table.hpp"

namespace {

using nlohmann::json;
using namespace velmora;

// Both benchmarks take the same tools/call line, built once before their loops, so the difference
// between them is what the library's rules add. McpAnswerLine sends it through answer_line to a
// tool that echoes its arguments and then writes the answer, while NlohmannParseDump parses and
// dumps it. Both report bytes of the input line, which keeps the two rates comparable.
std::string call_line() {
    json arguments = {{"changes", json::object()}};
    // Forty short string members give the parser many small keys and values instead of one long
    // string.
    for (int i = 0; i < 40; ++i)
        arguments["changes"]["world.setting_" + std::to_string(i)] =
            "value number " + std::to_string(i);
    return json{{"jsonrpc", "2.0"},
                {"id", 7},
                {"method", "tools/call"},
                {"params", {{"name", "echo"}, {"arguments", arguments}}}}
        .dump();
}

void McpAnswerLine(benchmark::State& state) {
    const std::string line = call_line();
    const mcp::ServerInfo info{"bench", "1", ""};
    const std::vector<mcp::Tool> tools{{.name = "echo",
                                        .description = "",
                                        .params = {},
                                        .destructive = false,
                                        .read_only = true,
                                        .call = [](const json& arguments) {
                                            // Returning the arguments unchanged adds no tool work,
                                            // yet makes the answer carry the whole payload back,
                                            // so writing it is measured too.
                                            return mcp::ToolResult{arguments, false};
                                        }}};
    // Captures tools by reference, so the table has to outlive it. A name other than tools/list
    // goes to tools_call.
    const mcp::ToolMethod method = [&](std::string_view name,
                                       const json& params) -> std::expected<json, mcp::RpcError> {
        if (name == "tools/list") return mcp::tools_list(tools);
        return mcp::tools_call(tools, params);
    };
    for (auto _ : state) {
        auto answer = mcp::answer_line(line, info, method);
        // The line carries id 7, so it is a request and not a notification, and there is an answer
        // to dereference.
        benchmark::DoNotOptimize(mcp::write_json(*answer));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(McpAnswerLine);

// The same line parsed and written back by nlohmann alone.
void NlohmannParseDump(benchmark::State& state) {
    const std::string line = call_line();
    for (auto _ : state) {
        const json value = json::parse(line);
        benchmark::DoNotOptimize(value.dump());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(NlohmannParseDump);

}  // namespace
