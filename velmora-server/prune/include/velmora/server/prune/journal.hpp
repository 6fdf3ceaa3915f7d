// The journal of a prune transaction: which region file name it rewrites and in which of the
// dimension's kinds of region folder. Its presence in the work folder means the live files may
// already have changed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/world/io_error.hpp"

namespace velmora::server::prune {

// The folders of one dimension that hold region files, always taken in this order.
inline constexpr std::string_view kinds[] = {"region", "entities", "poi"};

struct Journal {
    std::string name;                // a bare region file name such as r.3.-2.mca
    std::vector<std::string> kinds;  // present kinds, in the order above

    friend bool operator==(const Journal&, const Journal&) = default;
};

// Compact JSON: {"name":"r.0.0.mca","kinds":["region","poi"]}
[[nodiscard]] std::string journal_text(const Journal& journal);

// The object form or the array form [name, kinds]; an unknown, missing or repeated member is
// the reader's error.
[[nodiscard]] std::expected<Journal, world::IoError> parse_journal(std::string_view text);

// A bare, well-formed region file name and one to three distinct known kinds.
[[nodiscard]] bool journal_is_valid(const Journal& journal);

}  // namespace velmora::server::prune
