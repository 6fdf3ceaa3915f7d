// An MCP server with two stand-in tools, served through the library on standard input and
// output, for the real MCP client to spawn.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/mcp/line_loop.hpp"
#include "velmora/mcp/tool_table.hpp"
#include "velmora/platform/standard_input.hpp"

namespace {

using nlohmann::json;
using namespace velmora;

// Serves two small tools over standard input and output. main builds the table and passes
// serve_lines a read callback, a write callback and a handler that sends each request to
// tools_list or tools_call. Both tools check their own arguments and report bad ones as a result
// with the error flag set. The table must outlive the loop, as the handler holds it by reference.
std::vector<mcp::Tool> stand_in_tools() {
    return {
        {.name = "echo",
         .description = "Say a text back",
         .params = {{"text", "string", "What to say", true}},
         .read_only = true,
         .call =
             [](const json& arguments) {
                 const auto text = arguments.is_object() ? arguments.find("text") : arguments.end();
                 // The order matters: text may be dereferenced only once it is known not to be the
                 // end iterator.
                 if (!arguments.is_object() || text == arguments.end() || !text->is_string())
                     return mcp::ToolResult{{{"error", "echo needs text"}}, true};
                 return mcp::ToolResult{{{"text", *text}}, false};
             }},
        {.name = "add",
         .description = "Add two integers",
         .params = {{"a", "integer", "The first", true}, {"b", "integer", "The second", true}},
         .destructive = true,
         .call =
             [](const json& arguments) {
                 // value() throws on anything but an object, so that is tested first. A missing
                 // key gives null, which is refused like a fraction or a text.
                 if (!arguments.is_object() || !arguments.value("a", json()).is_number_integer() ||
                     !arguments.value("b", json()).is_number_integer())
                     return mcp::ToolResult{{{"error", "add needs a and b"}}, true};
                 // Indexing a const json needs the key to be there, which the checks above have
                 // made sure of.
                 return mcp::ToolResult{{{"sum", arguments["a"].get<std::int64_t>() +
                                                     arguments["b"].get<std::int64_t>()}},
                                        false};
             }},
    };
}

}  // namespace

int main() {
    const std::vector<mcp::Tool> tools = stand_in_tools();
    const mcp::ServerInfo info{"velmora-mcp-test", "0.1", "Two tools to try the library with."};
    const mcp::LineIo io{
        .read = [](std::span<std::byte> buffer) { return platform::read_standard_input(buffer); },
        .write = [](std::string_view text) -> std::expected<void, std::error_code> {
            // Output to a pipe is buffered, so without the flush the client could wait for an
            // answer that is still held here.
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0)
                return std::unexpected(std::error_code(errno, std::generic_category()));
            return {};
        }};
    const auto served = mcp::serve_lines(
        io, info,
        [&](std::string_view method, const json& params) -> std::expected<json, mcp::RpcError> {
            // Anything other than tools/list is taken as a call, so the handler counts on getting
            // no further methods.
            if (method == "tools/list") return mcp::tools_list(tools);
            return mcp::tools_call(tools, params);
        });
    if (!served) {
        // Standard output carries the protocol, so the failure goes to standard error.
        std::fprintf(stderr, "velmora-mcp-test: %s\n", served.error().message.c_str());
        return 1;
    }
    return 0;
}
