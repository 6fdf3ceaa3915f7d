// Line framing over the byte source: a line ends at "\n", a "\r" before it is dropped, and a
// last line without its end still counts.
#include "velmora/mcp/line_loop.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/mcp/json_line.hpp"

namespace velmora::mcp {

namespace {

// answered also covers lines that get no reply, such as notifications; stop ends the loop without
// an error.
enum class LineEnd { answered, stop };

}  // namespace

std::expected<void, core::Error> serve_lines(const LineIo& io, const ServerInfo& info,
                                             const ToolMethod& tools) {
    std::array<std::byte, 65536> buffer{};
    std::string line;
    bool too_long = false;

    // Works on the shared line and too_long and resets both, so the next line starts fresh. It
    // must run once for each line, after its last bytes are in.
    const auto finish_line = [&]() -> std::expected<LineEnd, core::Error> {
        std::optional<nlohmann::json> answer;
        if (too_long) {
            // The id is null because the line was dropped unread; the column is 8388609, the first
            // byte past the limit.
            answer = error_response(nullptr, parse_error,
                                    fmt::format("message longer than {} bytes at line 1 column {}",
                                                max_line_bytes, max_line_bytes + 1));
        } else {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!core::is_valid_utf8(line)) return LineEnd::stop;
            answer = answer_line(line, info, tools);
        }
        line.clear();
        too_long = false;
        if (!answer) return LineEnd::answered;
        const std::string text = write_json(*answer) + "\n";
        if (auto written = io.write(text); !written)
            return std::unexpected(
                core::Error(core::system_error_text(written.error()), written.error()));
        return LineEnd::answered;
    };

    while (true) {
        const auto got = io.read(buffer);
        if (!got || *got == 0) break;
        std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), *got);
        while (!bytes.empty()) {
            // A read can hold part of a line or several lines. Without a "\n" the whole rest is
            // kept, and the next read continues it.
            const std::size_t end = bytes.find('\n');
            const std::string_view part = bytes.substr(0, end);
            // A line of exactly max_line_bytes is still accepted, and a "\r" at its end counts
            // towards that.
            if (!too_long && line.size() + part.size() <= max_line_bytes) {
                line.append(part);
            } else {
                too_long = true;
                line.clear();
                // clear alone would keep the capacity, so this asks for the memory back.
                line.shrink_to_fit();
            }
            if (end == std::string_view::npos) break;
            bytes.remove_prefix(end + 1);
            VELMORA_TRY_ASSIGN(auto ended, finish_line());
            if (ended == LineEnd::stop) return {};
        }
    }
    // A dropped line leaves line empty, so too_long must be tested too or its error would be lost
    // at the end of the input.
    if (!line.empty() || too_long) {
        VELMORA_TRY(finish_line());
    }
    return {};
}

}  // namespace velmora::mcp
