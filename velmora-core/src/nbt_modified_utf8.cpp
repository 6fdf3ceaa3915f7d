// Modified UTF-8: each UTF-16 unit on its own in one to three bytes, the unit 0 as C0 80.
// Overlong forms and lone surrogates are accepted, as Java's DataInputStream accepts them.
#include "nbt_modified_utf8.hpp"

#include <cstring>

#include "velmora/core/nbt_codec.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
            if (i + 2 >= size || (bytes[i + 1] & 0xC0) != 0x80 || (bytes[i + 2] & 0xC0) != 0x80)
                return false;
            emit(static_cast<char16_t>(((b0 & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) |
                                       (bytes[i + 2] & 0x3F)));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Widens `n` bytes into `dst` and tells whether all of them were ASCII (below 0x80); when
// not, `dst` holds no useful text. Nearly every key and string is short ASCII, so this goes
// by whole blocks, covering the ends with overlapping loads instead of a byte loop.
bool widen_ascii(const std::uint8_t* src, std::size_t n, char16_t* dst) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto store8 = [zero](char16_t* to, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(v, zero));
    };
    if (n >= 16) {
        auto block = [&](std::size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
            if (_mm_movemask_epi8(v) != 0) return false;
            store8(dst + at, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at + 8), _mm_unpackhi_epi8(v, zero));
            return true;
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            if (!block(i)) return false;
        }
        return i == n || block(n - 16);
    }
    if (n >= 8) {
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + n - 8));
        if (_mm_movemask_epi8(_mm_or_si128(head, tail)) != 0) return false;
        store8(dst, head);
        store8(dst + n - 8, tail);
        return true;
    }
    if (n >= 4) {
        std::int32_t a;
        std::int32_t b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        const __m128i head = _mm_cvtsi32_si128(a);
        const __m128i tail = _mm_cvtsi32_si128(b);
        if (_mm_movemask_epi8(_mm_or_si128(head, tail)) != 0) return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(head, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n - 4), _mm_unpacklo_epi8(tail, zero));
        return true;
    }
#endif
    std::uint8_t high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        high |= src[i];
        dst[i] = src[i];
    }
    return (high & 0x80) == 0;
}

}  // namespace

bool decode_modified_utf8_into(const std::uint8_t* bytes, std::size_t size, JavaString& out) {
    // The callback's own size argument is not used: libstdc++ 12 passes the grown capacity
    // there, which would read past the text.
    bool ascii = false;
    out.resize_and_overwrite(size, [bytes, size, &ascii](char16_t* dst, std::size_t) {
        ascii = widen_ascii(bytes, size, dst);
        return size;
    });
    if (ascii) return true;
    // Widen the ASCII run before the first high byte, then decode sequence by sequence.
    std::size_t prefix = 0;
    while (bytes[prefix] < 0x80) ++prefix;
    out.resize(prefix);
    for (std::size_t i = 0; i < prefix; ++i) out[i] = bytes[i];
    return walk(bytes, size, prefix, [&out](char16_t unit) { out.push_back(unit); });
}

bool decode_short_ascii(const std::uint8_t* bytes, std::size_t size, JavaString& out) {
#if defined(__SSE2__)
    // One load and one test whatever the length, so mixed key lengths cost no mispredicted
    // branches; the bytes past the text are read and ignored.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const unsigned in_text = (1U << size) - 1U;
    if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & in_text) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    out.resize_and_overwrite(SHORT_TEXT, [v, zero, size](char16_t* dst, std::size_t) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(v, zero));
        return size;
    });
    return true;
#else
    (void)bytes;
    (void)size;
    (void)out;
    return false;
#endif
}

bool modified_utf8_is_valid(const std::uint8_t* bytes, std::size_t size) {
    return walk(bytes, size, 0, [](char16_t) {});
}

}  // namespace nbt_detail

std::optional<JavaString> decode_modified_utf8(NbtBytes bytes) {
    JavaString out;
    if (!nbt_detail::decode_modified_utf8_into(bytes.data(), bytes.size(), out))
        return std::nullopt;
    return out;
}

}  // namespace velmora::core
