// The one table of UTF-8 cases every reader of text is held to: the strict check accepts
// exactly the well-formed rows, and decoding replaces what is not well formed the way Java
// does. Each row is hex bytes; `decoded` lists the scalar values, U+FFFD for replacements.
#pragma once

#include <string_view>
#include <vector>

namespace velmora::testing {

struct Utf8Case {
    std::string_view name;
    std::string_view hex;
    bool well_formed;
    std::u32string_view decoded;
};

inline const std::vector<Utf8Case>& utf8_cases() {
    static const std::vector<Utf8Case> cases = {
        {"ascii", "41 7a 7e 7f", true, U"Az~\u007F"},
        {"two bytes, lowest and highest", "c2 80 df bf", true, U"\u0080\u07FF"},
        {"three bytes, lowest and highest", "e0 a0 80 ef bf bf", true, U"\u0800\uFFFF"},
        {"just below and above the surrogates", "ed 9f bf ee 80 80", true, U"\uD7FF\uE000"},
        {"U+10000", "f0 90 80 80", true, U"\U00010000"},
        {"U+10FFFF", "f4 8f bf bf", true, U"\U0010FFFF"},
        {"U+110000", "f4 90 80 80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong NUL", "c0 80", false, U"\uFFFD\uFFFD"},
        {"overlong two-byte form", "c1 bf", false, U"\uFFFD\uFFFD"},
        {"overlong three-byte form", "e0 80 af", false, U"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte form", "f0 8f bf bf", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"high surrogate", "ed a0 80", false, U"\uFFFD"},
        {"low surrogate", "ed bf bf 41", false, U"\uFFFDA"},
        {"surrogate pair encoded one by one", "ed a0 bd ed b8 80", false, U"\uFFFD\uFFFD"},
        {"lead bytes F5 to FF", "f5 80 ff", false, U"\uFFFD\uFFFD\uFFFD"},
        {"lone continuation byte", "41 80 42", false, U"A\uFFFDB"},
        {"two bytes cut short at the end", "41 c3", false, U"A\uFFFD"},
        {"three bytes cut short at the end", "e2 82", false, U"\uFFFD"},
        {"four bytes cut short at the end", "f0 9f 98", false, U"\uFFFD"},
        {"four bytes cut short by ASCII", "f0 9f 98 41", false, U"\uFFFDA"},
        {"three bytes cut short by a new lead", "e2 82 e2 82 ac", false, U"\uFFFD\u20AC"},
    };
    return cases;
}

}  // namespace velmora::testing
