// Reading the spawn chunk from level.dat: "spawn"/"pos" when it is three ints, else SpawnX
// and SpawnZ. Anything missing or damaged gives (0, 0) without a word.
#include "spawn_chunk.hpp"

#include <limits>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/world/compression.hpp"

namespace velmora::server::prune {

std::pair<std::int32_t, std::int32_t> read_spawn_chunk(const std::filesystem::path& world) {
    const auto file = platform::read_whole_file(world / "level.dat");
    if (!file) return {0, 0};
    std::vector<std::uint8_t> nbt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file->data());
    if (!world::compression::decompress(world::region::ChunkCompression::Gzip,
                                        std::span(bytes, file->size()), 0x40000000, nbt))
        return {0, 0};
    if (nbt.size() < 3 || nbt[0] != 10) return {0, 0};
    core::NbtReader reader(
        nbt, core::NbtLimits{0x40000000, std::numeric_limits<std::uint64_t>::max(), 512});
    // The tree costs a bounded multiple of its bytes; more than that is not a level.dat.
    reader.heap_quota = core::NbtHeapQuota{64 * std::uint64_t(nbt.size()) + (1 << 20), 0};
    reader.position = 3 + (std::uint64_t(nbt[1]) << 8 | nbt[2]);
    auto root = core::read_nbt_tag(reader, 10, 0);
    if (!root) return {0, 0};
    const core::NbtTag* data = root->get("Data");
    if (data == nullptr || data->as_compound() == nullptr) return {0, 0};
    std::optional<std::pair<std::int32_t, std::int32_t>> block;
    if (const core::NbtTag* spawn = data->get("spawn");
        spawn != nullptr && spawn->as_compound() != nullptr)
        if (const core::NbtTag* pos = spawn->get("pos");
            pos != nullptr && pos->as_int_array() != nullptr && pos->as_int_array()->size() == 3)
            block = std::pair{(*pos->as_int_array())[0], (*pos->as_int_array())[2]};
    if (!block) {
        const core::NbtTag* x = data->get("SpawnX");
        const core::NbtTag* z = data->get("SpawnZ");
        if (x == nullptr || z == nullptr || x->as_int() == nullptr || z->as_int() == nullptr)
            return {0, 0};
        block = std::pair{*x->as_int(), *z->as_int()};
    }
    return {block->first >> 4, block->second >> 4};
}

}  // namespace velmora::server::prune
