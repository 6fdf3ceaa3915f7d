// A ZIP archive writer onto a file we created ourselves, so the archive can be written to an
// exclusive owner-only part file, forced to disk and published by us. Entries are deflated
// elsewhere (in parallel) and handed over whole, or streamed here with a data descriptor when
// they are too large to hold. Every entry is dated 1980-01-01 00:00 and carries no mode.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/platform/durable_steps.hpp"

namespace velmora::server::backups {

// One entry's deflated bytes with what the headers need.
struct DeflatedEntry {
    std::string name;
    bool zip64 = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> data;
};

// A raw deflate stream at level 6 (zlib's default, as zip -6 writes it) with its CRC-32.
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the compressed form of `bytes` to `out`; `last` ends the stream.
    void feed(std::span<const std::uint8_t> bytes, bool last, std::vector<std::uint8_t>& out);
    [[nodiscard]] std::uint32_t crc() const { return crc_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }

  private:
    void* stream_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

class ZipWriter {
  public:
    // Writes through an 8 KiB buffer into `file` with `steps`; both outlive the writer.
    ZipWriter(platform::DurableSteps& steps, platform::File& file) : steps_(steps), file_(file) {}

    [[nodiscard]] std::expected<void, std::error_code> add(const DeflatedEntry& entry);

    // Streams one entry: `read` fills the buffer and returns how many bytes it gave (0 at the
    // end) or the text of a failure, which ends the call.
    using Reader = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;
    [[nodiscard]] std::expected<void, std::string> add_streamed(const std::string& name, bool zip64,
                                                                const Reader& read);

    // The central directory and its end records; then the buffer is flushed.
    [[nodiscard]] std::expected<void, std::error_code> finish();

  private:
    struct Central {
        std::string name;
        bool zip64;
        bool descriptor;
        std::uint32_t crc;
        std::uint64_t size;
        std::uint64_t compressed;
        std::uint64_t offset;
    };

    [[nodiscard]] std::expected<void, std::error_code> put(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, std::error_code> flush();
    [[nodiscard]] std::expected<void, std::error_code> local_header(const Central& entry);

    platform::DurableSteps& steps_;
    platform::File& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t offset_ = 0;
    std::vector<Central> entries_;
};

}  // namespace velmora::server::backups
