// The ZIP writer: local headers, data, central directory, end records (with the ZIP64 forms
// when sizes, offsets or the entry count need them).
#include "zip_writer.hpp"

#include <zlib.h>
#include <algorithm>
#include <limits>
#include <new>

#include "velmora/core/try.hpp"

namespace velmora::server::backups {
namespace {

constexpr std::size_t write_buffer_size = 8192;
constexpr std::uint32_t u32_max = 0xFFFFFFFF;
// Year since 1980, month and day packed into 16 bits: 0, 1 and 1 give 0x0021, the earliest date
// the format can hold.
constexpr std::uint16_t dos_date_1980_01_01 = (0 << 9) | (1 << 5) | 1;

void le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
// Lowest byte first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" signature.
void le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bit 3 says that a data descriptor follows the data, bit 11 that the name is UTF-8. A streamed
// entry with a non-ASCII name gets 0x0808. Both headers of an entry call this, so their flags
// agree.
std::uint16_t flags_of(const std::string& name, bool descriptor) {
    return std::uint16_t((descriptor ? 0x0008 : 0) | (is_ascii(name) ? 0 : 0x0800));
}

// The class keeps its stream as a void pointer so that its header doesn't need zlib's.
z_stream& z(void* p) {
    return *static_cast<z_stream*>(p);
}

}  // namespace

Deflater::Deflater() : stream_(new z_stream{}) {
    // The negative window size asks for raw deflate without zlib's own header and checksum, as ZIP
    // entries need it.
    if (deflateInit2(&z(stream_), 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // The destructor doesn't run when a constructor throws, so the stream is freed here.
        delete &z(stream_);
        throw std::bad_alloc();
    }
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

Deflater::~Deflater() {
    deflateEnd(&z(stream_));
    delete &z(stream_);
}

void Deflater::feed(std::span<const std::uint8_t> bytes, bool last,
                    std::vector<std::uint8_t>& out) {
    z_stream& s = z(stream_);
    std::size_t pos = 0;
    // Runs at least once even for empty input, which lets an empty call with last set write the
    // end of the stream.
    for (;;) {
        // zlib counts input in a 32-bit uInt, so larger input goes in pieces of 1 GiB: 2.5 GiB
        // takes three rounds, and just the final one can finish the stream.
        const std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1u << 30);
        // The checksum and size cover the uncompressed bytes, as the ZIP headers want them.
        crc_ = static_cast<std::uint32_t>(crc32(crc_, bytes.data() + pos, static_cast<uInt>(n)));
        size_ += n;
        s.next_in = const_cast<Bytef*>(bytes.data() + pos);
        s.avail_in = static_cast<uInt>(n);
        pos += n;
        const bool end = last && pos == bytes.size();
        int code = Z_OK;
        do {
            const std::size_t start = out.size();
            const std::size_t room = std::max<std::size_t>(deflateBound(&s, s.avail_in), 65536);
            out.resize(start + room);
            s.next_out = out.data() + start;
            s.avail_out = static_cast<uInt>(room);
            code = deflate(&s, end ? Z_FINISH : Z_NO_FLUSH);
            // Cuts off the room deflate didn't use, so out ends at the last compressed byte and
            // the next round appends right there.
            out.resize(out.size() - s.avail_out);
        } while (s.avail_in > 0 || (end && code != Z_STREAM_END));
        if (pos == bytes.size()) return;
    }
}

std::expected<void, std::error_code> ZipWriter::put(std::span<const std::uint8_t> bytes) {
    // With 5000 bytes waiting, another 4000 would pass 8192, so the 5000 are written first and the
    // 4000 buffered. Blocks of 8192 or more skip the buffer, after the flush that keeps the bytes
    // in order.
    if (buffer_.size() + bytes.size() > write_buffer_size) {
        if (auto flushed = flush(); !flushed) return flushed;
        if (bytes.size() >= write_buffer_size) {
            offset_ += bytes.size();
            return steps_.write(file_, std::as_bytes(bytes));
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // offset_ counts bytes accepted, including those still in the buffer, so it is the file
    // position the next byte will have.
    offset_ += bytes.size();
    return {};
}

std::expected<void, std::error_code> ZipWriter::flush() {
    if (buffer_.empty()) return {};
    auto written = steps_.write(file_, std::as_bytes(std::span(buffer_)));
    buffer_.clear();
    return written;
}

// Streamed entries come here with CRC and sizes still 0; their descriptor brings the real values.
// Without zip64 the sizes are narrowed to 32 bits, so the caller must set it for larger entries.
std::expected<void, std::error_code> ZipWriter::local_header(const Central& entry) {
    std::vector<std::uint8_t> h;
    le32(h, 0x04034b50);
    le16(h, entry.zip64 ? 45 : 20);
    le16(h, flags_of(entry.name, entry.descriptor));
    le16(h, 8);
    le16(h, 0);
    le16(h, dos_date_1980_01_01);
    le32(h, entry.crc);
    le32(h, entry.zip64 ? u32_max : static_cast<std::uint32_t>(entry.compressed));
    le32(h, entry.zip64 ? u32_max : static_cast<std::uint32_t>(entry.size));
    le16(h, static_cast<std::uint16_t>(entry.name.size()));
    // The extra field takes 20 bytes: two for its id, two for its length and 16 for the two sizes,
    // the uncompressed one first.
    le16(h, entry.zip64 ? 20 : 0);
    h.insert(h.end(), entry.name.begin(), entry.name.end());
    if (entry.zip64) {
        le16(h, 0x0001);
        le16(h, 16);
        le64(h, entry.size);
        le64(h, entry.compressed);
    }
    return put(h);
}

std::expected<void, std::error_code> ZipWriter::add(const DeflatedEntry& entry) {
    // offset_ is read before the header is put, so it marks where this entry's local header
    // starts.
    Central central{entry.name, entry.zip64,       false,  entry.crc,
                    entry.size, entry.data.size(), offset_};
    if (auto written = local_header(central); !written) return written;
    if (auto written = put(entry.data); !written) return written;
    // Recorded after both writes succeeded, so the directory doesn't list an entry that was cut
    // short.
    entries_.push_back(std::move(central));
    return {};
}

// zip64 has to be chosen before the size is known, because the local header goes out first and
// can't be changed later.
std::expected<void, std::string> ZipWriter::add_streamed(const std::string& name, bool zip64,
                                                         const Reader& read) {
    Central central{name, zip64, true, 0, 0, 0, offset_};
    if (auto written = local_header(central); !written)
        return std::unexpected(written.error().message());
    Deflater deflater;
    std::vector<std::uint8_t> in(1 << 20), out;
    for (;;) {
        VELMORA_TRY_ASSIGN(auto got, read(in));
        out.clear();
        // The read that returns 0 still feeds an empty span with last set, which brings out what
        // the deflater was holding.
        deflater.feed(std::span(in).first(got), got == 0, out);
        central.compressed += out.size();
        if (auto written = put(out); !written) return std::unexpected(written.error().message());
        if (got == 0) break;
    }
    central.crc = deflater.crc();
    central.size = deflater.size();
    std::vector<std::uint8_t> d;
    le32(d, 0x08074b50);
    le32(d, central.crc);
    // The width of the sizes must match the zip64 choice in the local header, by which readers
    // tell the two forms apart. The compressed size comes first here, the reverse of the extra
    // field.
    if (zip64) {
        le64(d, central.compressed);
        le64(d, central.size);
    } else {
        // 0xFFFFFFFF itself is refused too, since in a size field it means that the real value is
        // in a ZIP64 extra.
        if (central.size >= u32_max || central.compressed >= u32_max)
            return std::unexpected(name + " is too large for an entry without ZIP64");
        le32(d, static_cast<std::uint32_t>(central.compressed));
        le32(d, static_cast<std::uint32_t>(central.size));
    }
    if (auto written = put(d); !written) return std::unexpected(written.error().message());
    entries_.push_back(std::move(central));
    return {};
}

// Call once, after the last entry: the directory is built from entries_ and must follow all the
// data.
std::expected<void, std::error_code> ZipWriter::finish() {
    const std::uint64_t directory_start = offset_;
    for (const auto& e : entries_) {
        // A small entry can still start beyond 4 GiB. It then needs the extra field for its offset
        // alone, with 8 bytes of data; one that is zip64 as well has 24.
        const bool far = e.offset >= u32_max;
        std::vector<std::uint8_t> extra;
        if (e.zip64 || far) {
            le16(extra, 0x0001);
            le16(extra, static_cast<std::uint16_t>((e.zip64 ? 16 : 0) + (far ? 8 : 0)));
            if (e.zip64) {
                le64(extra, e.size);
                le64(extra, e.compressed);
            }
            if (far) le64(extra, e.offset);
        }
        std::vector<std::uint8_t> h;
        le32(h, 0x02014b50);
        le16(h, e.zip64 || far ? 45 : 20);  // made by MS-DOS: no Unix mode bits
        le16(h, e.zip64 || far ? 45 : 20);
        le16(h, flags_of(e.name, e.descriptor));
        le16(h, 8);
        le16(h, 0);
        le16(h, dos_date_1980_01_01);
        le32(h, e.crc);
        le32(h, e.zip64 ? u32_max : static_cast<std::uint32_t>(e.compressed));
        le32(h, e.zip64 ? u32_max : static_cast<std::uint32_t>(e.size));
        le16(h, static_cast<std::uint16_t>(e.name.size()));
        le16(h, static_cast<std::uint16_t>(extra.size()));
        le16(h, 0);
        le16(h, 0);
        le16(h, 0);
        le32(h, 0);
        le32(h, far ? u32_max : static_cast<std::uint32_t>(e.offset));
        h.insert(h.end(), e.name.begin(), e.name.end());
        h.insert(h.end(), extra.begin(), extra.end());
        if (auto written = put(h); !written) return written;
    }
    const std::uint64_t directory_size = offset_ - directory_start;
    const std::uint64_t count = entries_.size();
    // The limits are tested with >= because 0xFFFF and 0xFFFFFFFF are markers in the end record.
    // One value over its limit moves all of them to the ZIP64 record, which raw_entry_names reads
    // when it meets a marker.
    const bool big = count >= 0xFFFF || directory_start >= u32_max || directory_size >= u32_max;
    std::vector<std::uint8_t> end;
    if (big) {
        const std::uint64_t record = offset_;
        le32(end, 0x06064b50);
        // The record's length without its first 12 bytes, the signature and this field: 56 - 12 =
        // 44.
        le64(end, 44);
        le16(end, 45);
        le16(end, 45);
        le32(end, 0);
        le32(end, 0);
        le64(end, count);
        le64(end, count);
        le64(end, directory_size);
        le64(end, directory_start);
        // The 20-byte locator must stand directly before the end record, where readers look for
        // it, and gives the offset of the ZIP64 record.
        le32(end, 0x07064b50);
        le32(end, 0);
        le64(end, record);
        le32(end, 1);
    }
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    le16(end, big ? 0xFFFF : static_cast<std::uint16_t>(count));
    le16(end, big ? 0xFFFF : static_cast<std::uint16_t>(count));
    le32(end, big ? u32_max : static_cast<std::uint32_t>(directory_size));
    le32(end, big ? u32_max : static_cast<std::uint32_t>(directory_start));
    le16(end, 0);
    if (auto written = put(end); !written) return written;
    // Up to 8 KiB may still be in the buffer, and the class has no destructor that would write it.
    return flush();
}

}  // namespace velmora::server::backups
