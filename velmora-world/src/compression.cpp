// Gzip, zlib and uncompressed chunk payloads, and the dispatch by compression id. The zlib
// path inflates straight into the caller's buffer first; only when that pass gives no verdict
// (an error, or more output than the limit allows) does a slow pass in 8 KiB steps place the
// limit exactly and name the failure.
#include <zlib.h>
#include <algorithm>
#include <limits>
#include <memory>

#include "lz4_stream.hpp"
#include "velmora/world/compression.hpp"
#include "velmora/world/zlib_inflater.hpp"

namespace velmora::world::compression {
namespace {

IoError limit_exceeded() {
    return IoError::invalid_data("decompression limit exceeded");
}

// The test comes before the addition, so the sum cannot wrap. With a limit of 2^64 - 1, limit + 1
// stays at that maximum; a wrapped 0 would end the gzip loop before its first byte.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Dividing the maximum by a finds the overflow before it happens; a is tested for zero first
// because of that division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

using Inflater = world::ZlibInflater;

// Both zlib passes of a thread share this one stream, so a caller resets it before use and must be
// done with it before the next reset.
Inflater& thread_inflater() {
    thread_local Inflater inflater;
    return inflater;
}

// Reads the message out of the stream, so it must run before the stream is reset. A wanted
// dictionary is tested first because zlib reports it by its return code, and the caller should get
// a plain reason for it.
IoError deflate_error(const z_stream& stream, int code) {
    if (code == Z_NEED_DICT)
        return IoError::invalid_data("deflate decompression error: requires a dictionary");
    if (stream.msg != nullptr)
        return IoError::invalid_data(std::string("deflate decompression error: ") + stream.msg);
    return IoError::invalid_data("deflate decompression error");
}

// Feeds at most `max` input bytes per call so 64-bit sizes never overflow zlib's counters.
uInt clamp_uint(std::size_t n) {
    return static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
}

// True means the stream ended within `room` bytes and `out` is cut to its end. After false, `out`
// may be longer than before and hold partial output past `start`, so the caller has to cut it
// back. Expects a freshly reset stream.
bool zlib_fast_pass(z_stream& z, std::span<const std::uint8_t> input, std::size_t start,
                    std::uint64_t room, std::vector<std::uint8_t>& out) {
    // One byte more than allowed, so that too much output shows up as a count above `room`. With
    // start 100 and room 50 the buffer may reach 151, and a stream of 51 bytes is refused because
    // 51 > 50.
    const std::uint64_t bound = saturating_add(saturating_add(start, room), 1);
    z.next_in = const_cast<Bytef*>(input.data());
    std::size_t in_left = input.size();
    std::size_t produced_end = start;
    bool first = true;
    for (;;) {
        // The first guess is eight times the input, at least 8 KiB: 1000 input bytes give 8192,
        // 4096 give 32768. Later rounds grow by what has been produced so far, which keeps the
        // number of reallocations low.
        const std::uint64_t growth = std::max<std::uint64_t>(
            8192, first ? saturating_mul(8, input.size()) : produced_end - start);
        first = false;
        const std::uint64_t want = std::min(saturating_add(out.size(), growth), bound);
        if (want > out.size()) {
            // Leaves a size the vector cannot hold to the slow pass instead of letting resize
            // throw.
            if (want > out.max_size()) return false;
            out.resize(static_cast<std::size_t>(want));
        }
        z.avail_in = clamp_uint(in_left);
        // Set again in each round because the resize may have moved the buffer. The input pointer
        // needs no such care: zlib moves it along by itself.
        z.next_out = out.data() + produced_end;
        z.avail_out = clamp_uint(out.size() - produced_end);
        const uInt in_before = z.avail_in;
        const uInt out_before = z.avail_out;
        const int code = inflate(&z, Z_NO_FLUSH);
        const std::size_t consumed = in_before - z.avail_in;
        const std::size_t made = out_before - z.avail_out;
        in_left -= consumed;
        produced_end += made;
        if (code == Z_STREAM_END) {
            if (produced_end - start > room) return false;
            out.resize(produced_end);
            return true;
        }
        // Z_BUF_ERROR only says that this call could not go on, so it is not a failure by itself;
        // the progress test below decides.
        if (code != Z_OK && code != Z_BUF_ERROR) return false;
        if (produced_end - start > room) return false;
        // No byte read and none written means the input stopped before the stream did. Without
        // this test a truncated payload would keep the loop going.
        if (consumed == 0 && made == 0) return false;
    }
}

// Appends to `out`, and `limit` counts the bytes already there: with 300 bytes present and a limit
// of 1000, the stream may add 700. After an error `out` can hold the part decoded before it.
std::expected<void, IoError> decompress_zlib(std::span<const std::uint8_t> input,
                                             std::uint64_t limit, std::vector<std::uint8_t>& out) {
    Inflater& inflater = thread_inflater();
    const std::size_t start = out.size();
    const std::uint64_t room = limit > start ? limit - start : 0;
    if (zlib_fast_pass(inflater.reset(), input, start, room, out)) return {};

    // The fast pass has used up input and left bytes in `out`. Both are undone, so the slow pass
    // decodes the whole payload again from its first byte.
    out.resize(start);
    z_stream& z = inflater.reset();
    z.next_in = const_cast<Bytef*>(input.data());
    std::size_t in_left = input.size();
    std::uint8_t step[8192];
    for (;;) {
        z.avail_in = clamp_uint(in_left);
        z.next_out = step;
        z.avail_out = sizeof step;
        const uInt in_before = z.avail_in;
        const int code = inflate(&z, Z_NO_FLUSH);
        const std::size_t consumed = in_before - z.avail_in;
        const std::size_t made = sizeof step - z.avail_out;
        in_left -= consumed;
        // Tested before the limit, so a step that both fails and runs over the limit is reported
        // as a deflate error.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
            return std::unexpected(deflate_error(z, code));
        // A step that would cross the limit is dropped whole. With a limit of 10000 the first 8192
        // bytes leave 1808: a step of 1808 still fits, one of 1809 is refused.
        const std::uint64_t left = limit > out.size() ? limit - out.size() : 0;
        if (made > left) return std::unexpected(limit_exceeded());
        out.insert(out.end(), step, step + made);
        // Input after the end of the stream is ignored.
        if (code == Z_STREAM_END) return {};
        if (consumed == 0 && made == 0)
            return std::unexpected(IoError::invalid_data("truncated zlib stream"));
    }
}

// The gzip facility: one member, header, CRC-32 and length checked by zlib itself. Its
// errors are zlib's own texts.
std::expected<void, IoError> decompress_gzip(std::span<const std::uint8_t> input,
                                             std::uint64_t limit, std::vector<std::uint8_t>& out) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
    // ones.
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::bad_alloc();
    // Frees zlib's state on each way out, also when a resize throws.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, inflateEnd);
    // The extra byte lets output of exactly `limit` bytes go round once more, so that zlib can
    // read the trailer and report the end. If that byte gets filled, the size test after the loop
    // refuses the result.
    const std::uint64_t cap = saturating_add(limit, 1);
    std::size_t in_pos = 0;
    constexpr std::size_t read_buffer = 32 * 1024;
    for (;;) {
        if (out.size() >= cap) break;
        const std::size_t start = out.size();
        // Grows by at least 64 KiB and otherwise doubles, never past the cap: an empty buffer goes
        // to 65536, 131072, then 262144.
        const std::uint64_t step =
            std::min<std::uint64_t>(std::max<std::size_t>(start, 65536), cap - start);
        if (start + step > out.max_size()) return std::unexpected(limit_exceeded());
        out.resize(start + static_cast<std::size_t>(step));
        z.next_out = out.data() + start;
        z.avail_out = clamp_uint(static_cast<std::size_t>(step));
        int code = Z_OK;
        while (z.avail_out > 0) {
            // The next piece is handed over only when zlib has used up the last one, since next_in
            // is overwritten here.
            if (z.avail_in == 0 && in_pos < input.size()) {
                const std::size_t n = std::min(read_buffer, input.size() - in_pos);
                z.next_in = const_cast<Bytef*>(input.data() + in_pos);
                z.avail_in = static_cast<uInt>(n);
                in_pos += n;
            }
            const uInt before_out = z.avail_out;
            const uInt before_in = z.avail_in;
            code = inflate(&z, Z_NO_FLUSH);
            // Leaves only the inner loop; the outer one looks at `code` again after trimming the
            // buffer.
            if (code == Z_STREAM_END) break;
            // There is still room for output here, so a call that moves nothing has run out of
            // input. An empty payload ends here too.
            if (code == Z_BUF_ERROR && before_out == z.avail_out && before_in == z.avail_in) {
                out.resize(out.size() - z.avail_out);
                return std::unexpected(IoError::invalid_data("unexpected end of file"));
            }
            if (code != Z_OK && code != Z_BUF_ERROR) {
                out.resize(out.size() - z.avail_out);
                return std::unexpected(
                    IoError::invalid_data(z.msg != nullptr ? z.msg : "corrupt gzip stream"));
            }
        }
        out.resize(out.size() - z.avail_out);
        if (code == Z_STREAM_END) break;
    }
    if (out.size() > limit) return std::unexpected(limit_exceeded());
    return {};
}

}  // namespace

std::expected<void, IoError> decompress(region::ChunkCompression id,
                                        std::span<const std::uint8_t> input, std::uint64_t limit,
                                        std::vector<std::uint8_t>& out) {
    // The gzip, zlib and uncompressed cases append to `out` and leave its earlier bytes in place.
    switch (id) {
        case region::ChunkCompression::Gzip:
            return decompress_gzip(input, limit, out);
        case region::ChunkCompression::Zlib:
            return decompress_zlib(input, limit, out);
        case region::ChunkCompression::Uncompressed:
            if (input.size() > limit) return std::unexpected(limit_exceeded());
            out.insert(out.end(), input.begin(), input.end());
            return {};
        case region::ChunkCompression::Lz4:
            return decompress_lz4_stream(input, limit, out);
    }
    // Reached by an id that matches no case, such as a number cast to the enum.
    return std::unexpected(IoError::invalid_data("unsupported compression"));
}

}  // namespace velmora::world::compression
