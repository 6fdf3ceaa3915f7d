// Paletted containers. The palette build uses a per-thread id-to-index table so each id costs
// one lookup; only the slots a call used are cleared afterwards, so the table is reused
// across calls without a full reset.
#include "velmora/protocol/chunk.hpp"

#include <algorithm>

namespace velmora::protocol {

namespace {

// Marks a free slot in the table. It can't clash with a real index, since the fast path sees at
// most 0x100000 different ids.
constexpr std::uint32_t not_in_palette = 0xFFFFFFFF;
// Bounds the table: at most 1048576 four-byte slots, or 4 MiB, for each thread that uses it.
constexpr std::int32_t fast_path_limit = 0x100000;

// The smallest w with 2^w >= count.
unsigned bits_for(std::size_t count) {
    // A count of 0 or 1 gives 0 bits, 16 gives 4 and 17 gives 5.
    unsigned w = 0;
    while ((std::size_t{1} << w) < count) ++w;
    return w;
}

std::uint64_t mask_of(unsigned bits) {
    // Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
    return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

template <class Value>
std::vector<std::uint64_t> pack(std::size_t count, unsigned bits, Value value_at) {
    // Entries never straddle two words. With 5 bits, 12 fit in a word and its top 4 bits stay
    // zero, so 4096 entries take 342 words. bits must be 1 to 64, or a division by zero follows,
    // and each value must fit in bits because it is ORed in unmasked.
    const unsigned per_word = 64 / bits;
    std::vector<std::uint64_t> words((count + per_word - 1) / per_word, 0);
    for (std::size_t i = 0; i < count; ++i)
        words[i / per_word] |= value_at(i) << ((i % per_word) * bits);
    return words;
}

// Between calls every slot holds not_in_palette; build_palette_fast relies on that and restores
// it. Being per thread, it needs no lock.
thread_local std::vector<std::uint32_t> index_of_id;

// Needs a non-empty ids with every id from 0 up to below fast_path_limit, which
// write_paletted_container checks first: the largest id is dereferenced and each id indexes the
// table.
void build_palette_fast(std::span<const std::int32_t> ids, std::vector<std::int32_t>& palette,
                        std::vector<std::uint32_t>& indices) {
    const std::int32_t largest = *std::max_element(ids.begin(), ids.end());
    if (index_of_id.size() <= static_cast<std::size_t>(largest))
        index_of_id.resize(static_cast<std::size_t>(largest) + 1, not_in_palette);
    // No valid id is -1, so the first one always goes through the table; later repeats in a run
    // skip it.
    std::int32_t previous = -1;
    std::uint32_t previous_index = 0;
    for (std::int32_t id : ids) {
        if (id != previous) {
            std::uint32_t& slot = index_of_id[static_cast<std::size_t>(id)];
            if (slot == not_in_palette) {
                // The size before the push is the new entry's index. Ids 7, 7, 3, 7 give palette
                // 7, 3 and indices 0, 0, 1, 0.
                slot = static_cast<std::uint32_t>(palette.size());
                palette.push_back(id);
            }
            previous = id;
            previous_index = slot;
        }
        indices.push_back(previous_index);
    }
    // The palette lists exactly the ids whose slots were filled, so this clears them all. A slot
    // left behind would hand the next call an index into the wrong palette.
    for (std::int32_t id : palette) index_of_id[static_cast<std::size_t>(id)] = not_in_palette;
}

// Takes any id, negative ones included, at the cost of a linear search per id. Palette order is
// first appearance, as in the fast path, so both give the same result.
void build_palette_search(std::span<const std::int32_t> ids, std::vector<std::int32_t>& palette,
                          std::vector<std::uint32_t>& indices) {
    for (std::int32_t id : ids) {
        auto at = std::find(palette.begin(), palette.end(), id);
        if (at == palette.end()) {
            indices.push_back(static_cast<std::uint32_t>(palette.size()));
            palette.push_back(id);
        } else {
            indices.push_back(static_cast<std::uint32_t>(at - palette.begin()));
        }
    }
}

}  // namespace

PalettedContainer write_paletted_container(std::span<const std::int32_t> ids, bool biomes,
                                           unsigned direct_bits) {
    std::vector<std::int32_t> palette;
    std::vector<std::uint32_t> indices;
    indices.reserve(ids.size());
    const bool fast = !ids.empty() && std::all_of(ids.begin(), ids.end(), [](std::int32_t id) {
        return id >= 0 && id < fast_path_limit;
    });
    if (fast)
        build_palette_fast(ids, palette, indices);
    else
        build_palette_search(ids, palette, indices);
    return pack_palette_indices(palette, indices, biomes, direct_bits);
}

PalettedContainer pack_palette_indices(std::span<const std::int32_t> palette,
                                       std::span<const std::uint32_t> indices, bool biomes,
                                       unsigned direct_bits) {
    PalettedContainer out;
    const std::size_t size = palette.size();
    // A single value needs no indices, so data stays empty; an empty palette is written as the
    // single value 0.
    if (size <= 1) {
        out.palette = {size == 1 ? palette[0] : 0};
        return out;
    }
    const unsigned needed = bits_for(size);
    const std::size_t indirect_limit = biomes ? 8 : 256;
    if (size <= indirect_limit) {
        // Blocks use at least 4 bits, so 2 to 16 entries take 4 and 17 take 5, while biomes go as
        // low as 1.
        out.bits = static_cast<std::uint8_t>(biomes ? needed : std::max(needed, 4u));
        out.palette.assign(palette.begin(), palette.end());
        out.data = pack(indices.size(), out.bits,
                        [&](std::size_t i) { return std::uint64_t{indices[i]}; });
        return out;
    }
    // Direct: the ids themselves. An id outside the entry width (negative, or an unmapped
    // 4294967295 from a translator) would spill into its neighbours, so it is written as 0.
    const unsigned bits = std::min(std::max(direct_bits, needed), 64u);
    const std::uint64_t mask = mask_of(bits);
    out.bits = static_cast<std::uint8_t>(bits);
    out.data = pack(indices.size(), bits, [&](std::size_t i) {
        const std::int32_t id = palette[indices[i]];
        const std::uint64_t value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id));
        // The width follows the palette's size, not its largest id, so an id can still be too
        // wide: at 15 bits the mask is 32767 and id 40000 becomes 0.
        return (id < 0 || (value & ~mask) != 0) ? std::uint64_t{0} : value;
    });
    return out;
}

}  // namespace velmora::protocol
