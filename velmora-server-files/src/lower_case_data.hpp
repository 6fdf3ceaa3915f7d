// The Unicode lower-case mappings, generated at build time from the Unicode character database
// (tools/generate_lower_case.py).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora::server_files {

struct LowerCaseRow {
    char32_t code;
    std::uint8_t length;
    std::array<char32_t, 3> lower;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Sorted by code; characters without a row are their own lower case.
[[nodiscard]] std::span<const LowerCaseRow> lower_case_rows();
// The Cased and Case_Ignorable properties, as sorted disjoint ranges.
[[nodiscard]] std::span<const CodeRange> cased_ranges();
[[nodiscard]] std::span<const CodeRange> case_ignorable_ranges();

}  // namespace velmora::server_files
