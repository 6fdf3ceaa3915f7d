// A streaming reader of the first member of a gzip file (RFC 1952) over zlib's raw inflate.
// Bytes are pushed in as they come, so one reader serves both a whole file and a file that is
// still being written (fed again as it grows). The header is parsed here, not by zlib, so the
// failure classes stay apart: a bad header, a header field over 65535 bytes, corrupt deflate
// data, a CRC or size mismatch, and the input ending early, which is its own kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <zlib.h>

namespace velmora::capture {

enum class GzipFailureKind {
    invalid,       // the bytes can never become a valid member
    early_end,     // "unexpected end of file": the member is cut short, more may come
    sink_refused,  // the sink asked to stop (a size limit of the caller)
};

struct GzipFailure {
    GzipFailureKind kind;
    std::string text;
};

class GzipMember {
  public:
    // Receives each piece of decompressed data; returning false stops the reader.
    using Sink = bool (*)(void* context, const std::uint8_t* data, std::size_t size);

    GzipMember();
    ~GzipMember();
    GzipMember(const GzipMember&) = delete;
    GzipMember& operator=(const GzipMember&) = delete;

    // Feeds the next compressed bytes. True once the member and its trailer are complete
    // (bytes after the trailer are ignored); false while more input is needed.
    [[nodiscard]] std::expected<bool, GzipFailure> feed(std::span<const std::uint8_t> input,
                                                        Sink sink, void* context);

    // The failure to report when the input ends before the member does.
    [[nodiscard]] GzipFailure early_end() const;

  private:
    enum class Phase { header, deflate, trailer, done };

    std::expected<bool, GzipFailure> feed_header(std::span<const std::uint8_t> input, Sink sink,
                                                 void* context);
    std::expected<bool, GzipFailure> feed_deflate(std::span<const std::uint8_t> input, Sink sink,
                                                  void* context);
    std::expected<bool, GzipFailure> feed_trailer(std::span<const std::uint8_t> input);

    Phase phase_ = Phase::header;
    std::string header_;   // header bytes gathered until the header is whole
    std::string trailer_;  // trailer bytes gathered until all 8 are there
    z_stream stream_{};
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;  // decompressed bytes modulo 2^32, as the trailer holds them
    std::uint8_t out_[64 * 1024];
};

}  // namespace velmora::capture
