// Rebuilding a chunk section's paletted container after its ids were renumbered, choosing the
// palette kind and entry width exactly as the game does, so rebuilt sections match its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::protocol {

struct PalettedContainer {
    std::uint8_t bits = 0;  // 0: single value; else the indirect or direct width
    std::vector<std::int32_t>
        palette;  // indirect: ids by first appearance; single: one id; direct: empty
    std::vector<std::uint64_t> data;  // packed entries, none spanning two words

    friend bool operator==(const PalettedContainer&, const PalettedContainer&) = default;
};

// Builds the container for `ids` (4096 block states or 64 biomes). `direct_bits` is the width
// of the global id space (at most 64).
[[nodiscard]] PalettedContainer write_paletted_container(std::span<const std::int32_t> ids,
                                                         bool biomes, unsigned direct_bits);

// Chooses kind and width for a built palette and packs one palette index per entry.
[[nodiscard]] PalettedContainer pack_palette_indices(std::span<const std::int32_t> palette,
                                                     std::span<const std::uint32_t> indices,
                                                     bool biomes, unsigned direct_bits);

}  // namespace velmora::protocol
