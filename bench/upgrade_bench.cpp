// The upgrade engine on the item stacks older clients send: a plain stack, a named and
// enchanted one and a full shulker box, from data versions 1343, 3700 and 3817 to 5023,
// through stand-in fixes at the catalogue's 333 keys that each walk the value once and
// record what they meet. The floor is a deep copy of the same value; allocations are counted
// per upgrade and per fix step that ran.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "catalogue_keys.hpp"
#include "velmora/core/nbt_snbt.hpp"
#include "velmora/world/datafix/schema_walker.hpp"
#include "velmora/world/datafix/upgrade.hpp"

namespace {

// This count only grows. The benchmarks read it before and after the work and add the difference,
// so allocations made elsewhere drop out. It is atomic because the replaced operator new serves
// every thread of the process.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Replaces the allocator for the whole program. The standard array and nothrow forms forward here
// by default and are counted too, while over-aligned requests and direct malloc calls are not.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// Compilers may call this form when they know the size. It must free in the same way, as the
// memory came from malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using velmora::core::NbtTag;
using namespace velmora::datafix;

// Zeroed before each upgrade and read after it. Being per thread, it counts only steps that run on
// the benchmark's own thread.
thread_local std::uint64_t steps_run = 0;
thread_local std::uint64_t values_met = 0;

// A stand-in fix: one walk at the key before its own for one of the kinds item fixes touch.
template <DatafixType Target>
void stand_in_fix(FixStep& step) {
    ++steps_run;
    auto record = [](NbtTag&) { ++values_met; };
    SchemaWalker(record, step.key - 1, Target).walk(step.root, step.value);
}

// Built on the first call and kept until exit, so the returned reference stays valid.
const FixRegistry& stand_ins() {
    static const FixRegistry registry = [] {
        // The target kind is a template argument, which makes each entry a plain function pointer
        // with no captured state.
        constexpr void (*steps[])(FixStep&) = {
            &stand_in_fix<DatafixType::ItemStack>, &stand_in_fix<DatafixType::ItemName>,
            &stand_in_fix<DatafixType::TextComponent>, &stand_in_fix<DatafixType::BlockEntity>,
            &stand_in_fix<DatafixType::DataComponents>};
        std::vector<FixEntry> entries;
        std::size_t i = 0;
        // Hands out the five functions in turn: key 0 gets ItemStack, key 4 DataComponents, key 5
        // ItemStack again. With 333 keys the first three functions get 67 keys and the last two
        // 66.
        for (VersionKey k : velmora::datafix::testing::catalogue_keys())
            entries.push_back({k, steps[i++ % std::size(steps)]});
        return FixRegistry(std::move(entries));
    }();
    return registry;
}

// Both extras must be empty or start with a comma, since they follow the count directly; the
// version picks which one is used. For 1343, stone with ",Damage:0s" becomes
// {id:"minecraft:stone",Count:1b,Damage:0s}.
std::string stack_of(int version, std::string_view id, std::string_view extra_old,
                     std::string_view extra_new) {
    if (version < 3800) return fmt::format(R"({{id:"{}",Count:1b{}}})", id, extra_old);
    return fmt::format(R"({{id:"{}",count:1{}}})", id, extra_new);
}

// The literals here are passed as arguments, not as format strings, so their braces stay single.
// Those in shulker_box are formatted and need doubled braces.
std::string named_enchanted(int version) {
    if (version < 1400)
        return stack_of(
            version, "minecraft:diamond_sword",
            R"(,Damage:3s,tag:{display:{Name:"Blade",Lore:["sharp"]},ench:[{id:16s,lvl:5s}]})", "");
    if (version < 3800)
        return stack_of(
            version, "minecraft:diamond_sword",
            R"(,tag:{Damage:3,display:{Name:'{"text":"Blade"}',Lore:['{"text":"sharp"}']},Enchantments:[{id:"minecraft:sharpness",lvl:5s}]})",
            "");
    return stack_of(
        version, "minecraft:diamond_sword", "",
        R"(,components:{"minecraft:damage":3,"minecraft:custom_name":'{"text":"Blade"}',"minecraft:lore":['{"text":"sharp"}'],"minecraft:enchantments":{levels:{"minecraft:sharpness":5}}})");
}

std::string shulker_box(int version) {
    std::string items;
    for (int slot = 0; slot < 27; ++slot) {
        if (slot) items += ',';
        // The old form puts a byte Slot beside the stack's own fields; the new one nests the stack
        // under item, with an int slot.
        if (version < 3800) {
            items += fmt::format(R"({{Slot:{}b,id:"minecraft:cobblestone",Count:64b}})", slot);
        } else {
            items +=
                fmt::format(R"({{slot:{},item:{{id:"minecraft:cobblestone",count:64}}}})", slot);
        }
    }
    if (version < 3800)
        return stack_of(
            version, "minecraft:shulker_box",
            fmt::format(R"(,tag:{{BlockEntityTag:{{id:"minecraft:shulker_box",Items:[{}]}}}})",
                        items),
            "");
    return stack_of(version, "minecraft:shulker_box", "",
                    fmt::format(R"(,components:{{"minecraft:container":[{}]}})", items));
}

NbtTag value_of(int kind, int version) {
    std::string text;
    if (kind == 0) text = stack_of(version, "minecraft:stone", ",Damage:0s", "");
    if (kind == 1) text = named_enchanted(version);
    if (kind == 2) text = shulker_box(version);
    auto parsed = velmora::core::snbt_to_nbt(text);
    // The texts are built in this file, so a parse failure is a mistake here and ends the run.
    if (!parsed) std::abort();
    return std::move(*parsed);
}

// Indexed by the same number that value_of takes, so the order must match its branches.
const char* const kinds[] = {"plain", "named_enchanted", "shulker_box"};

void BM_upgrade(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int version = static_cast<int>(state.range(1));
    const NbtTag original = value_of(kind, version);
    (void)stand_ins();
    std::uint64_t steps = 0, allocs = 0;
    for (auto _ : state) {
        // The upgrade changes its value in place, so each round needs a new copy. That copy is
        // timed, but its allocations are not counted because the counter is read after it.
        NbtTag value = original;
        steps_run = 0;
        const auto before = allocations.load(std::memory_order_relaxed);
        auto done = upgrade(stand_ins(), DatafixType::ItemStack, value, version, 5023);
        allocs += allocations.load(std::memory_order_relaxed) - before;
        if (!done) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(done.error().message.c_str());
            break;
        }
        steps += steps_run;
        benchmark::DoNotOptimize(value);
    }
    state.SetLabel(fmt::format("{} from {}", kinds[kind], version));
    state.counters["steps"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    // Both totals grow with the iterations, so their ratio needs no averaging: 600 allocations
    // over 300 steps give 2. With no steps run it reports 0.
    state.counters["allocs_per_step"] =
        benchmark::Counter(steps ? static_cast<double>(allocs) / static_cast<double>(steps) : 0);
}

// The floor: a deep copy of the same value, what any rewrite in place costs at least.
void BM_clone(benchmark::State& state) {
    const NbtTag original =
        value_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        // Read before the copy here, because the copy is the work being measured.
        const auto before = allocations.load(std::memory_order_relaxed);
        NbtTag copy = original;
        allocs += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(copy);
    }
    state.SetLabel(fmt::format("{} from {}", kinds[state.range(0)], state.range(1)));
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

// Three kinds by three versions make nine runs. Both benchmarks use this list, so each upgrade row
// has a clone row to compare with.
void versions(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < 3; ++kind)
        for (int version : {1343, 3700, 3817}) b->Args({kind, version});
}

BENCHMARK(BM_upgrade)->Apply(versions);
BENCHMARK(BM_clone)->Apply(versions);

}  // namespace
