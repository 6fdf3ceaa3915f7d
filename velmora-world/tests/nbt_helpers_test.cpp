// The upgrade's NBT helpers: ids, edits that never fail, and Java's narrowing and UUID
// layout checked against JDK 17.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "velmora/testing/process.hpp"
#include "velmora/world/datafix/nbt_helpers.hpp"

namespace velmora::datafix {
namespace {

using core::NbtList;

// Entries go through nbt_put one at a time, so the expected values in these tests depend on the
// same function that some of them check.
NbtTag compound(std::initializer_list<std::pair<std::string_view, NbtTag>> entries) {
    NbtTag tag{NbtCompound{}};
    for (const auto& [key, value] : entries) nbt_put(tag, key, value);
    return tag;
}

TEST(NbtHelpers, namespaced_ids) {
    // An id with no namespace, or an empty one before the colon, gains "minecraft:", which turns
    // even "" into "minecraft:". Text with characters outside the allowed set, such as the capital
    // in "Stone", the space in "a b" or a second colon, comes back unchanged instead of being
    // repaired or rejected.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"stone", "minecraft:stone"},
        {":stone", "minecraft:stone"},
        {"mod:thing", "mod:thing"},
        {"", "minecraft:"},
        {"my_mod-2.x:a/b.c_d", "my_mod-2.x:a/b.c_d"},
        {"Stone", "Stone"},
        {"a b", "a b"},
        {"a:b:c", "a:b:c"},
        {"a/b:c", "a/b:c"},  // no slash in a namespace
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [text, normal] : cases)
        EXPECT_EQ(normalize_namespaced_id(text), normal) << text;
    // The stored id is normalized before the comparison, so "chest" matches "minecraft:chest". An
    // id that is not a string, or a tag that is not a compound, answers false instead of failing.
    EXPECT_TRUE(id_is(compound({{"id", NbtTag::of_string("chest")}}), "minecraft:chest"));
    EXPECT_FALSE(id_is(compound({{"id", NbtTag::of_int(1)}}), "minecraft:chest"));
    EXPECT_FALSE(id_is(NbtTag::of_string("chest"), "minecraft:chest"));
}

TEST(NbtHelpers, edits_on_values_of_the_wrong_kind_change_nothing) {
    // A default tag is the one wrong kind that nbt_put converts: it becomes a compound holding the
    // new entry. The string below keeps its value.
    NbtTag end;
    nbt_put(end, "a", NbtTag::of_int(1));
    EXPECT_EQ(end, compound({{"a", NbtTag::of_int(1)}}));
    NbtTag text = NbtTag::of_string("x");
    nbt_put(text, "a", NbtTag::of_int(1));
    EXPECT_EQ(text, NbtTag::of_string("x"));
    EXPECT_FALSE(nbt_remove(text, "a"));

    // Renaming onto a key that exists replaces its value: "new" held 2 and ends with the 1 that
    // came from "old". With the source key missing, the second rename must leave the target alone
    // instead of erasing it.
    NbtTag tag = compound({{"old", NbtTag::of_int(1)}, {"new", NbtTag::of_int(2)}});
    nbt_rename(tag, "old", "new");
    EXPECT_EQ(tag, compound({{"new", NbtTag::of_int(1)}}));
    nbt_rename(tag, "missing", "new");
    EXPECT_EQ(tag, compound({{"new", NbtTag::of_int(1)}}));
}

TEST(NbtHelpers, lenient_numbers_and_vectors) {
    EXPECT_EQ(nbt_as_int(nullptr, 7), 7);
    // Text is not parsed as a number, so "5" yields the fallback 7 just as a null pointer does.
    const NbtTag s = NbtTag::of_string("5");
    EXPECT_EQ(nbt_as_int(&s, 7), 7);
    // 4294967297 is 2^32 + 1, and keeping the low 32 bits leaves 1.
    const NbtTag l = NbtTag::of_long(4294967297);
    EXPECT_EQ(nbt_as_int(&l, 0), 1);
    // Truth means "not equal to zero" in the value's own type. Negative zero equals zero, so it is
    // false despite the true fallback, and NaN equals nothing, so it is true. 2^32 must be true
    // although narrowing it to an int first would give 0.
    const NbtTag neg_zero = NbtTag::of_float(-0.0f);
    const NbtTag nan = NbtTag::of_double(std::nan(""));
    const NbtTag big = NbtTag::of_long(4294967296);
    EXPECT_FALSE(nbt_as_bool(&neg_zero, true));
    EXPECT_TRUE(nbt_as_bool(&nan, false));
    EXPECT_TRUE(nbt_as_bool(&big, false));

    // Each int keeps its low eight bits as a signed byte: 300 - 256 = 44 and -129 + 256 = 127.
    const NbtTag ints(core::NbtIntArray{300, -129});
    EXPECT_EQ(nbt_to_byte_vec(&ints), (std::vector<std::int8_t>{44, 127}));
    // One element that is not a number voids the whole conversion; the leading 1 is not returned
    // as a partial result. An empty list is different: it converts to an empty vector, not to
    // nullopt.
    NbtList mixed;
    mixed.push_back(NbtTag::of_int(1));
    mixed.push_back(NbtTag::of_string("x"));
    const NbtTag mixed_tag(mixed);
    EXPECT_EQ(nbt_to_int_vec(&mixed_tag), std::nullopt);
    const NbtTag empty{NbtList{}};
    EXPECT_EQ(nbt_to_int_vec(&empty), std::vector<std::int32_t>{});
    EXPECT_EQ(nbt_to_long_vec(&s), std::nullopt);
    // Elements of a packed array come back wrapped as tags of the array's own element type, here
    // bytes.
    const NbtTag bytes(core::NbtByteArray{-1, 2});
    const auto values = nbt_list_values(&bytes);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], NbtTag::of_byte(-1));
}

TEST(NbtHelpers, block_positions_and_uuid_pairs) {
    // Coordinates may be of mixed numeric types: the double 2.7 is cut to 2 and the byte -3 keeps
    // its sign.
    EXPECT_EQ(
        block_pos_to_int_array(compound(
            {{"X", NbtTag::of_int(1)}, {"Y", NbtTag::of_double(2.7)}, {"Z", NbtTag::of_byte(-3)}})),
        NbtTag(core::NbtIntArray{1, 2, -3}));
    // Without Z there is no position to build, so the input tag itself is returned.
    const NbtTag partial = compound({{"X", NbtTag::of_int(1)}, {"Y", NbtTag::of_int(2)}});
    EXPECT_EQ(block_pos_to_int_array(partial), partial);

    // The prefix is joined with "Most" and "Least" to find the halves. Each long splits into its
    // high and low 32 bits, most significant half first, so 1 and 2 become {0, 1, 0, 2}. Both old
    // keys disappear and unrelated ones stay.
    NbtTag owner = compound({{"OwnerMost", NbtTag::of_long(1)},
                             {"OwnerLeast", NbtTag::of_long(2)},
                             {"keep", NbtTag::of_int(0)}});
    replace_uuid_pair(owner, "Owner", "Owner");
    EXPECT_EQ(owner, compound({{"Owner", NbtTag(core::NbtIntArray{0, 1, 0, 2})},
                               {"keep", NbtTag::of_int(0)}}));
    // Both halves must be longs. Here Least is an int, so nothing is replaced and the valid Most
    // is not removed either. An empty prefix makes the keys plain "Most" and "Least".
    const NbtTag half = compound({{"Most", NbtTag::of_long(-1)}, {"Least", NbtTag::of_int(0)}});
    NbtTag unchanged = half;
    replace_uuid_pair(unchanged, "", "UUID");
    EXPECT_EQ(unchanged, half);
    EXPECT_EQ(uuid_from_long_pair(compound({{"M", NbtTag::of_long(-1)}, {"L", NbtTag::of_long(5)}}),
                                  "M", "L"),
              NbtTag(core::NbtIntArray{-1, -1, 0, 5}));
}

// A final newline adds no empty line at the end, which lets the callers compare the number of
// lines with the number of values they sent.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(NbtHelpers, narrowing_matches_java_casts) {
    std::mt19937_64 random(20261227);
    // Java clamps a double that is out of range to the nearest int or long and turns NaN into 0. A
    // byte goes through int first, so 300.7 becomes 300 and then 44, while 1e20 becomes 2147483647
    // and then -1.
    std::vector<double> doubles = {0.0,
                                   -0.0,
                                   -2.9,
                                   2.9,
                                   1e20,
                                   -1e20,
                                   2147483647.5,
                                   -2147483648.9,
                                   2147483648.0,
                                   9.3e18,
                                   -9.3e18,
                                   1e10,
                                   std::numeric_limits<double>::infinity(),
                                   std::nan(""),
                                   -std::numeric_limits<double>::infinity(),
                                   300.7,
                                   -129.2};
    for (int i = 0; i < 300; ++i) doubles.push_back(std::bit_cast<double>(random()));
    // Random bit patterns seldom land near the integer limits, so these values are scaled by 2^0
    // to 2^69. Starting from at most a million, exponents up to 11 stay within int and up to 43
    // within long; larger ones can reach the clamping.
    for (int i = 0; i < 300; ++i)
        doubles.push_back(std::ldexp(static_cast<double>(random() % 2000000) - 1e6,
                                     static_cast<int>(random() % 70)));
    std::string input;
    // The raw bits are sent in hex, so NaN payloads, negative zero and the last digit of each
    // value reach Java without decimal rounding.
    for (double d : doubles) input += fmt::format("{:x}\n", std::bit_cast<std::uint64_t>(d));
    auto jdk = VELMORA_RUN_JAVA("NarrowingPeer", {"double"}, input);
    ASSERT_EQ(jdk.exit_code, 0) << jdk.err;
    auto expected = lines_of(jdk.out);
    // The sizes must agree before the loop indexes expected by the position in doubles.
    ASSERT_EQ(expected.size(), doubles.size());
    for (std::size_t i = 0; i < doubles.size(); ++i)
        EXPECT_EQ(fmt::format("{} {} {}", narrow_to_int(doubles[i]), narrow_to_long(doubles[i]),
                              narrow_to_byte(doubles[i])),
                  expected[i])
            << doubles[i];

    // 2147483520 is the largest float below 2^31, and 2147483648 is the next one, where clamping
    // to int begins.
    std::vector<float> floats = {1e10f, -1e10f, 2147483520.0f, 2147483648.0f, -0.5f, 44.9f};
    for (int i = 0; i < 300; ++i)
        floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    // The buffer still holds the doubles and has to be emptied before it is reused.
    input.clear();
    for (float f : floats) input += fmt::format("{:x}\n", std::bit_cast<std::uint32_t>(f));
    jdk = VELMORA_RUN_JAVA("NarrowingPeer", {"float"}, input);
    ASSERT_EQ(jdk.exit_code, 0) << jdk.err;
    expected = lines_of(jdk.out);
    ASSERT_EQ(expected.size(), floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i)
        EXPECT_EQ(fmt::format("{} {} {}", narrow_to_int(floats[i]), narrow_to_long(floats[i]),
                              narrow_to_byte(floats[i])),
                  expected[i])
            << floats[i];

    // Integer narrowing drops high bits and does not clamp: 2147483648 becomes the smallest int
    // and 300 becomes the byte 44.
    std::vector<std::int64_t> longs = {4294967297, -1, std::numeric_limits<std::int64_t>::min(),
                                       2147483648, 300};
    for (int i = 0; i < 200; ++i) longs.push_back(static_cast<std::int64_t>(random()));
    input.clear();
    for (auto l : longs) input += fmt::format("{}\n", l);
    jdk = VELMORA_RUN_JAVA("NarrowingPeer", {"long"}, input);
    ASSERT_EQ(jdk.exit_code, 0) << jdk.err;
    expected = lines_of(jdk.out);
    ASSERT_EQ(expected.size(), longs.size());
    for (std::size_t i = 0; i < longs.size(); ++i)
        EXPECT_EQ(fmt::format("{} {}", narrow_to_int(longs[i]), narrow_to_byte(longs[i])),
                  expected[i]);
}

TEST(NbtHelpers, uuid_ints_spell_the_uuid_that_java_makes_of_the_halves) {
    std::mt19937_64 random(7);
    std::vector<std::pair<std::int64_t, std::int64_t>> halves = {{1, 2}, {-1, 5}};
    for (int i = 0; i < 100; ++i)
        halves.emplace_back(static_cast<std::int64_t>(random()),
                            static_cast<std::int64_t>(random()));
    std::string input;
    for (auto [m, l] : halves) input += fmt::format("{} {}\n", m, l);
    const auto jdk = VELMORA_RUN_JAVA("NarrowingPeer", {"uuid"}, input);
    ASSERT_EQ(jdk.exit_code, 0) << jdk.err;
    const auto expected = lines_of(jdk.out);
    ASSERT_EQ(expected.size(), halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i) {
        const auto tag = uuid_from_long_pair(compound({{"M", NbtTag::of_long(halves[i].first)},
                                                       {"L", NbtTag::of_long(halves[i].second)}}),
                                             "M", "L");
        ASSERT_TRUE(tag);
        const auto& v = *tag->as_int_array();
        ASSERT_EQ(v.size(), 4u);
        std::string hex;
        // The unsigned cast stops a negative part from printing with a minus sign, and the padding
        // keeps leading zeros, so four parts make 32 digits. The halves 1 and 2 spell
        // 00000000-0000-0001-0000-000000000002.
        for (auto part : v) hex += fmt::format("{:08x}", static_cast<std::uint32_t>(part));
        const std::string text = fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4),
                                             hex.substr(12, 4), hex.substr(16, 4), hex.substr(20));
        EXPECT_EQ(text, expected[i]);
    }
}

}  // namespace
}  // namespace velmora::datafix
