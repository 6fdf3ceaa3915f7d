// The MCP server's loop and its tool calls: one control-API request per call, and the start
// tool, which runs this program's own `start` and reports what it printed.
#include "mcp_command.hpp"

#include <array>
#include <cstddef>
#include <thread>
#include <vector>

#include "api_client.hpp"
#include "mcp_tools.hpp"
#include "velmora/core/build_tag.hpp"
#include "velmora/core/try.hpp"
#include "velmora/mcp/line_loop.hpp"
#include "velmora/mcp/tool_table.hpp"
#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/joinable_thread.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/standard_input.hpp"
#include "velmora/platform/standard_output.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;

mcp::ToolResult failed(std::string text) {
    return {json{{"error", std::move(text)}}, true};
}

std::string read_all(platform::PipeReader& pipe) {
    std::string text;
    std::array<std::byte, 16384> buffer{};
    for (;;) {
        const auto got = pipe.read_some(buffer);
        if (!got || *got == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

// The start command waits until the game is up, so there is no time limit here. The
// background server it leaves running gets streams of its own, so both pipes end with it.
mcp::ToolResult start_tool(const std::filesystem::path& dir) {
    auto program = platform::executable_path();
    if (!program) return failed(core::system_error_text(program.error()));
    platform::ProcessLaunch launch;
    launch.program = *program;
    launch.args = {"--dir", dir.string(), "start"};
    launch.stdin_mode = platform::StreamMode::null;
    auto child = platform::Child::spawn(launch);
    if (!child) return failed(core::system_error_text(child.error()));
    std::string errors;
    auto error_reader = platform::start_joinable_thread(
        "mcp-start-stderr", [&errors, &child] { errors = read_all(child->stderr_pipe); });
    const std::string output = read_all(child->stdout_pipe);
    if (error_reader) {
        error_reader->join();
    } else {
        // Without a thread, one after the other: start's error output is a line or two, which
        // the pipe holds until it is read.
        errors = read_all(child->stderr_pipe);
    }
    const auto status = child->wait();
    if (!status) return failed(core::system_error_text(status.error()));
    // Bytes that are not UTF-8 become U+FFFD when the result is written.
    return {json{{"output", output + errors}}, !status->success()};
}

mcp::ToolResult api_tool(const std::filesystem::path& dir, std::string_view name,
                         const json& arguments) {
    auto request = mcp_tool_request(name, arguments);
    if (!request) return failed(std::move(request.error()));
    auto client = ApiClient::open(dir);
    if (!client) return failed(std::move(client.error().message));
    if (!*client) return failed(no_server_error(dir).message + " (the start tool starts it)");
    // A silent server can't hold the agent longer than the reply time-out.
    auto reply =
        (*client)->request(request->method, request->path, request->body, api_reply_timeout);
    if (!reply) return failed(std::move(reply.error().message));
    return {std::move(*reply), false};
}

std::vector<mcp::Tool> tool_table(const std::filesystem::path& dir) {
    std::vector<mcp::Tool> table;
    for (const McpToolSpec& row : mcp_tool_table()) {
        mcp::Tool tool;
        tool.name = row.name;
        tool.description = row.description;
        tool.destructive = row.destructive;
        tool.read_only = row.read_only;
        for (const McpParamSpec& param : row.params)
            tool.params.push_back({std::string(param.name), std::string(param.type),
                                   std::string(param.description), param.required});
        if (row.name == "start") {
            tool.call = [&dir](const json&) { return start_tool(dir); };
        } else {
            tool.call = [&dir, name = row.name](const json& arguments) {
                return api_tool(dir, name, arguments);
            };
        }
        table.push_back(std::move(tool));
    }
    return table;
}

}  // namespace

mcp::ServerInfo mcp_server_info() {
    return {"velmora-server", std::string(core::build_tag),
            "Run and moderate a Velmora (Minecraft Java Edition 26.3) server. Start with status "
            "and players. Moderation tools (kick, ban, pardon, ban_ip, op, whitelist...) run "
            "vanilla's console commands and answer `changed` and the console's lines; events and "
            "logs read what happened since a number they return. Destructive tools that can't be "
            "undone need confirm: true."};
}

std::expected<json, mcp::RpcError> mcp_tools_method(const std::filesystem::path& dir,
                                                    std::string_view method, const json& params) {
    const std::vector<mcp::Tool> table = tool_table(dir);
    if (method == "tools/list") return mcp::tools_list(table);
    return mcp::tools_call(table, params);
}

std::expected<int, core::Error> mcp_command(const std::filesystem::path& dir,
                                            std::span<const std::string>) {
    const mcp::ServerInfo info = mcp_server_info();
    const mcp::LineIo io{.read = platform::read_standard_input,
                         .write = platform::write_standard_output};
    VELMORA_TRY(mcp::serve_lines(io, info, [&dir](std::string_view method, const json& params) {
        return mcp_tools_method(dir, method, params);
    }));
    return 0;
}

}  // namespace velmora::server::cli
