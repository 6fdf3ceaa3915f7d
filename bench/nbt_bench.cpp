// NBT codec throughput: a chunk-sized compound (24 sections with block-state and light
// arrays, palettes, heightmaps, block entities) and a small item compound, read and
// written; the validating skipper; and NbtCompound::get with literal keys.
//
// BM_PeerReadChunk reads the same chunk bytes with prismarine-nbt under node, in the same
// run; install it first with `npm ci --prefix bench/nbt_peer`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora::core;

// Two values are built in memory, a large chunk and a small item, and the codec is timed on them
// in both directions. The read and skip benchmarks share encoded bytes that are made once on first
// use, while the write and lookup benchmarks build their own tag tree before the loop. The peer
// benchmark writes the same chunk bytes to a file for node to read. Throughput is given in encoded
// bytes, so reading, skipping and writing can be compared.
NbtTag str(const std::string& s) {
    return NbtTag::of_string(s);
}

// Makes one palette entry. Properties is left out when there are none, so the palette mixes
// compounds of one and of two members.
NbtCompound block(const std::string& name,
                  std::vector<std::pair<std::string, std::string>> properties) {
    NbtCompound c;
    c.insert(std::string_view("Name"), str(name));
    if (!properties.empty()) {
        NbtCompound p;
        for (auto& [k, v] : properties) p.insert(std::string_view(k), str(v));
        c.insert(std::string_view("Properties"), NbtTag(std::move(p)));
    }
    return c;
}

NbtTag make_chunk() {
    // A fixed seed gives the same array contents on each run, so sizes and timings can be compared
    // between runs.
    std::mt19937_64 rng(42);
    NbtCompound root;
    root.insert(std::string_view("DataVersion"), NbtTag::of_int(4189));
    root.insert(std::string_view("xPos"), NbtTag::of_int(-12));
    root.insert(std::string_view("zPos"), NbtTag::of_int(31));
    root.insert(std::string_view("yPos"), NbtTag::of_int(-4));
    root.insert(std::string_view("Status"), str("minecraft:full"));
    root.insert(std::string_view("LastUpdate"), NbtTag::of_long(912345));
    root.insert(std::string_view("InhabitedTime"), NbtTag::of_long(4410));
    root.insert(std::string_view("isLightOn"), NbtTag::of_byte(1));

    NbtList sections;
    // Runs from -4 to 19, which is 24 sections, starting at the yPos written above.
    for (int y = -4; y < 20; ++y) {
        NbtCompound section;
        section.insert(std::string_view("Y"), NbtTag::of_byte(static_cast<std::int8_t>(y)));
        NbtList palette;
        palette.emplace_back(block("minecraft:stone", {}));
        palette.emplace_back(block("minecraft:deepslate", {{"axis", "y"}}));
        palette.emplace_back(block("minecraft:iron_ore", {}));
        palette.emplace_back(block("minecraft:water", {{"level", "0"}}));
        palette.emplace_back(block("minecraft:oak_stairs", {{"facing", "north"},
                                                            {"half", "bottom"},
                                                            {"shape", "straight"},
                                                            {"waterlogged", "false"}}));
        palette.emplace_back(block("minecraft:air", {}));
        palette.emplace_back(block("minecraft:grass_block", {{"snowy", "false"}}));
        palette.emplace_back(block("minecraft:dirt", {}));
        NbtCompound states;
        states.insert(std::string_view("palette"), NbtTag(std::move(palette)));
        // 256 longs are 2048 bytes, as much as each of the two light arrays below. A section thus
        // holds 6144 bytes in these three arrays, and 24 sections hold 147456, so bulk array
        // copying is a large share of the chunk's work.
        NbtLongArray data(256);
        // The cast keeps the generator's 64 bits as they are, so about half the values are
        // negative.
        for (auto& v : data) v = static_cast<std::int64_t>(rng());
        states.insert(std::string_view("data"), NbtTag(std::move(data)));
        section.insert(std::string_view("block_states"), NbtTag(std::move(states)));
        NbtCompound biomes;
        biomes.insert(std::string_view("palette"),
                      NbtTag(NbtList{str("minecraft:plains"), str("minecraft:river")}));
        biomes.insert(std::string_view("data"), NbtTag(NbtLongArray{0x1111111111111111LL}));
        section.insert(std::string_view("biomes"), NbtTag(std::move(biomes)));
        NbtByteArray block_light(2048), sky_light(2048);
        for (auto& v : block_light) v = static_cast<std::int8_t>(rng());
        for (auto& v : sky_light) v = static_cast<std::int8_t>(rng());
        section.insert(std::string_view("BlockLight"), NbtTag(std::move(block_light)));
        section.insert(std::string_view("SkyLight"), NbtTag(std::move(sky_light)));
        // Moved, like the other finished parts, so the nested arrays are not copied while the tree
        // is put together.
        sections.emplace_back(std::move(section));
    }
    root.insert(std::string_view("sections"), NbtTag(std::move(sections)));

    NbtCompound heightmaps;
    // Four arrays of 37 longs add 1184 bytes, little beside the sections.
    for (const char* name :
         {"MOTION_BLOCKING", "MOTION_BLOCKING_NO_LEAVES", "OCEAN_FLOOR", "WORLD_SURFACE"}) {
        NbtLongArray data(37);
        for (auto& v : data) v = static_cast<std::int64_t>(rng());
        heightmaps.insert(std::string_view(name), NbtTag(std::move(data)));
    }
    root.insert(std::string_view("Heightmaps"), NbtTag(std::move(heightmaps)));

    // Full chests: a chunk's many small compounds, as a storage room has them.
    NbtList entities;
    // 15 chests of 27 slots make 405 item compounds with three members each. This part costs
    // allocations and key handling, where the sections cost mostly array bytes.
    for (int i = 0; i < 15; ++i) {
        NbtCompound be;
        be.insert(std::string_view("id"), str("minecraft:chest"));
        // The x values run from -190 to -176, so no two chests share a position.
        be.insert(std::string_view("x"), NbtTag::of_int(-190 + i));
        be.insert(std::string_view("y"), NbtTag::of_int(64));
        be.insert(std::string_view("z"), NbtTag::of_int(500));
        be.insert(std::string_view("keepPacked"), NbtTag::of_byte(0));
        NbtList items;
        for (int slot = 0; slot < 27; ++slot) {
            NbtCompound item;
            item.insert(std::string_view("Slot"), NbtTag::of_byte(static_cast<std::int8_t>(slot)));
            item.insert(std::string_view("id"), str("minecraft:cobblestone"));
            item.insert(std::string_view("count"), NbtTag::of_int(64));
            items.emplace_back(std::move(item));
        }
        be.insert(std::string_view("Items"), NbtTag(std::move(items)));
        entities.emplace_back(std::move(be));
    }
    root.insert(std::string_view("block_entities"), NbtTag(std::move(entities)));
    // The parentheses choose the count-and-value form: 24 elements, each an empty list. The
    // References and starts compounds below are empty as well, so the codec also meets containers
    // with no content.
    root.insert(std::string_view("PostProcessing"), NbtTag(NbtList(24, NbtTag(NbtList{}))));
    NbtCompound structures;
    structures.insert(std::string_view("References"), NbtTag(NbtCompound{}));
    structures.insert(std::string_view("starts"), NbtTag(NbtCompound{}));
    root.insert(std::string_view("structures"), NbtTag(std::move(structures)));
    return NbtTag(std::move(root));
}

// A small value with little array data, where the cost lies in names, strings and nesting. The
// enchantment levels sit three compounds below the item: components, enchantments, levels.
NbtTag make_item() {
    NbtCompound item;
    item.insert(std::string_view("id"), str("minecraft:diamond_sword"));
    item.insert(std::string_view("count"), NbtTag::of_int(1));
    NbtCompound components;
    NbtCompound levels;
    levels.insert(std::string_view("minecraft:sharpness"), NbtTag::of_int(5));
    levels.insert(std::string_view("minecraft:unbreaking"), NbtTag::of_int(3));
    NbtCompound enchantments;
    enchantments.insert(std::string_view("levels"), NbtTag(std::move(levels)));
    components.insert(std::string_view("minecraft:enchantments"), NbtTag(std::move(enchantments)));
    components.insert(std::string_view("minecraft:damage"), NbtTag::of_int(17));
    components.insert(std::string_view("minecraft:custom_name"), str("{\"text\":\"Blade\"}"));
    item.insert(std::string_view("components"), NbtTag(std::move(components)));
    return NbtTag(std::move(item));
}

// The function-local static is encoded on the first call and then shared by reference, so the
// read, skip and peer benchmarks see identical bytes. value() throws if the write fails, so none
// of them can run on a failed encoding.
const std::vector<std::uint8_t>& chunk_file_bytes() {
    static const auto bytes = write_named_nbt(u"", make_chunk(), NBT_NETWORK_WRITE_LIMITS).value();
    return bytes;
}

// Cached like the chunk, but written in the network form, so it has to be read with
// read_network_nbt and not with read_named_nbt.
const std::vector<std::uint8_t>& item_bytes() {
    static const auto bytes = write_network_nbt(make_item(), NBT_NETWORK_WRITE_LIMITS).value();
    return bytes;
}

void BM_ReadChunk(benchmark::State& state) {
    // Fetched before the loop, so building and encoding the chunk on first use stays out of the
    // timing.
    const auto& bytes = chunk_file_bytes();
    for (auto _ : state) {
        auto value = read_named_nbt(bytes, NBT_CHUNK_READ_LIMITS);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // A plain counter, not a rate: it shows the encoded size beside the throughput.
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadChunk);
// A fixed count, for instruction counts under callgrind (the per-read figure is the total
// of BM_ReadChunk divided by 100, destruction of the value included).
BENCHMARK(BM_ReadChunk)->Iterations(100);

// One warm read by the peer, timed by the peer itself over two seconds.
void BM_PeerReadChunk(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path peer = VELMORA_NBT_PEER;
    if (!fs::exists(peer / "node_modules" / "prismarine-nbt")) {
        state.SkipWithError("prismarine-nbt is not installed: npm ci --prefix bench/nbt_peer");
        return;
    }
    const auto& bytes = chunk_file_bytes();
    velmora::testing::TempDir dir;
    // The peer is a separate process and takes its input from a file. The bytes are written
    // unchanged, and the temporary directory lives until this function returns.
    velmora::testing::write_file(
        dir / "chunk.nbt",
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (auto _ : state) {
        const auto run = velmora::testing::run_process(
            {"node", (peer / "read_chunk.js").string(), (dir / "chunk.nbt").string(), "2"});
        if (run.exit_code != 0) {
            state.SkipWithError(("the peer failed: " + run.err).c_str());
            return;
        }
        // The peer's output is taken as the seconds for one read, so node's start-up and warm-up
        // do not count. stod throws if the output does not begin with a number.
        state.SetIterationTime(std::stod(run.out));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
// Without a fixed count the library would repeat until the manual time added up to its minimum,
// and a figure of a few milliseconds would then start node many times over.
BENCHMARK(BM_PeerReadChunk)->UseManualTime()->Iterations(1);

void BM_WriteChunk(benchmark::State& state) {
    const NbtTag chunk = make_chunk();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = write_network_nbt(chunk, NBT_NETWORK_WRITE_LIMITS);
        // The chunk never changes, so each write has the same size and the last one can stand for
        // all of them in the byte count.
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    // Each iteration gets its output as a new result, so making that buffer is part of this
    // figure; the benchmark below leaves it out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteChunk);

// The writer alone: one buffer kept across writes, as a connection's writer would.
void BM_WriteChunkReusedBuffer(benchmark::State& state) {
    const NbtTag chunk = make_chunk();
    NbtWriter writer(NBT_NETWORK_WRITE_LIMITS);
    for (auto _ : state) {
        // clear() empties the buffer but keeps its capacity, so writes after the first need not
        // grow it again. The node count is set back with it, so that it does not add up from one
        // write to the next.
        writer.output.clear();
        writer.nodes = 0;
        benchmark::DoNotOptimize(write_nbt(writer, chunk, 0));
    }
    // Read after the loop, when the buffer still holds the last write.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * writer.output.size()));
}
BENCHMARK(BM_WriteChunkReusedBuffer);

void BM_SkipChunk(benchmark::State& state) {
    const auto& bytes = chunk_file_bytes();
    for (auto _ : state) {
        // The cursor starts at byte 3, where the root's payload begins. The type id in bytes[0] is
        // passed separately because the payload does not carry it. A root name of another length
        // would move this offset.
        NbtCursor cursor{bytes, 3};
        // Walks the payload without building a value, so the gap to BM_ReadChunk is roughly the
        // cost of making and destroying the tags.
        benchmark::DoNotOptimize(skip_nbt_payload(cursor, bytes[0], 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SkipChunk);

void BM_ReadItem(benchmark::State& state) {
    // The item is so small that fixed costs per call weigh much more here than in the chunk's
    // figure.
    const auto& bytes = item_bytes();
    for (auto _ : state) {
        auto value = read_network_nbt(bytes, NBT_NETWORK_READ_LIMITS);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadItem);
// As for the chunk, a second registration with a known count: the total divided by 1000 is the
// cost of one read.
BENCHMARK(BM_ReadItem)->Iterations(1000);

void BM_WriteItem(benchmark::State& state) {
    // Built once outside the loop, so only the encoding is timed.
    const NbtTag item = make_item();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = write_network_nbt(item, NBT_NETWORK_WRITE_LIMITS);
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteItem);

void BM_Get(benchmark::State& state) {
    const NbtTag chunk = make_chunk();
    for (auto _ : state) {
        // The root has 13 members. InhabitedTime was inserted seventh and block_entities eleventh,
        // and the third key is missing, so hits at two places and a miss are averaged together.
        benchmark::DoNotOptimize(NbtCompound::get(chunk, "InhabitedTime"));
        benchmark::DoNotOptimize(NbtCompound::get(chunk, "block_entities"));
        benchmark::DoNotOptimize(NbtCompound::get(chunk, "absent"));
    }
    // Three lookups make up an iteration, so the item rate is lookups per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 3));
}
BENCHMARK(BM_Get);

}  // namespace
