// The log's tail: a backward scan in blocks for where the last lines start, then a forward copy
// of what follows, block by block.
#include "log_tail.hpp"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::server::cli {

namespace fs = std::filesystem;

std::expected<void, core::Error> print_log_tail(const fs::path& path, std::uint64_t count,
                                                std::ostream& out, std::size_t block) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(core::file_error(path, ec));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(core::file_error(path, std::make_error_code(std::errc::io_error)));
    if (count == 0 || size == 0) return {};

    std::vector<char> buffer(std::max<std::size_t>(block, 1));
    const auto read_at = [&](std::uint64_t offset, std::size_t length) {
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(buffer.data(), static_cast<std::streamsize>(length));
        return in && static_cast<std::size_t>(in.gcount()) == length;
    };
    const auto failed = [&] {
        return std::unexpected(core::file_error(path, std::make_error_code(std::errc::io_error)));
    };

    // The tail starts after the count-th line feed from the end, the file's last byte not
    // counted: a final line feed ends the last line rather than starting one.
    std::uint64_t start = 0;
    std::uint64_t seen = 0;
    for (std::uint64_t pos = size - 1; pos > 0 && start == 0;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), pos));
        pos -= length;
        if (!read_at(pos, length)) return failed();
        for (std::size_t i = length; i-- > 0;) {
            if (buffer[i] == '\n' && ++seen == count) {
                start = pos + i + 1;
                break;
            }
        }
    }

    std::string text;
    bool carriage_return = false;  // held back until the next byte says whether a line ends
    char last = '\n';
    for (std::uint64_t pos = start; pos < size;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - pos));
        if (!read_at(pos, length)) return failed();
        pos += length;
        text.clear();
        for (std::size_t i = 0; i < length; ++i) {
            const char c = buffer[i];
            if (carriage_return && c != '\n') text += '\r';
            carriage_return = c == '\r';
            if (!carriage_return) text += c;
        }
        out << text;
        last = buffer[length - 1];
    }
    if (carriage_return) out << '\r';
    if (last != '\n') out << '\n';
    return {};
}

}  // namespace velmora::server::cli
