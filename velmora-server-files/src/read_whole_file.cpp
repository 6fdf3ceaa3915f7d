/*
 * Loads a file in binary mode into a string and sorts out which errors mean that it does not
 * exist. The path is examined before opening, so a missing file or a directory is reported by its
 * own error code.
 */
#include "read_whole_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace velmora::server_files {

namespace fs = std::filesystem;

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_directory(status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Cleared so that a failed open cannot report a stale error; EIO stands in when the open sets
    // none.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        return std::unexpected(std::error_code(err != 0 ? err : EIO, std::generic_category()));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    return bytes;
}

bool is_missing_file_error(std::error_code ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace velmora::server_files
