// Reading the central directory's names: the end record (or its ZIP64 form) gives where the
// directory starts and how many entries it has.
#include "raw_entry_names.hpp"

#include <cstdint>
#include <fstream>

namespace velmora::server::backups {
namespace {

// Little-endian read of up to eight bytes: it goes from the last byte down, so the bytes 34 12
// give 0x12 first and then 0x1234. Callers must have checked that b reaches at + bytes.
std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

bool read_at(std::ifstream& in, std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    // An earlier short read leaves the eof and fail bits set, and seeking or reading would then
    // fail, so they are cleared first.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

std::optional<std::vector<std::string>> raw_entry_names(const std::filesystem::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::uint64_t length = static_cast<std::uint64_t>(in.tellg());
    if (length < 22) return std::nullopt;
    // Room for the 22-byte end record, the longest comment a 16-bit length allows, and the 20-byte
    // ZIP64 locator before the record.
    const std::uint64_t tail_size = std::min<std::uint64_t>(length, 22 + 65535 + 20);
    std::string tail;
    if (!read_at(in, length - tail_size, tail_size, tail)) return std::nullopt;
    std::size_t end = std::string::npos;
    // Runs backwards from the last position where a whole 22-byte record still fits, so the
    // fixed-offset reads below stay inside tail.
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;)
        if (tail.compare(i, 4, "PK\x05\x06") == 0) {
            end = i;
            break;
        }
    if (end == std::string::npos) return std::nullopt;
    std::uint64_t count = le(tail, end + 10, 2);
    std::uint64_t start = le(tail, end + 16, 4);
    if ((count == 0xFFFF || start == 0xFFFFFFFF) && end >= 20 &&
        tail.compare(end - 20, 4, "PK\x06\x07") == 0) {
        std::string record;
        // The locator holds the ZIP64 record's file offset at byte 8.
        if (!read_at(in, le(tail, end - 20 + 8, 8), 56, record) ||
            record.compare(0, 4, "PK\x06\x06") != 0)
            return std::nullopt;
        count = le(record, 32, 8);
        start = le(record, 48, 8);
    }
    std::vector<std::string> names;
    std::uint64_t at = start;
    std::string header;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!read_at(in, at, 46, header) || header.compare(0, 4, "PK\x01\x02") != 0)
            return std::nullopt;
        const std::size_t name_length = le(header, 28, 2);
        const std::uint64_t rest = le(header, 30, 2) + le(header, 32, 2);
        std::string name;
        if (!read_at(in, at + 46, name_length, name)) return std::nullopt;
        names.push_back(std::move(name));
        at += 46 + name_length + rest;
        // Each header takes 46 bytes or more, so a 460-byte file can hold ten at most, whatever
        // count claims.
        if (names.size() > length / 46) return std::nullopt;
    }
    return names;
}

}  // namespace velmora::server::backups
