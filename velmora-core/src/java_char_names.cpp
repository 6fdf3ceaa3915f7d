// Java's naming rules over the generated Unicode name table.
#include "velmora/core/java_char_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "java_char_names_data.hpp"

namespace velmora::core {
namespace {

namespace data = unicode_name_data;

// U+0000..U+001F, then U+007F..U+009F.
constexpr std::array<std::string_view, 65> control_names = {
    "NULL",
    "START OF HEADING",
    "START OF TEXT",
    "END OF TEXT",
    "END OF TRANSMISSION",
    "ENQUIRY",
    "ACKNOWLEDGE",
    "BEL",
    "BACKSPACE",
    "CHARACTER TABULATION",
    "LINE FEED (LF)",
    "LINE TABULATION",
    "FORM FEED (FF)",
    "CARRIAGE RETURN (CR)",
    "SHIFT OUT",
    "SHIFT IN",
    "DATA LINK ESCAPE",
    "DEVICE CONTROL ONE",
    "DEVICE CONTROL TWO",
    "DEVICE CONTROL THREE",
    "DEVICE CONTROL FOUR",
    "NEGATIVE ACKNOWLEDGE",
    "SYNCHRONOUS IDLE",
    "END OF TRANSMISSION BLOCK",
    "CANCEL",
    "END OF MEDIUM",
    "SUBSTITUTE",
    "ESCAPE",
    "INFORMATION SEPARATOR FOUR",
    "INFORMATION SEPARATOR THREE",
    "INFORMATION SEPARATOR TWO",
    "INFORMATION SEPARATOR ONE",
    "DELETE",
    "PADDING CHARACTER",
    "HIGH OCTET PRESET",
    "BREAK PERMITTED HERE",
    "NO BREAK HERE",
    "LATIN 1 SUPPLEMENT 84",
    "NEXT LINE (NEL)",
    "START OF SELECTED AREA",
    "END OF SELECTED AREA",
    "CHARACTER TABULATION SET",
    "CHARACTER TABULATION WITH JUSTIFICATION",
    "LINE TABULATION SET",
    "PARTIAL LINE FORWARD",
    "PARTIAL LINE BACKWARD",
    "REVERSE LINE FEED",
    "SINGLE SHIFT TWO",
    "SINGLE SHIFT THREE",
    "DEVICE CONTROL STRING",
    "PRIVATE USE ONE",
    "PRIVATE USE TWO",
    "SET TRANSMIT STATE",
    "CANCEL CHARACTER",
    "MESSAGE WAITING",
    "START OF GUARDED AREA",
    "END OF GUARDED AREA",
    "START OF STRING",
    "SINGLE GRAPHIC CHARACTER INTRODUCER",
    "SINGLE CHARACTER INTRODUCER",
    "CONTROL SEQUENCE INTRODUCER",
    "STRING TERMINATOR",
    "OPERATING SYSTEM COMMAND",
    "PRIVACY MESSAGE",
    "APPLICATION PROGRAM COMMAND",
};

// Both ends are inclusive. Code points in these ranges are named by the range's name plus their
// hex value, as block_form reads them.
struct Block {
    char32_t first;
    char32_t last;
    std::string_view name;
};

// Rows must stay sorted by first and must not overlap, because java_block_name examines a single
// candidate row. Gaps are allowed: 0x2A6E0 lies just past Extension B and before Extension C, so
// it belongs to no row.
constexpr std::array<Block, 19> blocks = {{
    {0x3400, 0x4DBF, "CJK UNIFIED IDEOGRAPHS EXTENSION A"},
    {0x4E00, 0x9FFF, "CJK UNIFIED IDEOGRAPHS"},
    {0xAC00, 0xD7A3, "HANGUL SYLLABLES"},
    {0xD800, 0xDB7F, "HIGH SURROGATES"},
    {0xDB80, 0xDBFF, "HIGH PRIVATE USE SURROGATES"},
    {0xDC00, 0xDFFF, "LOW SURROGATES"},
    {0xE000, 0xF8FF, "PRIVATE USE AREA"},
    {0x17000, 0x187F7, "TANGUT"},
    {0x18D00, 0x18D08, "TANGUT SUPPLEMENT"},
    {0x20000, 0x2A6DF, "CJK UNIFIED IDEOGRAPHS EXTENSION B"},
    {0x2A700, 0x2B739, "CJK UNIFIED IDEOGRAPHS EXTENSION C"},
    {0x2B740, 0x2B81D, "CJK UNIFIED IDEOGRAPHS EXTENSION D"},
    {0x2B820, 0x2CEA1, "CJK UNIFIED IDEOGRAPHS EXTENSION E"},
    {0x2CEB0, 0x2EBE0, "CJK UNIFIED IDEOGRAPHS EXTENSION F"},
    {0x2EBF0, 0x2EE5D, "CJK UNIFIED IDEOGRAPHS EXTENSION I"},
    {0x30000, 0x3134A, "CJK UNIFIED IDEOGRAPHS EXTENSION G"},
    {0x31350, 0x323AF, "CJK UNIFIED IDEOGRAPHS EXTENSION H"},
    {0xF0000, 0xFFFFD, "SUPPLEMENTARY PRIVATE USE AREA A"},
    {0x100000, 0x10FFFD, "SUPPLEMENTARY PRIVATE USE AREA B"},
}};

// The binary search in java_block_name relies on this order, so a row added out of place stops the
// build. Overlaps are not checked here.
static_assert(std::ranges::is_sorted(blocks, {}, &Block::first));

// Works on ASCII alone and ignores the locale, which std::toupper would not.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, {}, ascii_upper, ascii_upper);
}

// The index i counts names in code point order, not in name order. The end of a name is the start
// of the next one, so name_starts needs one closing entry beyond the last name.
std::string_view name_at(std::size_t i) {
    return data::name_text.substr(data::name_starts[i],
                                  data::name_starts[i + 1] - data::name_starts[i]);
}

// Three-way comparison of an entry's name with a name in any ASCII case.
int compare_upper(std::string_view entry, std::string_view name) {
    const auto n = std::min(entry.size(), name.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned values, so the order does not depend on whether char is
        // signed on the platform.
        const auto a = static_cast<unsigned char>(entry[i]);
        // The wanted name alone is folded to upper case. Entries must already be upper case, or
        // the search would miss them.
        const auto b = static_cast<unsigned char>(ascii_upper(name[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first, so "BELL" comes before
    // "BELLS". The by_name index has to use this same order.
    return entry.size() < name.size() ? -1 : entry.size() > name.size() ? 1 : 0;
}

// Covers the 32 code points below 0x20 and the 33 from 0x7F to 0x9F, the same 65 that
// control_names lists.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Reads a block name followed by a hex code point. "CJK UNIFIED IDEOGRAPHS 4E00" splits into the
// name and 0x4E00, whose block has that name, so 0x4E00 is returned. "CJK UNIFIED IDEOGRAPHS 3400"
// gives none, because 0x3400 belongs to Extension A.
std::optional<char32_t> block_form(std::string_view name) {
    // Block names contain spaces themselves, so the last space is the one that separates the
    // number.
    const auto space = name.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto hex = name.substr(space + 1);
    // Up to eight digits without a leading zero is exactly "fits 32 bits".
    if (hex.empty() || hex.front() == '0' || hex.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : hex) {
        int d = 0;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    // The value may lie beyond the Unicode range here. No block reaches that far, so such a value
    // ends as none without a separate range test.
    const auto block = java_block_name(value);
    if (!block || !equals_ignoring_ascii_case(name.substr(0, space), *block)) return std::nullopt;
    return value;
}

}  // namespace

std::string_view unicode_names_version() {
    return data::version;
}

std::optional<std::string_view> unicode_character_name(char32_t code_point) {
    // lower_bound gives the first code point not below the wanted one, which may be a larger one,
    // hence the equality test that follows.
    const auto it = std::ranges::lower_bound(data::code_points, code_point);
    if (it == data::code_points.end() || *it != code_point) return std::nullopt;
    return name_at(static_cast<std::size_t>(it - data::code_points.begin()));
}

std::optional<char32_t> unicode_code_point_of_name(std::string_view name) {
    // by_name holds indexes, not texts. The projection turns each index into its name before
    // comparing, and the index found then selects the code point.
    const auto it = std::ranges::lower_bound(
        data::by_name, name,
        [](std::string_view entry, std::string_view wanted) {
            return compare_upper(entry, wanted) < 0;
        },
        [](std::uint32_t i) { return name_at(i); });
    if (it == data::by_name.end() || compare_upper(name_at(*it), name) != 0) return std::nullopt;
    return data::code_points[*it];
}

std::optional<std::string_view> java_block_name(char32_t code_point) {
    // Finds the first block starting after the code point, then steps back one. For 0x9FFF that is
    // the row starting at 0x4E00, which contains it. 0xA000 lands on the same row but lies past
    // its end, so it has no block.
    auto it = std::ranges::upper_bound(blocks, code_point, {}, &Block::first);
    if (it == blocks.begin()) return std::nullopt;
    --it;
    if (code_point > it->last) return std::nullopt;
    return it->name;
}

// Tries the control names first, then the block form, then the individual names. Blanks and
// control bytes around the name are dropped, and ASCII case does not matter.
std::optional<char32_t> java_code_point_of(std::string_view name) {
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= 0x20) name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= 0x20) name.remove_suffix(1);
    if (name.empty() ||
        std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return std::nullopt;

    // The list joins two ranges: index 31 is U+001F, index 32 jumps to U+007F, and index 64 is
    // U+009F.
    for (std::size_t i = 0; i < control_names.size(); ++i)
        if (equals_ignoring_ascii_case(name, control_names[i]))
            return static_cast<char32_t>(i < 0x20 ? i : i - 0x20 + 0x7F);

    if (const auto cp = block_form(name)) return cp;

    const auto cp = unicode_code_point_of_name(name);
    // Code points in a block and control characters are reachable through the two earlier forms
    // alone, so a table entry for one of them is refused here.
    if (!cp || java_block_name(*cp) || is_control(*cp)) return std::nullopt;
    // The table holds only canonical names, but keep the rule that an alias never passes.
    const auto canonical = unicode_character_name(*cp);
    if (!canonical || !equals_ignoring_ascii_case(name, *canonical)) return std::nullopt;
    return cp;
}

}  // namespace velmora::core
