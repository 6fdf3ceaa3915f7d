// The gzip member reader: header by hand, deflate data through zlib, trailer by hand.
#include "gzip_member.hpp"

#include <new>
#include <optional>
#include <string_view>

namespace velmora::capture {

namespace {

// Decodes one gzip member as a state machine that takes its input in pieces of arbitrary size.
// feed() dispatches on phase_, which moves only forward, and a handler that finishes its part
// hands the unused rest of the same input straight to the next one. Header bytes are gathered and
// rescanned until the header is whole. Decompressed data passes through out_ to the sink while
// crc_ and size_ accumulate, and the eight trailer bytes are then compared with those two. A
// result of false means the input was used up before the member ended.
constexpr std::size_t header_field_limit = 65535;

// Only incomplete can change when more bytes arrive; invalid and too_long are final and become
// failures in feed_header.
enum class HeaderState { incomplete, invalid, too_long, complete };

struct HeaderScan {
    HeaderState state;
    // An offset from the start of the header, not the length of one field; it has a meaning only
    // in the complete state.
    std::size_t size = 0;
};

// A zero-terminated field from `at`: its end (past the zero), or what stops it.
HeaderScan scan_zero_terminated(std::string_view header, std::size_t at) {
    const auto zero = header.find('\0', at);
    if (zero == std::string_view::npos) {
        // Exactly 65535 bytes without a zero are still incomplete, since the next byte may be the
        // zero. One more byte settles it, so an endless field is refused without gathering all of
        // it.
        if (header.size() - at > header_field_limit) return {HeaderState::too_long};
        return {HeaderState::incomplete};
    }
    if (zero - at > header_field_limit) return {HeaderState::too_long};
    return {HeaderState::complete, zero + 1};
}

// Fewer than the fixed 10 bytes are only a short read: whether they are gzip is decided once
// those 10 are there.
HeaderScan scan_header(std::string_view h) {
    if (h.size() < 10) return {HeaderState::incomplete};
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(h[i]); };
    // The two magic bytes, method 8 (deflate) and the three reserved flag bits, which have to be
    // clear.
    if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8 || (byte(3) & 0xe0) != 0)
        return {HeaderState::invalid};
    const std::uint8_t flags = byte(3);
    std::size_t at = 10;
    if (flags & 0x04) {  // FEXTRA: two length bytes, then that many
        if (h.size() < at + 2) return {HeaderState::incomplete};
        // The length is little-endian and does not count its own two bytes: 05 00 at offset 10
        // moves `at` to 10 + 2 + 5 = 17. Sixteen bits cannot exceed header_field_limit, so this
        // field needs no check against it.
        at += 2 + (byte(at) | std::size_t{byte(at + 1)} << 8);
        if (h.size() < at) return {HeaderState::incomplete};
    }
    // The order is fixed by the format: the name comes before the comment, and each is there only
    // if its flag is set.
    for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {  // name, comment
        if (!(flags & field)) continue;
        const auto scan = scan_zero_terminated(h, at);
        if (scan.state != HeaderState::complete) return scan;
        at = scan.size;
    }
    if (flags & 0x02) {  // FHCRC
        // The two header CRC bytes are stepped over, not compared.
        at += 2;
        if (h.size() < at) return {HeaderState::incomplete};
    }
    return {HeaderState::complete, at};
}

GzipFailure invalid(std::string text) {
    return {GzipFailureKind::invalid, std::move(text)};
}

// Needs at least four bytes. Going through uint8_t first keeps a byte such as 0xff from being
// sign-extended into the higher bytes.
std::uint32_t little_endian32(std::string_view bytes) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3])) << 24;
}

}  // namespace

GzipMember::GzipMember() {
    // Negative window bits select raw deflate, so zlib expects neither a header nor a trailer;
    // both are handled here.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

GzipMember::~GzipMember() {
    inflateEnd(&stream_);
}

std::expected<bool, GzipFailure> GzipMember::feed(std::span<const std::uint8_t> input, Sink sink,
                                                  void* context) {
    switch (phase_) {
        case Phase::header:
            return feed_header(input, sink, context);
        case Phase::deflate:
            return feed_deflate(input, sink, context);
        case Phase::trailer:
            return feed_trailer(input);
        case Phase::done:
            return true;
    }
    return true;
}

std::expected<bool, GzipFailure> GzipMember::feed_header(std::span<const std::uint8_t> input,
                                                         Sink sink, void* context) {
    // How much of header_ came from earlier calls, needed below to find where the deflate data
    // starts within this input.
    const std::size_t before = header_.size();
    header_.append(reinterpret_cast<const char*>(input.data()), input.size());
    const auto scan = scan_header(header_);
    switch (scan.state) {
        case HeaderState::incomplete:
            return false;
        case HeaderState::invalid:
            return std::unexpected(invalid("invalid gzip header"));
        case HeaderState::too_long:
            return std::unexpected(invalid("gzip header field too long"));
        case HeaderState::complete:
            break;
    }
    phase_ = Phase::deflate;
    // The earlier bytes alone were incomplete, so the header ends inside this input. With 6 bytes
    // held, a 10-byte header and 20 new bytes, the deflate data starts at input offset 4.
    const auto rest = input.subspan(scan.size - before);
    header_.clear();
    header_.shrink_to_fit();
    return feed_deflate(rest, sink, context);
}

std::expected<bool, GzipFailure> GzipMember::feed_deflate(std::span<const std::uint8_t> input,
                                                          Sink sink, void* context) {
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        // The whole of out_ is offered again on each round, so the sink must use or copy its data
        // before it returns.
        stream_.next_out = out_;
        stream_.avail_out = sizeof out_;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // Z_BUF_ERROR only says that no progress was possible, as with empty input, and is sorted
        // out at the end of the loop.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return std::unexpected(invalid("corrupt deflate stream"));
        const std::size_t produced = sizeof out_ - stream_.avail_out;
        if (produced > 0) {
            crc_ = static_cast<std::uint32_t>(crc32(crc_, out_, static_cast<uInt>(produced)));
            size_ += static_cast<std::uint32_t>(produced);
            if (!sink(context, out_, produced))
                return std::unexpected(GzipFailure{GzipFailureKind::sink_refused, {}});
        }
        // Checked after the sink call, so the last piece of data is delivered before the trailer
        // is read.
        if (status == Z_STREAM_END) {
            phase_ = Phase::trailer;
            const std::span<const std::uint8_t> rest(stream_.next_in, stream_.avail_in);
            return feed_trailer(rest);
        }
        // Output space left over means zlib took all it could from this input.
        if (stream_.avail_out != 0 || status == Z_BUF_ERROR) {
            if (stream_.avail_in == 0) return false;
            if (produced == 0) return std::unexpected(invalid("corrupt deflate stream"));
        }
    }
}

std::expected<bool, GzipFailure> GzipMember::feed_trailer(std::span<const std::uint8_t> input) {
    // The trailer may be split across calls: with 3 bytes held and 20 offered, 5 are taken and the
    // other 15 are ignored.
    const std::size_t wanted = 8 - trailer_.size();
    const std::size_t taken = input.size() < wanted ? input.size() : wanted;
    trailer_.append(reinterpret_cast<const char*>(input.data()), taken);
    if (trailer_.size() < 8) return false;
    phase_ = Phase::done;
    // The first four bytes hold the CRC and the last four the size modulo 2^32, both over the
    // decompressed data.
    if (little_endian32(trailer_) != crc_ ||
        little_endian32(std::string_view(trailer_).substr(4)) != size_)
        return std::unexpected(invalid("corrupt gzip stream does not have a matching checksum"));
    return true;
}

// The text depends on where the input stopped: inside the deflate data it names the stream,
// elsewhere it is the general end-of-file message.
GzipFailure GzipMember::early_end() const {
    if (phase_ == Phase::deflate) return {GzipFailureKind::early_end, "incomplete deflate stream"};
    return {GzipFailureKind::early_end, "unexpected end of file"};
}

}  // namespace velmora::capture
