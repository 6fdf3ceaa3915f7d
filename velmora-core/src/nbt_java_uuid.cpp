// parse_java_uuid: UUID text as Java's UUID.fromString reads it. That is more lenient than
// the canonical 8-4-4-4-12 form: pieces of any length with leading zeros, a '+' sign, and
// the decimal digits of every script, with excess high bits of a piece dropped.
#include "velmora/core/java_number.hpp"
#include "velmora/core/nbt.hpp"

namespace velmora::core {

namespace {

// Characters of one piece, in UTF-16 terms: above U+FFFF never a digit.
std::optional<std::uint64_t> parse_piece(std::u16string_view piece) {
    if (!piece.empty() && piece.front() == u'+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t unit : piece) {
        if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
        const auto digit = java_digit(unit);
        if (!digit || *digit >= 16) return std::nullopt;
        if (value >= 0x0800000000000000ULL)
            return std::nullopt;  // the step would pass Long.MAX_VALUE
        value = value * 16 + static_cast<std::uint64_t>(*digit);
    }
    return value;
}

}  // namespace

std::optional<JavaUuid> parse_java_uuid(std::string_view text) {
    const JavaString units = java_string_from_str(text);
    if (units.size() > 36) return std::nullopt;
    std::uint64_t parts[5];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = units.find(u'-', start);
        const std::size_t end = dash == JavaString::npos ? units.size() : dash;
        if (count == 5) return std::nullopt;
        const auto value = parse_piece(JavaStringView(units).substr(start, end - start));
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dash == JavaString::npos) break;
        start = dash + 1;
    }
    if (count != 5) return std::nullopt;
    JavaUuid uuid;
    uuid.most_significant =
        (parts[0] & 0xFFFFFFFFULL) << 32 | (parts[1] & 0xFFFFULL) << 16 | (parts[2] & 0xFFFFULL);
    uuid.least_significant = (parts[3] & 0xFFFFULL) << 48 | (parts[4] & 0xFFFFFFFFFFFFULL);
    return uuid;
}

}  // namespace velmora::core
