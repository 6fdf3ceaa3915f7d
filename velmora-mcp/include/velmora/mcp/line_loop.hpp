// The MCP servers' loop: messages arrive one a line from a byte source (standard input) and
// each answer leaves as one compact JSON line, flushed, in the order of the requests.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

#include "velmora/core/error.hpp"
#include "velmora/mcp/protocol.hpp"
#include "velmora/mcp/request.hpp"

namespace velmora::mcp {

// A longer line is not held: its bytes are dropped up to its end and it is answered with a
// parse error, so a peer can't make the server hold more than this.
inline constexpr std::size_t max_line_bytes = 8u << 20;

struct LineIo {
    // Reads what is there, up to the buffer's size, waiting for a byte; 0 at the end.
    std::function<std::expected<std::size_t, std::error_code>(std::span<std::byte>)> read;
    // Writes every byte and flushes them.
    std::function<std::expected<void, std::error_code>(std::string_view)> write;
};

// Serves lines until the input ends, fails, or holds a line that is not UTF-8 (all three end
// the loop quietly); fails only when an answer can't be written.
[[nodiscard]] std::expected<void, core::Error> serve_lines(const LineIo& io, const ServerInfo& info,
                                                           const ToolMethod& tools);

}  // namespace velmora::mcp
