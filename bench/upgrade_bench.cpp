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
#include <sstream>
#include <string>
#include <vector>

#include "velmora/core/nbt_snbt.hpp"
#include "velmora/world/datafix/schema_walker.hpp"
#include "velmora/world/datafix/upgrade.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using velmora::core::NbtTag;
using namespace velmora::datafix;

constexpr std::string_view catalogue_keys =
    "1000 1010 1020 1020 1050 1060 1070 1080 1090 1100 1110 1130 1350 1430 1470 1650 1650 5020 "
    "5020 7000 7010 7020 7030 7040 7050 8040 8060 8081 8130 8130 8200 10220 11250 11250 14500 "
    "14511 14512 14513 14513 14514 14514 14515 14515 14515 14515 14515 14516 14516 14517 14560 "
    "14580 14580 14580 14600 14660 14740 14740 14740 14750 14800 14800 14830 14830 14840 14840 "
    "14840 14860 14860 14870 14870 14880 14880 14880 14880 14880 14900 14900 14920 14940 14960 "
    "15000 15010 15020 15060 15100 15100 15100 15100 15100 15140 15140 15140 15150 16240 18000 "
    "18020 18020 18030 19040 19050 19110 19140 19170 19180 19180 19200 19250 19280 19280 19460 "
    "19480 19530 19550 19550 19610 19630 21000 21000 22020 22090 22090 22110 22180 25010 25030 "
    "25030 25050 25080 25080 25090 25090 25110 25111 25140 25140 25140 25140 25140 25140 25160 "
    "25160 25180 25180 25230 25270 25280 25280 25290 25310 25330 25350 25370 25380 25500 25520 "
    "25530 26790 26800 26800 26900 26900 26910 26910 26930 26960 26960 27000 27010 27020 27070 "
    "27100 27170 27170 28250 28310 28320 28320 28380 28410 28420 28430 28430 28460 29670 29700 "
    "30770 30840 30860 30860 30870 30900 30930 30940 30970 30970 30970 30970 30970 31080 32090 "
    "33220 34380 34380 34380 34390 34391 34400 34400 34470 34480 34500 34510 34590 35640 35641 "
    "35650 35660 35680 36830 36850 36920 36920 38000 38030 38071 38080 38081 38082 38090 38120 "
    "38130 38140 38180 38180 38181 38182 38184 38185 38186 38200 38200 38250 38250 38250 38280 "
    "38330 39380 39390 39450 39450 40540 40550 40590 40610 40640 40670 40670 40680 40680 40810 "
    "41730 41750 41750 41760 41760 41800 41810 41810 41810 41870 41870 41870 41870 41870 41870 "
    "42900 42910 42910 42920 42930 42940 42960 42970 42990 43000 43010 43030 43030 43050 43060 "
    "43070 43090 43090 43110 43120 43140 44200 44240 44240 44240 45350 45370 45410 45410 45440 "
    "45480 45480 46490 46570 46580 47630 47630 47660 47690 47690 47710 47710 48850 48880 49960 "
    "49961 49970 50020 50020 50060 50070 50080 50080 50090 50120 50130 50140 50160";

thread_local std::uint64_t steps_run = 0;
thread_local std::uint64_t values_met = 0;

// A stand-in fix: one walk at the key before its own for one of the kinds item fixes touch.
template <DatafixType Target>
void stand_in_fix(FixStep& step) {
    ++steps_run;
    auto record = [](NbtTag&) { ++values_met; };
    SchemaWalker(record, step.key - 1, Target).walk(step.root, step.value);
}

const FixRegistry& stand_ins() {
    static const FixRegistry registry = [] {
        constexpr void (*steps[])(FixStep&) = {
            &stand_in_fix<DatafixType::ItemStack>, &stand_in_fix<DatafixType::ItemName>,
            &stand_in_fix<DatafixType::TextComponent>, &stand_in_fix<DatafixType::BlockEntity>,
            &stand_in_fix<DatafixType::DataComponents>};
        std::vector<FixEntry> entries;
        std::istringstream in{std::string(catalogue_keys)};
        std::size_t i = 0;
        for (VersionKey k; in >> k; ++i) entries.push_back({k, steps[i % std::size(steps)]});
        return FixRegistry(std::move(entries));
    }();
    return registry;
}

std::string stack_of(int version, std::string_view id, std::string_view extra_old,
                     std::string_view extra_new) {
    if (version < 3800) return fmt::format(R"({{id:"{}",Count:1b{}}})", id, extra_old);
    return fmt::format(R"({{id:"{}",count:1{}}})", id, extra_new);
}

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
    if (!parsed) std::abort();
    return std::move(*parsed);
}

const char* const kinds[] = {"plain", "named_enchanted", "shulker_box"};

void BM_upgrade(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int version = static_cast<int>(state.range(1));
    const NbtTag original = value_of(kind, version);
    (void)stand_ins();
    std::uint64_t steps = 0, allocs = 0;
    for (auto _ : state) {
        NbtTag value = original;
        steps_run = 0;
        const auto before = allocations.load(std::memory_order_relaxed);
        auto done = upgrade(stand_ins(), DatafixType::ItemStack, value, version, 5023);
        allocs += allocations.load(std::memory_order_relaxed) - before;
        if (!done) {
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
    state.counters["allocs_per_step"] =
        benchmark::Counter(steps ? static_cast<double>(allocs) / static_cast<double>(steps) : 0);
}

// The floor: a deep copy of the same value, what any rewrite in place costs at least.
void BM_clone(benchmark::State& state) {
    const NbtTag original =
        value_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const auto before = allocations.load(std::memory_order_relaxed);
        NbtTag copy = original;
        allocs += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(copy);
    }
    state.SetLabel(fmt::format("{} from {}", kinds[state.range(0)], state.range(1)));
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void versions(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < 3; ++kind)
        for (int version : {1343, 3700, 3817}) b->Args({kind, version});
}

BENCHMARK(BM_upgrade)->Apply(versions);
BENCHMARK(BM_clone)->Apply(versions);

}  // namespace
