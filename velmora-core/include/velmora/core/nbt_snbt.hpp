// SNBT, the game's text form of NBT values, read into an NbtTag. It accepts and refuses what
// the game's own grammar does and reports a refusal as the game does: a translation key
// (`snbt.parser.*` and two shared keys), its arguments and the byte offset where it was found.
//
//   snbt_to_nbt("{a:1b,b:'x',c:[I;1,2]}")   -> a compound
//   snbt_to_nbt("[B;1s]")                   -> "snbt.parser.invalid_array_element_type at 5"
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/core/nbt.hpp"

namespace velmora::core {

// Nesting of compounds, lists, arrays and operation arguments beyond this is refused.
inline constexpr int snbt_max_depth = 512;

// The text being read, the cursor (a byte offset from 0) and the nesting depth.
struct SnbtReader {
    std::string_view text;
    std::size_t cursor = 0;
    int depth = 0;

    explicit SnbtReader(std::string_view input) : text(input) {}
};

struct SnbtError {
    std::string key;
    std::vector<std::string> arguments;
    std::size_t position = 0;

    // The key, " at ", the position, then ": " and each argument:
    // "snbt.parser.no_such_operation at 9: foo/2".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const SnbtError&, const SnbtError&) = default;
};

// Reads one value at the reader's cursor and leaves the cursor just after it.
[[nodiscard]] std::expected<NbtTag, SnbtError> parse_snbt(SnbtReader& reader);

// One value from the start of the text; whatever follows the value is not looked at.
// The error's message is SnbtError::text().
[[nodiscard]] std::expected<NbtTag, Error> snbt_to_nbt(std::string_view text);

}  // namespace velmora::core
