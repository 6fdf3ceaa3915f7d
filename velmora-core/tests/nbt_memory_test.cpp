// What a decoded value holds: storage of exactly its size, the heap quota charging those same
// bytes, and a read that runs out of memory failing with an error instead of ending the
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include "nbt_test_support.hpp"
#include "velmora/core/nbt_codec.hpp"
#include "velmora/core/nbt_snbt.hpp"

// Counts allocations and, while a test asks it to, fails every one of 64 bytes or more past a
// set number (small ones still succeed, as they would when a large request fails).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> allocations{0};
std::atomic<long> fail_after{-1};   // -1: never fail
std::atomic<long> live{0};          // blocks given out and not yet given back
std::atomic<std::size_t> asked{0};  // bytes asked for, all told
void* counted(std::size_t size) {
    const long n = allocations.fetch_add(1, std::memory_order_relaxed);
    asked.fetch_add(size, std::memory_order_relaxed);
    const long limit = fail_after.load(std::memory_order_relaxed);
    if (limit >= 0 && n >= limit && size >= 64) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}
void release(void* p) {
    if (p != nullptr) live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}
}  // namespace
void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

namespace velmora::core {
namespace {

using nbt_test::bytes_of;

constexpr NbtLimits ROOMY{1 << 24, 1 << 24, 512};
const std::size_t INLINE_UNITS = JavaString().capacity();

// Heap bytes held below `tag`, counted from capacities, and how many of its containers and
// heap texts are larger than their content.
struct Held {
    std::uint64_t bytes = 0;
    std::uint64_t with_spare_room = 0;
};

void add_held(const NbtTag& tag, Held& out) {
    auto text = [&out](const JavaString& s) {
        if (s.capacity() <= INLINE_UNITS) return;
        out.with_spare_room += s.capacity() != s.size();
        out.bytes += 2 * (s.capacity() + 1);
    };
    auto array = [&out](const auto& v) {
        out.with_spare_room += v.capacity() != v.size();
        out.bytes += v.capacity() * sizeof(v[0]);
    };
    switch (tag.type()) {
        case NbtType::String:
            return text(*tag.as_string());
        case NbtType::ByteArray:
            return array(*tag.as_byte_array());
        case NbtType::IntArray:
            return array(*tag.as_int_array());
        case NbtType::LongArray:
            return array(*tag.as_long_array());
        case NbtType::List:
            array(*tag.as_list());
            for (const auto& element : *tag.as_list()) add_held(element, out);
            return;
        case NbtType::Compound:
            array(tag.as_compound()->entries());
            for (const auto& entry : *tag.as_compound()) {
                if (entry.key.on_heap()) out.bytes += 2 * entry.key.size();  // exactly its units
                add_held(entry.value, out);
            }
            return;
        default:
            return;
    }
}

std::uint64_t held(const NbtTag& tag) {
    Held out;
    add_held(tag, out);
    EXPECT_EQ(out.with_spare_room, 0u) << "containers or texts keep spare room";
    return out.bytes;
}

std::vector<std::uint8_t> network_bytes(const NbtTag& tag) {
    return write_network_nbt(tag, ROOMY).value();
}

NbtTag list_of_empty_compounds(std::size_t n) {
    return NbtTag(NbtList(n, NbtTag(NbtCompound{})));
}

NbtTag keys_in_reverse(int n) {
    NbtCompound c;
    for (int i = 0; i < n; ++i)
        c.insert(std::string_view("key_number_" + std::to_string(i)), NbtTag::of_int(i));
    return NbtTag(std::move(c));
}

TEST(NbtMemory, decoded_values_keep_no_spare_room_and_the_quota_charges_what_they_hold) {
    NbtCompound mixed;
    mixed.insert(std::string_view("short"), NbtTag::of_string("abc"));
    mixed.insert(std::string_view("a key longer than fits inline"), NbtTag::of_byte(1));
    mixed.insert(std::string_view("accented \xC3\xA9\xC3\xA9\xC3\xA9"),
                 NbtTag::of_string(std::string(40, 'x')));
    // Two-byte characters: a decoder that sizes a text by its bytes keeps half of it spare.
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
    mixed.insert(std::string_view("accents"), NbtTag::of_string(accents));
    mixed.insert(std::string_view("bytes"), NbtTag(NbtByteArray(100, 1)));
    mixed.insert(std::string_view("ints"), NbtTag(NbtIntArray(9, 2)));
    mixed.insert(std::string_view("longs"), NbtTag(NbtLongArray(3, 3)));
    mixed.insert(std::string_view("lists"),
                 NbtTag(NbtList{NbtTag(NbtList{NbtTag::of_int(1)}), NbtTag(NbtList{})}));
    // Compounds at one depth, each smaller than the one before it; then one with a repeat.
    NbtList shrinking;
    for (int n : {5, 3, 1, 0}) {
        NbtCompound c;
        for (int i = 0; i < n; ++i)
            c.insert(std::string_view(std::string(1, 'a' + i)), NbtTag::of_int(i));
        shrinking.emplace_back(std::move(c));
    }
    const NbtTag mixed_list(
        NbtList{NbtTag::of_int(1), NbtTag(NbtList{}), NbtTag::of_string("a longer text")});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool charged_beyond = false;  // by what the read made and let go again
    };
    const Case cases[] = {
        {"a list of empty compounds", network_bytes(list_of_empty_compounds(1000))},
        {"a compound of one entry", bytes_of("0a 01 00 01 61 05 00")},
        {"keys in reverse order", network_bytes(keys_in_reverse(300))},
        {"texts, arrays and nested lists", network_bytes(NbtTag(std::move(mixed)))},
        {"repeated keys",
         bytes_of("0a 01 00 01 61 01 01 00 01 62 02 01 00 01 61 03 01 00 01 61 04 00"), true},
        {"a mixed list, its elements wrapped", network_bytes(mixed_list), true},
        {"compounds of a shrinking shape", network_bytes(NbtTag(std::move(shrinking)))},
        {"a compound with a repeat after one of two entries",
         bytes_of("09 0a 00 00 00 02 01 00 01 61 01 01 00 01 62 02 00 "
                  "01 00 01 61 03 01 00 01 61 04 00"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = read_network_nbt(c.bytes, ROOMY);
        ASSERT_TRUE(plain.has_value()) << plain.error().text();
        const std::uint64_t bytes_held = held(plain->value);

        NbtReader reader(c.bytes, ROOMY);
        reader.position = 1;
        reader.heap_quota = NbtHeapQuota{UINT64_MAX, 0};
        auto quoted = read_nbt_tag(reader, c.bytes[0], 0);
        ASSERT_TRUE(quoted.has_value()) << quoted.error().text();
        EXPECT_TRUE(*quoted == plain->value);
        EXPECT_EQ(held(*quoted), bytes_held);
        // The root's own place is charged too; a repeated key is charged each time it comes,
        // and a wrapped list element for its wrapper as well.
        if (c.charged_beyond) {
            EXPECT_GT(reader.heap_quota->total, sizeof(NbtTag) + bytes_held);
        } else {
            EXPECT_EQ(reader.heap_quota->total, sizeof(NbtTag) + bytes_held);
        }
    }
}

TEST(NbtMemory, an_empty_compound_in_a_list_holds_only_its_place) {
    // One byte of input per element: 1.75 MB of them once held over a gigabyte.
    const std::size_t n = 1'750'000;
    std::vector<std::uint8_t> input = bytes_of("0a 00 00 09 00 01 6c 0a");
    for (int shift = 24; shift >= 0; shift -= 8)
        input.push_back(static_cast<std::uint8_t>(n >> shift));
    input.insert(input.end(), n, 0x00);
    input.push_back(0x00);
    auto value = read_named_nbt(input, NBT_CHUNK_READ_LIMITS);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    EXPECT_EQ(held(value->value), n * sizeof(NbtTag) + sizeof(NbtCompound::Entry));
}

TEST(NbtMemory, values_read_from_text_keep_no_spare_room) {
    std::string repeated = "{";
    for (int i = 0; i < 1000; ++i) repeated += "a:1,";
    repeated += "b:2}";
    const std::string cases[] = {
        repeated,
        "{e:1,d:2,c:3,b:4,a:5}",
        "[1,2,3,4,5]",
        "[B;1b,2b,3b,4b,5b]",
        "[I;1,2,3,4,5]",
        "[L;1L,2L,3L,4L,5L]",
        "'a quoted text of some length'",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        auto value = snbt_to_nbt(text);
        ASSERT_TRUE(value.has_value()) << value.error().message;
        held(*value);
    }
    // A thousand repeats of one key leave one entry, and room for no more.
    EXPECT_EQ(snbt_to_nbt(repeated)->as_compound()->entries().capacity(), 2u);
}

TEST(NbtMemory, a_thread_that_reads_gives_back_everything_when_it_ends) {
    NbtList items;
    for (int i = 0; i < 300; ++i) {
        NbtCompound item;
        item.insert(std::string_view("id"), NbtTag::of_string("minecraft:cobblestone"));
        item.insert(std::string_view("count"), NbtTag::of_int(i));
        items.emplace_back(std::move(item));
    }
    const auto input = network_bytes(NbtTag(std::move(items)));
    const long before = live.load();
    std::thread reader([&input] {
        for (int i = 0; i < 3; ++i) {
            auto value = read_network_nbt(input, ROOMY);
            ASSERT_TRUE(value.has_value());
        }
    });
    reader.join();
    EXPECT_EQ(live.load(), before);
}

TEST(NbtMemory, nested_lists_that_claim_the_whole_input_reserve_it_once) {
    // 500 lists of lists, each claiming 20,000 elements: the bytes left could hold that many
    // for any one of them, not for all. The innermost holds one 100 kB byte array, then the
    // input ends. Reserving every list's count would take 500 times 800 kB.
    const std::uint32_t claimed = 20'000;
    const std::uint32_t array = 100'000;
    std::vector<std::uint8_t> input{0x09};
    auto count = [&input](std::uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8)
            input.push_back(static_cast<std::uint8_t>(n >> shift));
    };
    for (int level = 0; level < 500; ++level) {
        input.push_back(0x09);
        count(claimed);
    }
    input.push_back(0x07);
    count(1);
    count(array);
    input.insert(input.end(), array, 0x07);

    const std::size_t before = asked.load();
    auto value = read_network_nbt(input, NBT_CHUNK_READ_LIMITS);
    const std::size_t used = asked.load() - before;
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), (NbtError{"truncated input", input.size()}));
    // The array, the outer claim once (40 bytes of tag per element), and the frames.
    EXPECT_LT(used, 20u * input.size());
}

TEST(NbtMemory, a_read_value_owns_everything_once_its_input_is_gone) {
    NbtCompound c;
    c.insert(std::string_view("a key longer than fits inline"),
             NbtTag::of_string("minecraft:stone"));
    c.insert(std::string_view("short"), NbtTag::of_string("abc"));
    c.insert(std::string_view("bytes"), NbtTag(NbtByteArray(300, 5)));
    c.insert(std::string_view("longs"), NbtTag(NbtLongArray(40, -2)));
    c.insert(std::string_view("list"), NbtTag(NbtList{NbtTag::of_string("an element text")}));
    const NbtTag expected(std::move(c));
    auto input = std::make_unique<std::vector<std::uint8_t>>(network_bytes(expected));
    auto value = read_network_nbt(*input, ROOMY);
    ASSERT_TRUE(value.has_value());
    std::fill(input->begin(), input->end(), 0xEE);
    input.reset();
    EXPECT_TRUE(value->value == expected);
}

TEST(NbtMemory, running_out_of_memory_is_a_failed_read) {
    // Texts too long for the thread's block cache, so each one asks the heap.
    NbtList items;
    for (int i = 0; i < 200; ++i) {
        NbtCompound item;
        item.insert(std::string_view("a key longer than fits inline"),
                    NbtTag::of_string(std::string(1100, 'x')));
        items.emplace_back(std::move(item));
    }
    const auto input = network_bytes(NbtTag(std::move(items)));
    // The first large allocation fails, or one further into the read.
    for (long limit : {0L, 1L, 5L, 50L, 150L}) {
        SCOPED_TRACE(limit);
        std::expected<NetworkNbt, NbtError> value;
        fail_after = allocations.load() + limit;
        value = read_network_nbt(input, ROOMY);
        fail_after = -1;
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message, "heap quota exceeded");
    }
    EXPECT_TRUE(read_network_nbt(input, ROOMY).has_value());
}

}  // namespace
}  // namespace velmora::core
