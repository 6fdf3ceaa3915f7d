// NBT values in memory: compound order, lookups, copies and equality.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>

#include "nbt_test_support.hpp"
#include "velmora/core/nbt.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

// Counts allocations so the look-up test can see that `get` takes no memory.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// The replaced forms of operator new below all pass through `counted`, which adds to this counter,
// so it takes in what gtest and the standard library allocate as well as the NBT code. A test
// reads it before and after the calls it watches and compares the two. Relaxed order is enough
// because no other data is published through the count.
std::atomic<long> allocations{0};
void* counted(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would take for exhausted memory. Asking
    // for one byte keeps a zero-sized new from failing.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace
// A throwing operator new may not return null, so a failed malloc becomes bad_alloc here and in
// the array form. The nothrow forms pass the null on to the caller instead.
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
// Since the memory comes from malloc, each delete form has to end in free. The sized forms ignore
// the size, which free has no use for.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace velmora::core {
namespace {

// Copies the keys in iteration order, so one comparison with a vector checks order, content and
// count together.
std::vector<JavaString> keys_of(const NbtCompound& c) {
    std::vector<JavaString> keys;
    for (const auto& e : c) keys.push_back(e.key.str());
    return keys;
}

TEST(NbtCompound, iterates_in_java_string_order_whatever_the_insertion_order) {
    NbtCompound c;
    for (const char* k : {"b", "ab", "a", ""}) c.insert(std::string_view(k), NbtTag::of_byte(1));
    EXPECT_EQ(keys_of(c), (std::vector<JavaString>{u"", u"a", u"ab", u"b"}));

    // U+1F600 is the pair D83D DE00, which sorts before U+FFFD (code point order would not).
    NbtCompound emoji;
    // U+FFFD goes in first, so a compound that merely kept insertion order would fail here.
    emoji.insert(std::string_view("\xEF\xBF\xBD"), NbtTag::of_byte(1));
    emoji.insert(std::string_view("\xF0\x9F\x98\x80"), NbtTag::of_byte(2));
    EXPECT_EQ(keys_of(emoji),
              (std::vector<JavaString>{JavaString{0xD83D, 0xDE00}, JavaString{0xFFFD}}));

    // from_entries sorts too, and of repeated keys keeps the last value.
    NbtCompound::Entries entries;
    // The two "z" entries stand on either side of "a", so repeats have to be found even when they
    // are not neighbours. Three entries become two, and "z" holds 3, not 1.
    entries.push_back({u"z", NbtTag::of_int(1)});
    entries.push_back({u"a", NbtTag::of_int(2)});
    entries.push_back({u"z", NbtTag::of_int(3)});
    NbtCompound built = NbtCompound::from_entries(std::move(entries));
    EXPECT_EQ(keys_of(built), (std::vector<JavaString>{u"a", u"z"}));
    EXPECT_EQ(*built.get("z")->as_int(), 3);
}

TEST(NbtCompound, insert_replaces_in_place_and_hands_back_the_old_value) {
    NbtCompound c;
    // The returned optional is empty when the key is new. Only a replacement has an old value to
    // hand back.
    EXPECT_FALSE(c.insert(std::string_view("k"), NbtTag::of_int(1)).has_value());
    c.insert(std::string_view("m"), NbtTag::of_int(9));
    // "k" exists with 1, so that tag comes back, 2 takes its place, and the size stays at 2
    // because no second entry is made.
    auto old = c.insert(std::string_view("k"), NbtTag::of_int(2));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(*old->as_int(), 1);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(*c.get("k")->as_int(), 2);
    EXPECT_EQ(keys_of(c), (std::vector<JavaString>{u"k", u"m"}));

    auto removed = c.remove(std::string_view("k"));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed->as_int(), 2);
    // Removing the same key again finds nothing and must leave "m" alone, hence the size of 1
    // below.
    EXPECT_FALSE(c.remove(std::string_view("k")).has_value());
    EXPECT_EQ(c.size(), 1u);
}

TEST(NbtCompound, get_gives_none_for_other_types_and_absent_keys) {
    NbtCompound c;
    c.insert(std::string_view("name"), NbtTag::of_string("stone"));
    // The key is "été": five bytes in UTF-8 but three UTF-16 units, so the look-up is also tried
    // where the byte and unit lengths differ.
    c.insert(std::string_view("\xC3\xA9t\xC3\xA9"), NbtTag::of_int(5));
    const NbtTag tag(c);
    EXPECT_EQ(*NbtCompound::get(tag, "name")->as_string(), u"stone");
    EXPECT_EQ(*tag.get("\xC3\xA9t\xC3\xA9")->as_int(), 5);
    // "nam" is a prefix of the stored "name". A comparison that stopped at the end of the shorter
    // key would return a false hit.
    EXPECT_EQ(NbtCompound::get(tag, "nam"), nullptr);
    // The static form accepts a tag of another type and answers null. The string tag below even
    // holds the text "name", to show that only compound keys are matched.
    EXPECT_EQ(NbtCompound::get(NbtTag(NbtList{}), "name"), nullptr);
    EXPECT_EQ(NbtCompound::get(NbtTag::of_string("name"), "name"), nullptr);
    EXPECT_EQ(NbtCompound::get(NbtTag(), "name"), nullptr);
}

TEST(NbtCompound, get_allocates_nothing_once_the_thread_is_warm) {
    NbtCompound c;
    for (int i = 0; i < 100; ++i)
        c.insert(std::string_view("key_with_a_long_name_" + std::to_string(i)), NbtTag::of_int(i));
    const NbtTag tag(std::move(c));
    ASSERT_NE(NbtCompound::get(tag, "key_with_a_long_name_50"), nullptr);  // warms the buffer
    // Read after the warm-up call, so what that first look-up may allocate is left out. Anything
    // that allocates between here and the comparison, even on another thread, makes the test fail,
    // so keep assertions and string building out of the loop.
    const long before = allocations.load();
    int found = 0;
    // Each round makes one hit, one ASCII miss and one non-ASCII miss. Only the hit adds to
    // `found`, which gives 1000 after 1000 rounds.
    for (int round = 0; round < 1000; ++round) {
        found += NbtCompound::get(tag, "key_with_a_long_name_7") != nullptr;
        found += NbtCompound::get(tag, "absent") != nullptr;
        found += NbtCompound::get(tag, "\xC3\xA9") != nullptr;
    }
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(found, 1000);
}

TEST(NbtTag, copies_compare_by_bits_and_are_independent) {
    NbtCompound c;
    // These bits are a NaN, which is unequal to itself as a float. The copy can equal the original
    // only if the bits are compared.
    c.insert(std::string_view("nan"), NbtTag::of_float_bits(0x7FC00001U));
    c.insert(std::string_view("list"), NbtTag(NbtList{NbtTag::of_int(1), NbtTag::of_string("x")}));
    NbtTag original(std::move(c));
    NbtTag copy = original;
    EXPECT_TRUE(copy == original);
    *copy.as_compound()->get("list")->as_list()->at(0).as_int() = 2;
    // The write went to a list inside the copy's compound. The original must still read 1, which
    // proves that the copy shares no nested storage.
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(*original.get("list")->as_list()->at(0).as_int(), 1);

    // Two NaNs with different payloads are different values here, and so are 0.0 and -0.0, which
    // compare equal as doubles but differ in the sign bit. The same number under another tag type
    // is unequal too.
    EXPECT_FALSE(NbtTag::of_float_bits(0x7FC00001U) == NbtTag::of_float_bits(0x7FC00002U));
    EXPECT_FALSE(NbtTag::of_double(0.0) == NbtTag::of_double(-0.0));
    EXPECT_FALSE(NbtTag::of_int(1) == NbtTag::of_long(1));

    // Assigning a value from inside itself.
    NbtTag nested(NbtList{NbtTag(NbtList{NbtTag::of_byte(3)})});
    // The source lives inside the destination, so the assignment must take the inner list out
    // before it frees the old content. Otherwise it would read freed memory. Afterwards `nested`
    // is the inner list, whose first element is the byte 3.
    nested = std::move(nested.as_list()->at(0));
    EXPECT_EQ(*nested.as_list()->at(0).as_byte(), 3);
}

// Equality is the oracle of the round-trip tests, so every difference must be seen: in a key
// as in a value, at the first entry as at the last, however deep.
TEST(NbtTag, equality_sees_every_differing_key_and_value) {
    auto compound = [](std::vector<std::pair<const char*, NbtTag>> entries) {
        NbtCompound c;
        // `entries` is the lambda's own copy, so its values can be moved into the compound without
        // touching the caller's.
        for (auto& [k, v] : entries) c.insert(std::string_view(k), std::move(v));
        return NbtTag(std::move(c));
    };
    auto one = [] { return NbtTag::of_int(1); };
    struct Case {
        const char* name;
        NbtTag a;
        NbtTag b;
        bool equal;
    };
    // Where a key differs, the values on both sides are alike, so a comparison that skipped keys
    // would call the pair equal and fail the case.
    const Case cases[] = {
        {"same keys and values", compound({{"a", one()}, {"b", one()}}),
         compound({{"a", one()}, {"b", one()}}), true},
        {"first key differs, values alike", compound({{"a", one()}}), compound({{"b", one()}}),
         false},
        {"first of two keys differs", compound({{"a", one()}, {"c", one()}}),
         compound({{"b", one()}, {"c", one()}}), false},
        {"last key differs", compound({{"a", one()}, {"b", one()}}),
         compound({{"a", one()}, {"c", one()}}), false},
        {"a key is a prefix of the other", compound({{"a", one()}}), compound({{"ab", one()}}),
         false},
        {"the empty key against another", compound({{"", one()}}), compound({{"x", one()}}), false},
        {"a nested key differs", compound({{"n", compound({{"a", one()}})}}),
         compound({{"n", compound({{"b", one()}})}}), false},
        {"a key inside a list differs", NbtTag(NbtList{compound({{"a", one()}})}),
         NbtTag(NbtList{compound({{"b", one()}})}), false},
        {"a value differs after a key", compound({{"a", one()}, {"b", one()}}),
         compound({{"a", one()}, {"b", NbtTag::of_int(2)}}), false},
        {"one more entry", compound({{"a", one()}}), compound({{"a", one()}, {"b", one()}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are checked because a one-sided walk can miss a difference: going
        // through {a} finds every entry again in {a, b}, while the reverse does not.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        // The list case has no compound at its top, so as_compound gives null there. The other
        // cases also exercise the compound's own operator==.
        if (c.a.as_compound() != nullptr) {
            EXPECT_EQ(*c.a.as_compound() == *c.b.as_compound(), c.equal);
        }
    }
}

TEST(NbtTag, a_hundred_thousand_levels_are_built_copied_compared_and_freed_on_a_small_stack) {
    // 256 KiB over 100,000 levels is less than three bytes a level, so a copy, comparison or
    // destructor that recursed once per level would overflow the stack.
    nbt_test::run_on_small_stack(256 * 1024, [] {
        NbtTag deep = NbtTag::of_int(1);
        // Even steps wrap the tree in a compound and odd steps in a list, so both containers occur
        // 50,000 times, alternating. The last step, 99,999, is odd, which makes the outermost tag
        // a list.
        for (int i = 0; i < 100'000; ++i) {
            if (i % 2 != 0) {
                NbtList list;  // not an initializer list: that would copy the whole tree
                list.push_back(std::move(deep));
                list.push_back(NbtTag::of_byte(0));
                deep = NbtTag(std::move(list));
            } else {
                NbtCompound c;
                c.insert(std::string_view("k"), std::move(deep));
                deep = NbtTag(std::move(c));
            }
        }
        NbtTag copy = deep;
        EXPECT_TRUE(copy == deep);
        NbtCompound holder;
        holder.insert(std::string_view("deep"), std::move(copy));
        // Both trees are destroyed here, as a tag and from inside a bare compound.
    });
}

TEST(JavaString, conversions_pair_surrogates_and_replace_lone_ones) {
    struct Case {
        JavaString units;
        std::string utf8;
    };
    // DC00 D800 is a pair in the wrong order, so each half counts as lone and gives its own
    // U+FFFD. The last case starts with a NUL, so its length is passed explicitly: 1 + 2 + 3 + 3 =
    // 9 bytes.
    const Case cases[] = {
        {JavaString{0xD800, 0x0041},
         "\xEF\xBF\xBD"
         "A"},
        {JavaString{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {JavaString{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {JavaString{0xDBFF}, "\xEF\xBF\xBD"},
        {JavaString{0x0000, 0x00E9, 0x0800, 0xFFFF},
         std::string("\0\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF", 9)},
    };
    for (const auto& c : cases) EXPECT_EQ(java_string_to_string(c.units), c.utf8);
    // Bytes that are not UTF-8 become U+FFFD on the way in.
    EXPECT_EQ(java_string_from_str("a\xFF\xC3"), (JavaString{u'a', 0xFFFD, 0xFFFD}));

    // The fixed seed gives the same 500 strings on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
        std::u32string chars;
        for (int k = 0; k < 8; ++k) {
            char32_t cp = rng() % 0x110000;
            // Surrogates have no well-formed UTF-8 encoding and would come back as U+FFFD, so they
            // are swapped for "A" to keep the round trip exact.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x41;
            // Positions 0, 3 and 6 are forced to ASCII, which a draw from the whole code point
            // range would seldom hit. This mixes short and long sequences in one string.
            chars.push_back(k % 3 == 0 ? static_cast<char32_t>(rng() % 0x80) : cp);
        }
        // The bytes are encoded by hand so that the expected text does not depend on the
        // conversions under test. For U+00E9, 0xE9 >> 6 is 3, giving C3, and the low six bits are
        // 0x29, giving A9.
        std::string utf8;
        for (char32_t cp : chars) {
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                utf8 += static_cast<char>(0xC0 | cp >> 6);
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                utf8 += static_cast<char>(0xE0 | cp >> 12);
                utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | cp >> 18);
                utf8 += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        const JavaString units = java_string_from_str(utf8);
        std::size_t expected_units = 0;
        // A code point above U+FFFF takes a surrogate pair, so it counts as two units.
        for (char32_t cp : chars) expected_units += cp > 0xFFFF ? 2 : 1;
        EXPECT_EQ(units.size(), expected_units);
        EXPECT_EQ(java_string_to_string(units), utf8);
    }
}

// ---- parse_java_uuid ------------------------------------------------------------------

TEST(JavaUuid, lenient_pieces_are_read_and_malformed_text_refused) {
    struct Case {
        std::string text;
        std::optional<JavaUuid> expected;
    };
    // The pieces fill 32, 16, 16, 16 and 48 bits, and longer ones keep their low bits:
    // 7fffffffffffffff leaves FFFFFFFF in the first field. 8000000000000000 no longer fits a
    // signed 64-bit number and is refused. Arabic-Indic and fullwidth digits are read, so
    // fullwidth A is 10. With 27 leading zeros the text is 36 units long and accepted; with 28 it
    // is 37 and refused.
    const Case cases[] = {
        {"1-2-3-4-5", JavaUuid{0x0000000100020003ULL, 0x0004000000000005ULL}},
        {"+f-0-0-0-0", JavaUuid{0x0000000F00000000ULL, 0}},
        {"123e4567-e89b-12d3-a456-426614174000",
         JavaUuid{0x123e4567e89b12d3ULL, 0xa456426614174000ULL}},
        {"00000000000000001-0-0-0-0", JavaUuid{0x0000000100000000ULL, 0}},
        {"7fffffffffffffff-0-0-0-0", JavaUuid{0xFFFFFFFF00000000ULL, 0}},
        {"\xD9\xA1-\xEF\xBC\xA1-0-0-\xEF\xBC\xA6",
         JavaUuid{0x00000001000A0000ULL, 0x000000000000000FULL}},
        {"8000000000000000-0-0-0-0", std::nullopt},
        {"1-2-3-4", std::nullopt},
        {"1-2-3-4-5-6", std::nullopt},
        {"1--3-4-5", std::nullopt},
        {"+-1-2-3-4", std::nullopt},
        {"1-2-3-4-5 ", std::nullopt},
        {"g-0-0-0-0", std::nullopt},
        {"\xEF\xBC\xA7-0-0-0-0", std::nullopt},
        {"\xF0\x9D\x9F\x8E-0-0-0-0", std::nullopt},
        {std::string(28, '0') + "1-2-3-4-5", std::nullopt},  // 37 units
        {std::string(27, '0') + "1-2-3-4-5",
         JavaUuid{0x0000000100020003ULL, 0x0004000000000005ULL}},
        {"\xF0\x9F\x98\x80" + std::string(23, '0') + "1-2-3-4-5",
         std::nullopt},  // 36 bytes, 37 units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_java_uuid(c.text), c.expected);
    }
}

TEST(JavaUuid, agrees_with_java_uuid_from_string) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    std::vector<std::string> texts = {"1-2-3-4-5",
                                      "+f-0-0-0-0",
                                      "ffffffff-ffff-ffff-ffff-ffffffffffff",
                                      "00000000000000001-0-0-0-0",
                                      "8000000000000000-0-0-0-0",
                                      "7fffffffffffffff-1ffff-1ffff-1ffff-fffffffffffffff",
                                      "\xD9\xA1\xD9\xA9-\xEF\xBC\xA1-0-0-\xEF\xBD\x86",
                                      "\xEF\xBC\xA7-0-0-0-0",
                                      "1--3-4-5",
                                      "-1-2-3-4",
                                      "1-2-3-4-",
                                      "++1-2-3-4-5",
                                      "\xE0\xA5\xA7-2-3-4-5"};
    std::mt19937 rng(11);
    const char pool[] = "0123456789abcdefABCDEF-+g";
    for (int i = 0; i < 300; ++i) {
        std::string t;
        // Lengths run from 9 to 38, so they fall on both sides of the 36-unit limit.
        const int n = 9 + static_cast<int>(rng() % 30);
        // A dash at every fifth position gives many texts several pieces, while the pool's own
        // "-", "+" and "g" produce malformed ones. The -1 keeps the array's closing NUL out of the
        // draw.
        for (int k = 0; k < n; ++k) t += (k % 5 == 4) ? '-' : pool[rng() % (sizeof pool - 1)];
        texts.push_back(t);
    }
    std::string request;
    // One line goes out per text and the answers are matched by order alone, so a text must not
    // contain a line feed.
    for (const auto& t : texts) request += "uuid " + t + "\n";
    auto java = VELMORA_RUN_JAVA("NbtPeer", {}, request);
    ASSERT_EQ(java.exit_code, 0) << java.err;
    std::istringstream lines(java.out);
    std::string line;
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(std::getline(lines, line));
        auto ours = parse_java_uuid(t);
        if (line == "invalid") {
            EXPECT_FALSE(ours.has_value());
            continue;
        }
        ASSERT_TRUE(ours.has_value());
        char buf[40];
        // Two zero-padded groups of 16 hex digits and a space make 33 characters, which fit the
        // buffer with their NUL. The format has to match the peer's line exactly, since the two
        // are compared as text.
        std::snprintf(buf, sizeof buf, "%016llx %016llx",
                      static_cast<unsigned long long>(ours->most_significant),
                      static_cast<unsigned long long>(ours->least_significant));
        EXPECT_EQ(buf, line);
    }
}

}  // namespace
}  // namespace velmora::core
