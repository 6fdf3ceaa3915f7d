#include "lower_case.hpp"

#include <algorithm>

#include "lower_case_data.hpp"
#include "utf8.hpp"

namespace velmora::server_files {

std::string unicode_lower(std::string_view text) {
    const auto rows = lower_case_rows();
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decode_utf8_to_scalars(text)) {
        const auto row = std::lower_bound(rows.begin(), rows.end(), c,
                                          [](const LowerCaseRow& r, char32_t code) { return r.code < code; });
        if (row == rows.end() || row->code != c) {
            append_utf8(c, out);
            continue;
        }
        for (std::size_t i = 0; i < row->length; ++i) append_utf8(row->lower[i], out);
    }
    return out;
}

}  // namespace velmora::server_files
