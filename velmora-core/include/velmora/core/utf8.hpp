// UTF-8 for every text reader and writer in the tree: one strict check and one decoder, by
// the table of well-formed byte sequences (no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short), and the encoding of single code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// What starts at one position of a text.
struct Utf8Char {
    char32_t value = U'\uFFFD';  // the character, or U+FFFD when the bytes are not well formed
    std::size_t length = 0;      // bytes taken: the sequence, or the maximal ill-formed subpart
    bool well_formed = false;
};

// The character at text[i] (i < text.size()). A malformed one takes its maximal ill-formed
// subpart: the longest start of a well-formed sequence, at least one byte, so replacing each
// with U+FFFD gives Unicode's recommended replacement.
[[nodiscard]] Utf8Char decode_utf8_at(std::string_view text, std::size_t i);

// The character that ends just before text[end] (0 < end <= text.size()); a byte that ends no
// well-formed sequence counts alone, as U+FFFD.
[[nodiscard]] Utf8Char decode_utf8_before(std::string_view text, std::size_t end);

// True when every byte belongs to a well-formed sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Scalar values the way Java decodes bytes as UTF-8 (new String(bytes, UTF_8), a Reader):
// each maximal ill-formed subpart becomes one U+FFFD, except that an encoded UTF-16
// surrogate (ED A0..BF and its continuation byte) is one U+FFFD for all its bytes.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

// How many bytes from text[i] Java's decoder replaces with one U+FFFD when the character
// there is not well formed; the maximal subpart but for encoded surrogates, as above.
[[nodiscard]] std::size_t java_replaced_length(std::string_view text, std::size_t i);

// Appends the UTF-8 bytes of one code point (up to U+10FFFF; callers pass scalar values or
// U+FFFD in their place).
void append_utf8(std::string& out, char32_t code_point);

// Appends UTF-16 code units as UTF-8: a surrogate pair is one character, a lone surrogate
// becomes U+FFFD (as Java does when it encodes a String).
void append_utf16_as_utf8(std::string& out, std::u16string_view units);

}  // namespace velmora::core
