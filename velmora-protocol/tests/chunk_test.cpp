// Chunk data: paletted containers packed the way the game packs them.
#include "velmora/protocol/chunk.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace velmora::protocol {
namespace {

// Entry i of a container, read back by the packing rule.
std::uint64_t entry(const PalettedContainer& c, std::size_t i) {
    // Entries do not straddle words. With 5 bits a word holds 12, so entry 13 is in word 1 at
    // shift 5. A width of 0 would divide by zero, so callers must skip single-value containers.
    const unsigned per_word = 64 / c.bits;
    // Shifting a 64-bit value by 64 is undefined, so the full width gets its own mask.
    const std::uint64_t mask = c.bits == 64 ? ~0ull : (1ull << c.bits) - 1;
    return (c.data[i / per_word] >> ((i % per_word) * c.bits)) & mask;
}

// Ids repeat as base + i % distinct: count 5, distinct 2, base 100 gives 100, 101, 100, 101, 100.
// The distinct count must be above zero.
std::vector<std::int32_t> cycle(std::size_t count, std::int32_t distinct, std::int32_t base = 0) {
    std::vector<std::int32_t> ids(count);
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = base + static_cast<std::int32_t>(i % static_cast<std::size_t>(distinct));
    return ids;
}

TEST(PalettedContainer, chooses_kind_width_and_word_count_like_the_game) {
    // The direct field is the width passed in, while bits, palette and words are the expected
    // results. A palette size of 0 means entries hold ids themselves.
    struct Case {
        const char* name;
        std::vector<std::int32_t> ids;
        bool biomes;
        unsigned direct;
        unsigned bits;
        std::size_t palette;
        std::size_t words;
    } cases[] = {
        {"one block id", std::vector<std::int32_t>(4096, 9), false, 15, 0, 1, 0},
        {"two block ids use the minimum of 4", cycle(4096, 2), false, 15, 4, 2, 256},
        {"16 block ids", cycle(4096, 16), false, 15, 4, 16, 256},
        {"17 block ids", cycle(4096, 17), false, 15, 5, 17, 342},
        {"256 block ids", cycle(4096, 256), false, 15, 8, 256, 512},
        {"300 block ids go direct", cycle(4096, 300), false, 15, 15, 0, 1024},
        {"direct widens to the palette's need", cycle(4096, 300), false, 4, 9, 0, 586},
        {"one biome", std::vector<std::int32_t>(64, 3), true, 6, 0, 1, 0},
        {"two biomes take 1 bit", cycle(64, 2), true, 6, 1, 2, 1},
        {"3 biomes", cycle(64, 3), true, 6, 2, 3, 2},
        {"8 biomes", cycle(64, 8), true, 6, 3, 8, 4},
        {"9 biomes go direct", cycle(64, 9), true, 6, 6, 0, 7},
        {"no entries", {}, false, 15, 0, 1, 0},
    };
    for (const auto& c : cases) {
        auto out = write_paletted_container(c.ids, c.biomes, c.direct);
        EXPECT_EQ(out.bits, c.bits) << c.name;
        EXPECT_EQ(out.palette.size(), c.palette) << c.name;
        EXPECT_EQ(out.data.size(), c.words) << c.name;
        // A single-value container has no words, and entry() would divide by its zero width.
        if (out.bits == 0) continue;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            std::uint64_t v = entry(out, i);
            std::int64_t id =
                out.palette.empty() ? static_cast<std::int64_t>(v) : out.palette.at(v);
            ASSERT_EQ(id, c.ids[i]) << c.name << " entry " << i;
        }
        // Unused high bits of every word and unused entries of the last word stay zero.
        const unsigned per_word = 64 / out.bits;
        const unsigned used = per_word * out.bits;
        // At 5 bits, 12 entries use 60 bits and the top four must be zero. When entries fill the
        // word, the shift would be 64, which is undefined.
        if (used < 64) {
            for (auto w : out.data) EXPECT_EQ(w >> used, 0u) << c.name;
        }
        // For 17 ids the last word holds 4096 % 12 = 4 entries, so everything above bit 20 must be
        // zero. A remainder of 0 means the last word is full.
        const std::size_t tail = c.ids.size() % per_word;
        if (tail != 0) {
            EXPECT_EQ(out.data.back() >> (tail * out.bits), 0u) << c.name;
        }
    }
}

TEST(PalettedContainer, alternating_ids_pack_low_bits_first) {
    auto out = write_paletted_container(cycle(4096, 2), false, 15);
    EXPECT_EQ(out.palette, (std::vector<std::int32_t>{0, 1}));
    // Sixteen 4-bit indices fit in a word. Entry 0 is the lowest digit, so indices 0, 1 read as
    // hex 10 repeated.
    for (auto w : out.data) ASSERT_EQ(w, 0x1010101010101010u);
}

TEST(PalettedContainer, palette_keeps_first_appearance_order) {
    std::vector<std::int32_t> ids(4096, 5);
    ids[3] = 2;
    ids[4] = 2;
    ids[10] = 7;
    ids[11] = 5;
    auto out = write_paletted_container(ids, false, 15);
    // Id 5 leads because it fills entry 0. Its return at entry 11 adds no second palette slot.
    EXPECT_EQ(out.palette, (std::vector<std::int32_t>{5, 2, 7}));
}

TEST(PalettedContainer, ids_outside_the_fast_table_give_the_same_container) {
    // Same pattern with ids shifted out of the per-thread table's range, or negative.
    for (std::int32_t base : {2000000, -50}) {
        // Twenty distinct ids need 5 bits whatever their values, so only the palettes of far and
        // near may differ.
        auto far = write_paletted_container(cycle(4096, 20, base), false, 15);
        auto near = write_paletted_container(cycle(4096, 20, 100), false, 15);
        EXPECT_EQ(far.bits, near.bits);
        EXPECT_EQ(far.data, near.data);
        EXPECT_EQ(far.palette.front(), base);
    }
    // And the per-thread table is clean again: a later call sees a fresh palette.
    auto again = write_paletted_container(cycle(4096, 2, 101), false, 15);
    // Ids 101 and 102 were also in the earlier palettes starting at 100. A leftover table entry
    // would make them look already known and keep them out of this palette.
    EXPECT_EQ(again.palette, (std::vector<std::int32_t>{101, 102}));
}

TEST(PalettedContainer, a_direct_id_outside_the_entry_width_cannot_spill_into_its_neighbours) {
    std::vector<std::int32_t> ids = cycle(4096, 300);
    ids[1] = -1;  // an unmapped id
    auto out = write_paletted_container(ids, false, 15);
    ASSERT_EQ(out.bits, 15);
    EXPECT_EQ(entry(out, 0), 0u);
    // The unmapped id becomes 0. Cutting -1 down to 15 bits would have given 32767 instead.
    EXPECT_EQ(entry(out, 1), 0u);
    EXPECT_EQ(entry(out, 2), 2u);
    EXPECT_EQ(out.data[0] >> 60, 0u);
}

TEST(PalettedContainer, a_direct_width_of_64_holds_one_id_per_word) {
    // The 300 palette slots are more than a block palette holds, so ids are stored directly. Slot
    // i holds id i here, which is why the last word must be 299.
    auto out = pack_palette_indices(
        cycle(300, 300),
        [] {
            std::vector<std::uint32_t> idx(300);
            std::iota(idx.begin(), idx.end(), 0u);
            return idx;
        }(),
        false, 64);
    EXPECT_EQ(out.bits, 64);
    ASSERT_EQ(out.data.size(), 300u);
    EXPECT_EQ(out.data[299], 299u);
}

}  // namespace
}  // namespace velmora::protocol
