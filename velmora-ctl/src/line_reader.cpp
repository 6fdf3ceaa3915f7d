// The buffered line reader of the control connection.
#include "velmora/ctl/line_reader.hpp"

#include <algorithm>
#include <span>

namespace velmora::ctl {

// Hands out one line per call, line feed included, from a buffer refilled by socket receives.
// Bytes after the feed stay between begin_ and end_ for the next call. A receive of zero bytes
// ends the line early, so the result can lack its feed or be empty.
std::expected<std::string, LineReader::ReadError> LineReader::read_line() {
    std::string line;
    for (;;) {
        if (begin_ < end_) {
            const auto* from = buffer_.data() + begin_;
            const auto* to = buffer_.data() + end_;
            const auto* feed = std::find(from, to, std::uint8_t{'\n'});
            const auto* stop = feed == to ? to : feed + 1;
            line.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(stop - from));
            begin_ += static_cast<std::size_t>(stop - from);
            if (feed != to) return line;
            // Without this, a peer that never sends a feed would grow the string without end.
            if (line.size() > max_line_bytes)
                return std::unexpected(ReadError{Failure::too_long, {}});
        }
        begin_ = end_ = 0;
        auto got = socket_.receive(std::span(buffer_));
        if (!got) {
            if (platform::is_interrupted(got.error())) continue;
            return std::unexpected(ReadError{Failure::system, got.error()});
        }
        if (*got == 0) return line;
        end_ = *got;
    }
}

}  // namespace velmora::ctl
