// Modified UTF-8: each UTF-16 unit on its own in one to three bytes, the unit 0 as C0 80.
// Overlong forms and lone surrogates are accepted, as Java's DataInputStream accepts them.
#include "nbt_modified_utf8.hpp"

#include <cstring>

#include "velmora/core/nbt_codec.hpp"

namespace velmora::core {
namespace nbt_detail {

namespace {

// Walks the sequences from `i`, giving each unit to `emit`; false on the first bad byte.
template <class Emit>
bool walk(const std::uint8_t* bytes, std::size_t size, std::size_t i, Emit&& emit) {
    while (i < size) {
        const std::uint8_t b0 = bytes[i];
        if (b0 < 0x80) {
            emit(static_cast<char16_t>(b0));
            i += 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            if (i + 1 >= size || (bytes[i + 1] & 0xC0) != 0x80) return false;
            emit(static_cast<char16_t>(((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            if (i + 2 >= size || (bytes[i + 1] & 0xC0) != 0x80 || (bytes[i + 2] & 0xC0) != 0x80) return false;
            emit(static_cast<char16_t>(((b0 & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool decode_modified_utf8_into(const std::uint8_t* bytes, std::size_t size, JavaString& out) {
    // One pass widens the ASCII run, which is usually the whole text; a byte at or above
    // 0x80 stops it and the rest is decoded sequence by sequence.
    // The callback's own size argument is not used: libstdc++ 12 passes the grown capacity
    // there, which would read past the text.
    std::size_t ascii = 0;
    out.resize_and_overwrite(size, [bytes, size, &ascii](char16_t* __restrict dst, std::size_t) {
        const std::size_t n = size;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            for (std::size_t k = 0; k < 8; ++k) dst[i + k] = bytes[i + k];
        }
        for (; i < n && bytes[i] < 0x80; ++i) dst[i] = bytes[i];
        ascii = i;
        return i;
    });
    if (ascii == size) return true;
    return walk(bytes, size, ascii, [&out](char16_t unit) { out.push_back(unit); });
}

bool modified_utf8_is_valid(const std::uint8_t* bytes, std::size_t size) {
    return walk(bytes, size, 0, [](char16_t) {});
}

}  // namespace nbt_detail

std::optional<JavaString> decode_modified_utf8(NbtBytes bytes) {
    JavaString out;
    if (!nbt_detail::decode_modified_utf8_into(bytes.data(), bytes.size(), out)) return std::nullopt;
    return out;
}

}  // namespace velmora::core
