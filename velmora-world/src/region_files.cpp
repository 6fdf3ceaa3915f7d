// File steps of region files over the C library's streams.
#include "region_files.hpp"

#include <cerrno>

namespace velmora::world::region_files {
namespace {
std::error_code last_errno() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}
}  // namespace

std::expected<region::FileHandle, std::error_code> create_new(const std::filesystem::path& path) {
    errno = 0;
    region::FileHandle file(std::fopen(path.string().c_str(), "w+bx"), std::fclose);
    if (!file) return std::unexpected(last_errno());
    return file;
}

bool seek(std::FILE* file, std::uint64_t offset) {
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

std::expected<void, std::error_code> write_at(std::FILE* file, std::uint64_t offset,
                                              std::span<const std::uint8_t> bytes) {
    errno = 0;
    if (!seek(file, offset)) return std::unexpected(last_errno());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::unexpected(last_errno());
    return {};
}

std::expected<void, std::error_code> set_length(std::FILE* file, std::uint64_t length) {
    errno = 0;
    if (std::fflush(file) != 0) return std::unexpected(last_errno());
    // Growing only: the writer never shrinks its file, it completes the last sector.
    if (std::fseek(file, 0, SEEK_END) != 0) return std::unexpected(last_errno());
    const long end = std::ftell(file);
    if (end < 0) return std::unexpected(last_errno());
    if (static_cast<std::uint64_t>(end) < length) {
        if (!seek(file, length - 1) || std::fputc(0, file) == EOF)
            return std::unexpected(last_errno());
    }
    return {};
}

std::expected<void, std::error_code> sync(std::FILE* file) {
    errno = 0;
    if (std::fflush(file) != 0) return std::unexpected(last_errno());
    return {};
}

std::expected<void, std::error_code> link(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace velmora::world::region_files
