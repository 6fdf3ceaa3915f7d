// Taking RCON requests apart and building replies.
#include "velmora/server/rcon/rcon_packet.hpp"

#include <algorithm>
#include <cstring>

#include "velmora/core/utf8.hpp"

namespace velmora::server::rcon {
namespace {

// Reads and writes the packet format: a little-endian length, id and type, then the body and two
// zero bytes. parse_request takes what follows the length field, while encode_packet builds the
// whole packet with that field in front. reply_pieces cuts a long text into bodies that are then
// encoded one by one. The reading side checks no sizes, so the caller must pass at least the 8
// bytes of id and type.
std::int32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                                static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    return static_cast<std::int32_t>(value);
}

void put_le32(std::vector<std::uint8_t>& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

RconRequest parse_request(std::span<const std::uint8_t> packet) {
    RconRequest request;
    request.id = read_le32(packet, 0);
    request.type = read_le32(packet, 4);
    const auto body = packet.subspan(8);
    // Without a zero byte, find returns the end and the whole rest is the body; whatever follows
    // the first zero is ignored.
    const auto end = std::find(body.begin(), body.end(), std::uint8_t{0});
    const std::string_view raw(reinterpret_cast<const char*>(body.data()),
                               static_cast<std::size_t>(end - body.begin()));
    // A replacement character takes three bytes, so a body with malformed input can outgrow this
    // reservation.
    request.body.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = core::decode_utf8_at(raw, i);
        if (c.well_formed)
            request.body.append(raw.substr(i, c.length));
        else
            core::append_utf8(request.body, U'\uFFFD');
        i += c.length;
    }
    return request;
}

// The length field leaves itself out: 4 bytes of id, 4 of type and 2 closing zeros make the 10,
// and its own 4 bytes make 14. The body "abc" gives a field of 13 and 17 bytes in total.
std::vector<std::uint8_t> encode_packet(std::int32_t id, std::int32_t type, std::string_view body) {
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + 14);
    put_le32(out, static_cast<std::int32_t>(body.size() + 10));
    put_le32(out, id);
    put_le32(out, type);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Measures pieces in UTF-16 units, not bytes, by converting to UTF-16, cutting every
// reply_piece_units and converting back.
std::vector<std::string> reply_pieces(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::decode_utf8_at(text, i);
        i += c.length;
        if (c.value >= 0x10000) {
            // U+1F600 leaves v = 0xF600, which splits into 0xD83D and 0xDE00; the loop below joins
            // them by the reverse sum.
            const char32_t v = c.value - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c.value));
        }
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The body runs once even for empty text, so an empty reply still yields one empty piece and
    // the client gets an answer.
    do {
        const std::size_t end = std::min(units.size(), start + reply_piece_units);
        std::string piece;
        for (std::size_t i = start; i < end; ++i) {
            const char16_t unit = units[i];
            // The low half must lie in the same piece. A pair cut by the boundary falls to the
            // next branch in both pieces, and each half becomes a question mark.
            if (is_high_surrogate(unit) && i + 1 < end && is_low_surrogate(units[i + 1])) {
                core::append_utf8(piece, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                             (static_cast<char32_t>(units[i + 1]) - 0xDC00));
                ++i;
            } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                piece += '?';
            } else {
                core::append_utf8(piece, unit);
            }
        }
        pieces.push_back(std::move(piece));
        start = end;
    } while (start < units.size());
    return pieces;
}

}  // namespace velmora::server::rcon
