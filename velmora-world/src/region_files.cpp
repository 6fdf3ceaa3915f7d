// File steps of region files.
#include "region_files.hpp"
#include "velmora/platform/system_conventions.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace velmora::world::region_files {
namespace {
// Stream operations need not set errno, so a failure can leave it at zero. EIO fills in then,
// because an error_code holding zero reads as success.
std::error_code last_errno() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}
}  // namespace

std::expected<void, std::error_code> append(platform::DurableSteps& steps, platform::File& file,
                                            std::span<const std::uint8_t> bytes) {
    return steps.write(file, std::as_bytes(bytes));
}

std::expected<void, std::error_code> overwrite_start(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
    errno = 0;
    // Opening for both in and out keeps the existing contents and fails when the file is absent;
    // out alone would truncate everything behind the header.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!out) return std::unexpected(last_errno());
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed write into the stream state while it can still be returned.
    out.flush();
    if (!out) return std::unexpected(last_errno());
    return {};
}

bool seek(std::FILE* file, std::uint64_t offset) {
    // Records lie up to 64 GiB into a file, beyond what a 32-bit long reaches.
    return platform::seek_file(file, offset);
}

}  // namespace velmora::world::region_files
