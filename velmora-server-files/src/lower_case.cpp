// Lower-casing UTF-8 text by the generated Unicode table.
#include "lower_case.hpp"
#include "velmora/core/utf8.hpp"

#include <algorithm>

#include "lower_case_data.hpp"

namespace velmora::server_files {

namespace {

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
    const auto r =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t code, const CodeRange& range) { return code < range.first; });
    return r != ranges.begin() && c <= std::prev(r)->last;
}

// Whether the nearest character before (or after) i that is not case-ignorable is cased.
bool cased_beside(const std::u32string& s, std::size_t i, bool forward) {
    while (forward ? i + 1 < s.size() : i > 0) {
        i = forward ? i + 1 : i - 1;
        if (in_ranges(case_ignorable_ranges(), s[i])) continue;
        return in_ranges(cased_ranges(), s[i]);
    }
    return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const auto rows = lower_case_rows();
    const std::u32string s = core::decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        // The final sigma: at the end of a word, after a cased letter.
        if (c == 0x3A3 && cased_beside(s, i, false) && !cased_beside(s, i, true)) {
            core::append_utf8(out, 0x3C2);
            continue;
        }
        const auto row =
            std::lower_bound(rows.begin(), rows.end(), c,
                             [](const LowerCaseRow& r, char32_t code) { return r.code < code; });
        if (row == rows.end() || row->code != c) {
            core::append_utf8(out, c);
            continue;
        }
        for (std::size_t k = 0; k < row->length; ++k) core::append_utf8(out, row->lower[k]);
    }
    return out;
}

}  // namespace velmora::server_files
