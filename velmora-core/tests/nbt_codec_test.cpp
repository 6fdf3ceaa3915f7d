// Reading and writing NBT in its network and file forms: failures, limits and exact bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

#include "nbt_test_support.hpp"
#include "velmora/core/nbt_codec.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::core {
namespace {

using nbt_test::bytes_of;
using nbt_test::hex_of;

// The fields are the byte, node and depth limits, in that order. They are wide enough that the
// failures tested with ROOMY come from the input and not from a limit.
constexpr NbtLimits ROOMY{1 << 20, 1 << 20, 512};

// This helper and the next two tighten one limit each and leave the others wide, so a failing case
// points at a single check.
NbtLimits with_bytes(std::uint64_t n) {
    return {n, 1 << 20, 512};
}
NbtLimits with_nodes(std::uint64_t n) {
    return {1 << 20, n, 512};
}
NbtLimits with_depth(std::uint64_t n) {
    return {1 << 20, 1 << 20, n};
}

NbtCompound compound_of(std::vector<std::pair<std::string, NbtTag>> entries) {
    NbtCompound c;
    // The entries were passed by value, so their tags can be moved into the compound.
    for (auto& [k, v] : entries) c.insert(std::string_view(k), std::move(v));
    return c;
}

struct ReadFailure {
    const char* name;
    const char* hex;
    NbtLimits limits;
    const char* message;
    // The position at which the reader gave up. For a piece that does not fit, this is where the
    // piece starts: an int cut short fails at 1, just past its type byte, and not at the end of
    // the input.
    std::uint64_t offset;
};

// Several rows break two rules at once and so fix the order of the checks. 1000 ints claimed in 10
// bytes are a truncated list, yet with a node limit of 999 the node limit is reported, so nodes
// are checked first.
TEST(NbtRead, network_form_failures_name_the_message_and_offset) {
    // Some numbers behind the rows: the long array claims 0x08000000 elements of 8 bytes, which is
    // 1 GiB, and is refused from its length alone. Three bytes after a list header of 6 make 9, so
    // a budget of 8 fails at 6, before any element is read. With a depth limit of 1 the outer list
    // stands at depth 0 and is allowed, and the inner one at depth 1 is refused.
    const ReadFailure cases[] = {
        {"empty input", "", ROOMY, "truncated input", 0},
        {"no byte budget at all", "00", with_bytes(0), "byte limit exceeded", 0},
        {"int cut short", "03 00 00", ROOMY, "truncated input", 1},
        {"int past the byte limit", "03 00 00 00 01", with_bytes(4), "byte limit exceeded", 1},
        {"type id 13", "0d", ROOMY, "unknown tag type", 1},
        {"negative byte array", "07 ff ff ff ff", ROOMY, "negative collection length", 5},
        {"byte array longer than the input", "07 00 00 00 05 01 02", ROOMY,
         "collection exceeds available bytes", 5},
        {"int array longer than the input", "0b 00 00 00 02 00 00 00 01", ROOMY,
         "collection exceeds available bytes", 5},
        {"byte array past the byte budget", "07 00 00 00 03 01 02 03", with_bytes(7),
         "collection exceeds available bytes", 5},
        {"1 GiB claimed by a long array", "0c 08 00 00 00 00 00", NBT_CHUNK_READ_LIMITS,
         "collection exceeds available bytes", 5},
        {"string body cut short", "08 00 05 61 62", ROOMY, "truncated input", 3},
        {"string body past the byte limit", "08 00 02 61 62", with_bytes(4), "byte limit exceeded",
         3},
        {"string of a lone continuation byte", "08 00 01 80", ROOMY, "invalid Java modified UTF-8",
         4},
        {"string with a bad continuation", "08 00 02 c0 41", ROOMY, "invalid Java modified UTF-8",
         5},
        {"string with a four-byte lead", "08 00 04 f0 9f 98 80", ROOMY,
         "invalid Java modified UTF-8", 7},
        {"string ending inside a sequence", "08 00 02 e0 80", ROOMY, "invalid Java modified UTF-8",
         5},
        {"list of End with one element", "09 00 00 00 00 01", ROOMY, "invalid list element type",
         6},
        {"list of type 13 with one element", "09 0d 00 00 00 01", ROOMY,
         "invalid list element type", 6},
        {"negative list", "09 01 ff ff ff ff", ROOMY, "negative collection length", 6},
        {"list of 1000 ints in 10 bytes", "09 03 00 00 03 e8 00 00 00 00", ROOMY, "truncated list",
         6},
        {"list of 1000 ints over the node limit", "09 03 00 00 03 e8 00 00 00 00", with_nodes(999),
         "node limit exceeded", 6},
        {"list of compounds claiming 2^31-1", "09 0a 7f ff ff ff 00", NBT_CHUNK_READ_LIMITS,
         "truncated list", 6},
        {"list whose minimum passes the budget", "09 01 00 00 00 03 01 02 03", with_bytes(8),
         "byte limit exceeded", 6},
        {"compound without an end", "0a", ROOMY, "truncated input", 1},
        {"compound key length cut short", "0a 01 00", ROOMY, "truncated input", 2},
        {"compound key body cut short", "0a 01 00 05 61", ROOMY, "truncated input", 4},
        {"compound key past the byte limit", "0a 01 00 02 61 62 01 00", with_bytes(5),
         "byte limit exceeded", 4},
        {"compound key not modified UTF-8", "0a 01 00 01 ff 01 00", ROOMY,
         "invalid Java modified UTF-8", 5},
        {"compound entry of type 13", "0a 0d 00 01 61 00", ROOMY, "unknown tag type", 5},
        {"compound value cut short", "0a 03 00 01 61 00 00", ROOMY, "truncated input", 5},
        {"nested list at the depth limit", "09 09 00 00 00 01 09 00 00 00 00", with_depth(1),
         "depth limit exceeded", 6},
        {"compound root with depth 0 allowed", "0a 00", with_depth(0), "depth limit exceeded", 1},
        {"second node over a limit of one", "0a 01 00 01 61 05 00", with_nodes(1),
         "node limit exceeded", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes_of(c.hex);
        auto result = read_network_nbt(input, c.limits);
        // A fatal check, because error() may be asked for only when there is no value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().offset, c.offset);
    }
}

TEST(NbtRead, file_form_failures_name_the_message_and_offset) {
    // The file form puts a name between the type byte and the payload: two bytes of length, then
    // the text. With the name "a" the payload starts at 1 + 2 + 1 = 4, which is where the last row
    // fails.
    const ReadFailure cases[] = {
        {"empty input", "", ROOMY, "truncated input", 0},
        {"no byte budget", "0a 00 00 00", with_bytes(0), "byte limit exceeded", 0},
        {"name length cut short", "0a 00", ROOMY, "truncated input", 1},
        {"name length past a limit of 2", "0a 00 00 00", with_bytes(2), "byte limit exceeded", 1},
        {"name body cut short", "0a 00 05 61", ROOMY, "truncated input", 3},
        {"name body past the limit", "0a 00 05 61 62 63 64 65 00", with_bytes(6),
         "byte limit exceeded", 3},
        {"payload cut short", "03 00 01 61 00 00", ROOMY, "truncated input", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes_of(c.hex);
        auto result = read_named_nbt(input, c.limits);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().offset, c.offset);
    }
}

TEST(NbtRead, a_list_fits_the_node_limit_exactly_or_fails_before_its_elements) {
    struct Case {
        const char* name;
        const char* hex;
        // For the list under a compound key: the compound, the list and its two ints, so 4.
        std::uint64_t nodes_needed;  // the list, its elements and what holds it
        // For the same row: 1 byte for the root type, 4 for the entry's type and key, 5 for the
        // list's element type and count, so 10.
        std::uint64_t count_end;     // where a list over the limit fails: after its count
    };
    const Case cases[] = {
        {"list of three bytes", "09 01 00 00 00 03 01 02 03", 4, 6},
        {"list of two empty compounds", "09 0a 00 00 00 02 00 00", 3, 6},
        {"list under a compound key", "0a 09 00 01 6c 03 00 00 00 02 00 00 00 01 00 00 00 02 00", 4,
         10},
        {"list inside a list", "09 09 00 00 00 01 01 00 00 00 02 05 06", 4, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes_of(c.hex);
        auto fits = read_network_nbt(input, with_nodes(c.nodes_needed));
        // The streamed error is evaluated only if the expectation fails, so error() is not called
        // on a good result.
        EXPECT_TRUE(fits.has_value()) << fits.error().text();
        // One node less must already fail at the count, which shows that all elements are charged
        // together and not one by one as they are read.
        auto over = read_network_nbt(input, with_nodes(c.nodes_needed - 1));
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error(), (NbtError{"node limit exceeded", c.count_end}));
    }
}

TEST(NbtRead, a_position_near_the_top_of_the_range_is_a_length_overflow) {
    const auto input = bytes_of("00 00 00 00");
    NbtReader reader(input, {std::numeric_limits<std::uint64_t>::max(), 10, 10});
    // No real input is this long, so the position is set by hand. Adding the 4 bytes of an int
    // would wrap around to 2, which a plain comparison with the input's length of 4 would let
    // through.
    reader.position = std::numeric_limits<std::uint64_t>::max() - 1;
    auto result = read_nbt_tag(reader, 3, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (NbtError{"length overflow", std::numeric_limits<std::uint64_t>::max() - 1}));
}

TEST(NbtRead, roots_of_both_forms) {
    // Network End: one byte, no node counted even with a node limit of 0.
    auto end = read_network_nbt(bytes_of("00 ff"), {10, 0, 0});
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->value.is_end());
    // The ff after the End byte is not part of the value and is left unread.
    EXPECT_EQ(end->consumed, 1u);

    // File End: a complete value with no name, read as one node.
    auto named_end = read_named_nbt(bytes_of("00"), ROOMY);
    ASSERT_TRUE(named_end.has_value());
    EXPECT_TRUE(named_end->value.is_end());
    EXPECT_EQ(named_end->consumed, 1u);
    // Unlike the network End above, the file End is counted as a node, so a node limit of 0
    // refuses it.
    EXPECT_EQ(read_named_nbt(bytes_of("00"), {10, 0, 0}).error().message, "node limit exceeded");

    // A root name that is not modified UTF-8 becomes the empty name; trailing bytes stay.
    auto named = read_named_nbt(bytes_of("0a 00 01 ff 01 00 01 61 07 00 aa bb"), ROOMY);
    ASSERT_TRUE(named.has_value());
    EXPECT_TRUE(named->name.empty());
    // The count is 4 bytes for the type and the name, 5 for the entry "a" and 1 for the end, so
    // 10; aa and bb are left over.
    EXPECT_EQ(named->consumed, 10u);
    EXPECT_EQ(*NbtCompound::get(named->value, "a")->as_byte(), 7);

    auto hello = read_named_nbt(bytes_of("01 00 02 68 69 2a"), ROOMY);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->name, u"hi");
    EXPECT_EQ(*hello->value.as_byte(), 42);

    // An End root in the network form is free of the node limit, but its one byte still has to fit
    // the byte limit.
    EXPECT_EQ(read_network_nbt(bytes_of("00"), with_bytes(0)).error(),
              (NbtError{"byte limit exceeded", 0}));
}

TEST(NbtRead, scalars_arrays_and_floats_keep_their_bits_except_negative_zero) {
    auto f = read_network_nbt(bytes_of("05 80 00 00 00"), ROOMY);
    // The bits are compared because 0.0 == -0.0 holds, and a plain comparison could not tell
    // whether the sign was dropped.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f->value.as_float()), 0u);
    auto d = read_network_nbt(bytes_of("06 80 00 00 00 00 00 00 00"), ROOMY);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*d->value.as_double()), 0u);

    // These are NaNs of both signs, some of them signalling, with payload bits set. A NaN is not
    // equal to itself, so the check writes the value again and compares bytes; turning a
    // signalling NaN into a quiet one on the way would show up.
    for (const char* hex : {"05 7f c0 00 01", "05 ff 80 00 01", "06 7f f0 00 00 00 00 00 01",
                            "06 ff f8 00 00 00 00 12 34"}) {
        SCOPED_TRACE(hex);
        auto value = read_network_nbt(bytes_of(hex), ROOMY);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(hex_of(write_network_nbt(value->value, ROOMY).value()), hex_of(bytes_of(hex)));
    }

    auto longs = read_network_nbt(
        bytes_of("0c 00 00 00 02 80 00 00 00 00 00 00 01 ff ff ff ff ff ff ff fe"), ROOMY);
    ASSERT_TRUE(longs.has_value());
    // The elements are big-endian two's complement: 80 followed by zeros and a final 01 is the
    // smallest long plus one, and ff ... fe is -2.
    EXPECT_EQ(*longs->value.as_long_array(),
              (NbtLongArray{std::numeric_limits<std::int64_t>::min() + 1, -2}));
    auto ints = read_network_nbt(bytes_of("0b 00 00 00 01 ff ff ff 9c"), ROOMY);
    EXPECT_EQ(*ints->value.as_int_array(), (NbtIntArray{-100}));
    auto short_value = read_network_nbt(bytes_of("02 80 01"), ROOMY);
    EXPECT_EQ(*short_value->value.as_short(), -32767);
}

TEST(NbtRead, lists_unwrap_empty_keyed_compounds_and_accept_any_empty_type) {
    // Type 0x63, or 99, is no tag type, but with a count of zero no element ever needs it, so the
    // list is accepted as empty.
    auto empty = read_network_nbt(bytes_of("09 63 00 00 00 00"), ROOMY);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->value.as_list()->empty());

    // [ {"": Int 1}, {"": String "x"} ] reads as [Int 1, String "x"].
    auto mixed = read_network_nbt(
        bytes_of("09 0a 00 00 00 02 03 00 00 00 00 00 01 00 08 00 00 00 01 78 00"), ROOMY);
    ASSERT_TRUE(mixed.has_value());
    const NbtList& list = *mixed->value.as_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*list[0].as_int(), 1);
    EXPECT_EQ(*list[1].as_string(), u"x");

    // A compound with the key "a" twice keeps one entry, the second value.
    auto twice =
        read_network_nbt(bytes_of("0a 01 00 01 61 01 01 00 01 62 05 01 00 01 61 02 00"), ROOMY);
    ASSERT_TRUE(twice.has_value());
    const NbtCompound& c = *twice->value.as_compound();
    // Two entries remain out of three, "a" and "b"; "a" holds 2, from its later appearance.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(*c.get("a")->as_byte(), 2);

    // C0 80 is the unit 0, in keys and in strings.
    auto zero = read_network_nbt(bytes_of("0a 08 00 02 c0 80 00 02 c0 80 00"), ROOMY);
    ASSERT_TRUE(zero.has_value());
    const auto& entry = zero->value.as_compound()->entries()[0];
    // The string is built from a count and a unit, since a literal passed as a pointer would end
    // at its first zero unit and come out empty.
    EXPECT_EQ(entry.key, JavaString(1, u'\0'));
    EXPECT_EQ(*entry.value.as_string(), JavaString(1, u'\0'));
}

TEST(NbtRead, ascii_keys_and_strings_stop_at_their_length_when_more_ascii_follows) {
    // Texts of 8 to 14 units grow a fresh string past its request; what follows them here
    // is ASCII too, and must not be read into them.
    for (std::size_t length : {7, 8, 10, 14, 15, 16, 40}) {
        SCOPED_TRACE(length);
        const std::string key(length, 'k');
        const std::string text(length, 's');
        NbtCompound inner;
        inner.insert(std::string_view("axis"), NbtTag::of_string(text));
        // The same text is stored once in the nested compound and once after it, so each is read
        // with different bytes behind it.
        NbtCompound outer;
        outer.insert(std::string_view(key), NbtTag(std::move(inner)));
        outer.insert(std::string_view("z"), NbtTag::of_string(text));
        const NbtTag value(std::move(outer));
        // Units taken over from the following bytes would make the value read back differ from the
        // one written.
        auto back = read_network_nbt(write_network_nbt(value, ROOMY).value(), ROOMY);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(back->value == value);
    }
}

TEST(NbtWrite, mixed_lists_are_wrapped_and_wrapper_shaped_compounds_wrapped_again) {
    // A list on the wire has a single element type, so an int and a string are each put in a
    // compound under the empty key and the list becomes a list of compounds, type 0a.
    NbtTag mixed(NbtList{NbtTag::of_int(1), NbtTag::of_string("x")});
    auto bytes = write_network_nbt(mixed, NBT_NETWORK_WRITE_LIMITS);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(hex_of(*bytes),
              "090a00000002"
              "030000000000010008000000017800");
    // The reader takes the wrappers off again, so the caller gets the mixed list back and does not
    // see them.
    EXPECT_EQ(read_network_nbt(*bytes, ROOMY)->value, mixed);

    // These compounds already look like wrappers. Written as they are, they would be read back as
    // the bare bytes 5 and 6, so the writer wraps each once more and the reader removes only that
    // outer layer.
    NbtList shaped;
    shaped.emplace_back(compound_of({{"", NbtTag::of_byte(5)}}));
    shaped.emplace_back(compound_of({{"", NbtTag::of_byte(6)}}));
    NbtTag list(std::move(shaped));
    auto wrapped = write_network_nbt(list, NBT_NETWORK_WRITE_LIMITS);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(hex_of(*wrapped),
              "090a00000002"
              "0a0000"
              "0100000500"
              "00"
              "0a0000"
              "0100000600"
              "00");
    EXPECT_EQ(read_network_nbt(*wrapped, ROOMY)->value, list);

    // An empty list has no element to take a type from and is written with type 0 and count 0.
    EXPECT_EQ(hex_of(write_network_nbt(NbtTag(NbtList{}), ROOMY).value()), "090000000000");
    EXPECT_EQ(hex_of(write_network_nbt(NbtTag(), ROOMY).value()), "00");
    EXPECT_EQ(hex_of(write_network_nbt(NbtTag(JavaString(1, u'\0')), ROOMY).value()), "080002c080");
}

TEST(NbtWrite, failures_name_the_message_and_output_length) {
    struct Case {
        const char* name;
        NbtTag value;
        NbtLimits limits;
        const char* message;
        // How many bytes had been written when the write failed.
        std::uint64_t offset;
    };
    // An offset of 1 for End in a list means the elements are inspected before the list's header
    // goes out. An int array is checked element by element: 1 + 4 + 4 = 9 bytes fit a budget of
    // 10, the next four do not, so it fails at 9. A byte array is checked as a whole and fails at
    // 5. Wrappers cost a node and a depth level like any other compound, so a mixed list needs
    // more of both than its elements suggest.
    const Case cases[] = {
        {"End in a list", NbtTag(NbtList{NbtTag::of_int(1), NbtTag()}), ROOMY,
         "End cannot be a list element", 1},
        {"End under a key", NbtTag(compound_of({{"a", NbtTag::of_byte(1)}, {"b", NbtTag()}})),
         ROOMY, "End cannot be a named value", 6},
        {"string of 21846 three-byte units", NbtTag(JavaString(21846, u'\u0800')),
         NBT_NETWORK_WRITE_LIMITS, "modified UTF-8 exceeds 65535 bytes", 1},
        {"no byte budget", NbtTag::of_int(1), with_bytes(0), "byte limit exceeded", 0},
        {"int past the budget", NbtTag::of_int(1), with_bytes(4), "byte limit exceeded", 1},
        {"int array: the element that does not fit", NbtTag(NbtIntArray{1, 2, 3}), with_bytes(10),
         "byte limit exceeded", 9},
        {"byte array: the whole body at once", NbtTag(NbtByteArray{1, 2, 3}), with_bytes(7),
         "byte limit exceeded", 5},
        {"ascii string body", NbtTag::of_string("abcdef"), with_bytes(6), "byte limit exceeded", 3},
        {"wide string: the unit that does not fit", NbtTag(JavaString(u"a\u0800b")), with_bytes(6),
         "byte limit exceeded", 4},
        {"third node over a limit of two",
         NbtTag(compound_of({{"a", NbtTag::of_byte(1)}, {"b", NbtTag::of_byte(2)}})), with_nodes(2),
         "node limit exceeded", 10},
        {"list in list at depth 1", NbtTag(NbtList{NbtTag(NbtList{})}), with_depth(1),
         "depth limit exceeded", 6},
        {"wrapper at the depth limit", NbtTag(NbtList{NbtTag::of_int(1), NbtTag::of_string("x")}),
         with_depth(1), "depth limit exceeded", 6},
        {"wrapper over the node limit", NbtTag(NbtList{NbtTag::of_int(1), NbtTag::of_string("x")}),
         with_nodes(1), "node limit exceeded", 6},
        {"wrapped element over the node limit",
         NbtTag(NbtList{NbtTag::of_int(1), NbtTag::of_string("x")}), with_nodes(2),
         "node limit exceeded", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = write_network_nbt(c.value, c.limits);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().offset, c.offset);
    }
    // The length field has 16 bits: 21845 units of three bytes are exactly 65535 and fit, while
    // the 21846 in the table above need 65538.
    EXPECT_TRUE(write_network_nbt(NbtTag(JavaString(21845, u'\u0800')), NBT_NETWORK_WRITE_LIMITS)
                    .has_value());
    // The mixed list that failed at depth limit 1 passes at 2: the list stands at depth 0 and its
    // wrappers at 1.
    EXPECT_TRUE(
        write_network_nbt(NbtTag(NbtList{NbtTag::of_int(1), NbtTag::of_string("x")}), with_depth(2))
            .has_value());
}

TEST(NbtError, display_text) {
    EXPECT_EQ((NbtError{"truncated input", 5}).text(), "NBT at byte 5: truncated input");
    EXPECT_EQ((NbtError{"truncated input", 5}).to_error().message,
              "NBT at byte 5: truncated input");
}

// Builds a container nest `levels` deep: containers at depths 0 .. levels-1, a scalar in the
// deepest one.
NbtTag nest(std::size_t levels) {
    // The nest is built from the inside out, starting with the scalar. Lists and compounds
    // alternate, so both kinds of container take part in the depth count.
    NbtTag value = NbtTag::of_int(7);
    for (std::size_t i = 0; i < levels; ++i) {
        if (i % 2 == 0) {
            NbtList list;
            list.push_back(std::move(value));
            value = NbtTag(std::move(list));
        } else {
            NbtCompound c;
            c.insert(std::string_view("k"), std::move(value));
            value = NbtTag(std::move(c));
        }
    }
    return value;
}

TEST(NbtDepth, five_hundred_and_twelve_levels_read_the_next_one_fails) {
    // The containers take depths 0 to 511, and the int inside the last one does not count against
    // the limit, so 512 levels just pass.
    const auto deepest_allowed = write_network_nbt(nest(512), {1 << 20, 1 << 20, 512});
    ASSERT_TRUE(deepest_allowed.has_value());
    EXPECT_TRUE(read_network_nbt(*deepest_allowed, NBT_NETWORK_READ_LIMITS).has_value());

    // One more level: an empty container at depth 512.
    NbtTag too_deep = NbtTag(NbtList{});
    // The empty list plus 512 lists around it make 513 containers. An empty container is enough to
    // break the limit, because it is refused before its contents matter.
    for (int i = 0; i < 512; ++i) {
        NbtList list;
        list.push_back(std::move(too_deep));
        too_deep = NbtTag(std::move(list));
    }
    EXPECT_EQ(write_network_nbt(too_deep, NBT_NETWORK_WRITE_LIMITS).error().message,
              "depth limit exceeded");
    // The writer refuses this value under the normal limits, so a depth limit of 1000 is used only
    // to get bytes for the reader to refuse.
    const auto bytes = write_network_nbt(too_deep, {1 << 20, 1 << 20, 1000}).value();
    auto result = read_network_nbt(bytes, NBT_NETWORK_READ_LIMITS);
    ASSERT_FALSE(result.has_value());
    // One root type byte, then 5 bytes of element type and count for each of the 512 outer lists:
    // the innermost list would start at 2561.
    EXPECT_EQ(result.error(), (NbtError{"depth limit exceeded", 1 + 512 * 5}));
}

TEST(NbtDepth, a_deep_nest_is_read_written_copied_and_freed_on_a_small_stack) {
    // On a stack of 256 KiB, one call frame for each of the 300,000 levels would not fit even at a
    // single byte apiece, so recursion in any of these steps would show.
    nbt_test::run_on_small_stack(256 * 1024, [] {
        // 300,000 nested lists in 1.5 MB, under limits that allow it: nothing recurses.
        constexpr std::size_t levels = 300'000;
        std::vector<std::uint8_t> input;
        input.push_back(9);
        // Each round adds the header of a list with one element, itself a list. The last level is
        // written separately below, so this runs one time less than there are levels.
        for (std::size_t i = 0; i + 1 < levels; ++i) {
            for (int b : {9, 0, 0, 0, 1}) input.push_back(static_cast<std::uint8_t>(b));
        }
        // The innermost list is empty, with type 0, which is how the writer spells an empty list;
        // the byte comparison further down depends on that.
        for (int b : {0, 0, 0, 0, 0}) input.push_back(static_cast<std::uint8_t>(b));
        const NbtLimits unlimited{std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::uint64_t>::max()};
        auto value = read_network_nbt(input, unlimited);
        ASSERT_TRUE(value.has_value());
        // Copying, comparing and destroying the tree are part of the test too, as each could
        // recurse over the levels by itself.
        NbtTag copy = value->value;
        EXPECT_TRUE(copy == value->value);
        auto written = write_network_nbt(copy, unlimited);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, input);
        // The skipper receives the type as an argument, so the cursor starts past the root's type
        // byte.
        NbtCursor cursor{input, 1};
        EXPECT_EQ(skip_nbt_payload(cursor, 9, 0),
                  SkipOutcome::Malformed);  // past the skipper's 512

        // The same depth of compounds, failing at the far end: the partial tree is dropped.
        std::vector<std::uint8_t> compounds{10};
        // Each round opens a compound under the key "k". No end byte follows, so the reader holds
        // 300,001 open compounds when the input runs out.
        for (std::size_t i = 0; i < levels; ++i) {
            for (int b : {10, 0, 1, 0x6b}) compounds.push_back(static_cast<std::uint8_t>(b));
        }
        auto cut = read_network_nbt(compounds, unlimited);
        ASSERT_FALSE(cut.has_value());
        EXPECT_EQ(cut.error(), (NbtError{"truncated input", compounds.size()}));

        // Every level claims as many lists as the bytes left could hold: what each level
        // reserves on its claim must not add up over 200,000 levels.
        constexpr std::uint32_t claims = 200'000;
        std::vector<std::uint8_t> claiming{9};
        for (std::uint32_t i = 0; i < claims; ++i) {
            // Each level claims exactly what its remaining bytes could hold at 5 bytes a list: the
            // first claims 199,999 with 999,995 bytes left. So no claim is refused early, though
            // together they come to nearly 20 billion elements.
            const std::uint32_t count = claims - i - 1;
            claiming.push_back(9);
            for (int shift = 24; shift >= 0; shift -= 8)
                claiming.push_back(static_cast<std::uint8_t>(count >> shift));
        }
        auto claimed = read_network_nbt(claiming, unlimited);
        ASSERT_FALSE(claimed.has_value());
        // The innermost list claims 0 and the one around it 1, so both are complete. The next
        // claims 2 and finds no second list, so the failure lies at the very end of the input.
        EXPECT_EQ(claimed.error(), (NbtError{"truncated input", claiming.size()}));
    });
}

TEST(NbtSkip, outcomes) {
    struct Case {
        const char* name;
        const char* hex;
        std::uint8_t type;
        std::uint64_t depth;
        SkipOutcome outcome;
        std::uint64_t position;  // checked on Complete
    };
    // The hex holds only the payload, as type and depth are passed in. Malformed means that more
    // bytes could not help: a bad type is refused even with no input at all. Depth 512 is still
    // allowed here for an empty container, but an element in it would stand at 513 and is refused.
    const Case cases[] = {
        {"int", "00 00 00 01 ff", 3, 0, SkipOutcome::Complete, 4},
        {"int cut short", "00 00", 3, 0, SkipOutcome::NeedMore, 0},
        {"type 0", "", 0, 0, SkipOutcome::Malformed, 0},
        {"type 13", "", 13, 0, SkipOutcome::Malformed, 0},
        {"long array", "00 00 00 01 01 02 03 04 05 06 07 08", 12, 0, SkipOutcome::Complete, 12},
        {"long array cut short", "00 00 00 02 01 02 03 04 05 06 07 08", 12, 0,
         SkipOutcome::NeedMore, 0},
        {"negative array", "80 00 00 00", 7, 0, SkipOutcome::Malformed, 0},
        {"string is not checked as text", "00 02 ff ff", 8, 0, SkipOutcome::Complete, 4},
        {"string cut short", "00 05 61", 8, 0, SkipOutcome::NeedMore, 0},
        {"list of -1", "01 ff ff ff ff", 9, 0, SkipOutcome::Malformed, 0},
        {"empty list of type 0", "00 00 00 00 00", 9, 0, SkipOutcome::Complete, 5},
        {"list of type 0 with an element", "00 00 00 00 01", 9, 0, SkipOutcome::Malformed, 0},
        {"list of bytes", "01 00 00 00 02 05 06", 9, 0, SkipOutcome::Complete, 7},
        {"compound stopping in a key", "01 00 04 61 62", 10, 0, SkipOutcome::NeedMore, 0},
        {"compound with an entry", "01 00 01 61 05 00", 10, 0, SkipOutcome::Complete, 6},
        {"compound without its end", "01 00 01 61 05", 10, 0, SkipOutcome::NeedMore, 0},
        {"empty compound at 512", "00", 10, 512, SkipOutcome::Complete, 1},
        {"empty list at 512", "01 00 00 00 00", 9, 512, SkipOutcome::Complete, 5},
        {"byte at 513", "00", 1, 513, SkipOutcome::Malformed, 0},
        {"list at 512 with an element", "01 00 00 00 01 00", 9, 512, SkipOutcome::Malformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes_of(c.hex);
        NbtCursor cursor{input, 0};
        EXPECT_EQ(skip_nbt_payload(cursor, c.type, c.depth), c.outcome);
        // The position is compared only for Complete; after the other outcomes this test makes no
        // demand on where the cursor stands.
        if (c.outcome == SkipOutcome::Complete) {
            EXPECT_EQ(cursor.position, c.position);
        }
    }
}

// ---- Random round trips ---------------------------------------------------------------

class RandomTree {
  public:
    // The seed alone feeds the generator, so a failing tree can be built again from the seed in
    // the trace.
    explicit RandomTree(std::uint32_t seed) : rng_(seed) {}

    NbtTag value(int depth) {
        // Kinds 9 and up are the containers. From depth 6 on only 0 to 8 are drawn, which ends the
        // recursion.
        const int kind = pick(depth >= 6 ? 9 : 12);
        switch (kind) {
            case 0:
                return NbtTag::of_byte(static_cast<std::int8_t>(rng_()));
            case 1:
                return NbtTag::of_short(static_cast<std::int16_t>(rng_()));
            case 2:
                return NbtTag::of_int(static_cast<std::int32_t>(rng_()));
            case 3:
                return NbtTag::of_long(static_cast<std::int64_t>(rng_() * 0x9E3779B97F4A7C15ULL));
            case 4: {
                // Bit patterns where float handling tends to go wrong: negative zero, a quiet and
                // a signalling NaN, infinity and the smallest subnormal. They are passed as bits,
                // so they do not go through a float on the way in.
                const std::uint32_t special[] = {0x80000000U, 0x7FC00000U, 0xFF800001U, 0x7F800000U,
                                                 0x00000001U};
                return NbtTag::of_float_bits(pick(2) != 0 ? special[pick(5)]
                                                          : static_cast<std::uint32_t>(rng_()));
            }
            case 5: {
                const std::uint64_t special[] = {0x8000000000000000ULL, 0x7FF8000000000000ULL,
                                                 0xFFF0000000000001ULL};
                return NbtTag::of_double_bits(pick(2) != 0 ? special[pick(3)]
                                                           : rng_() * 0x9E3779B97F4A7C15ULL);
            }
            case 6:
                return NbtTag(text());
            case 7: {
                // The length is 0 to 19, so empty arrays occur too.
                NbtByteArray a(pick(20));
                for (auto& v : a) v = static_cast<std::int8_t>(rng_());
                return NbtTag(std::move(a));
            }
            case 8: {
                if (pick(2) != 0) {
                    NbtIntArray a(pick(10));
                    for (auto& v : a) v = static_cast<std::int32_t>(rng_());
                    return NbtTag(std::move(a));
                }
                NbtLongArray a(pick(10));
                for (auto& v : a) v = static_cast<std::int64_t>(rng_() * 0x9E3779B97F4A7C15ULL);
                return NbtTag(std::move(a));
            }
            case 9:
            case 10: {
                NbtList list;
                const int n = pick(6);
                // A uniform list repeats one value and so has one element type. The other kind may
                // mix types, which sends the writer down its wrapping path.
                const bool uniform = pick(2) != 0;
                NbtTag first = value(depth + 1);
                for (int i = 0; i < n; ++i) {
                    NbtTag element = uniform ? first : value(depth + 1);
                    if (!element.is_end()) list.push_back(std::move(element));
                }
                if (pick(4) == 0) {  // a wrapper-shaped element
                    NbtCompound wrapper;
                    // An entry under the empty key is just what the reader unwraps, so the value
                    // survives only if the writer wraps this element again.
                    wrapper.insert(JavaString(), value(depth + 2));
                    list.emplace_back(std::move(wrapper));
                }
                return NbtTag(std::move(list));
            }
            default: {
                NbtCompound c;
                const int n = pick(6);
                for (int i = 0; i < n; ++i)
                    c.insert(pick(5) == 0 ? JavaString() : text(), value(depth + 1));
                return NbtTag(std::move(c));
            }
        }
    }

    JavaString text() {
        JavaString s;
        const int n = pick(8);
        for (int i = 0; i < n; ++i) {
            // The pool covers units of one, two and three bytes, with zero as a two-byte one. The
            // surrogates are drawn independently, so lone and reversed ones turn up, and these
            // must survive as they are.
            const char16_t pool[] = {u'a',      u'Z',   u'\0',  u'\u00e9', u'\u0800',
                                     u'\uffff', 0xD83D, 0xDE00, 0xDC00,    u'~'};
            s.push_back(pool[pick(10)]);
        }
        return s;
    }

  private:
    // Returns 0 to n - 1; n must be above zero, since it is the divisor.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    std::mt19937_64 rng_;
};

// What a read gives back for a written value: negative zeros become positive zeros.
void without_negative_zero(NbtTag& tag) {
    // The test is on the bits, since == does not tell the two zeros apart. NaNs and other values
    // are left untouched.
    if (auto* f = tag.as_float(); f && std::bit_cast<std::uint32_t>(*f) == 0x80000000U) *f = 0.0F;
    if (auto* d = tag.as_double(); d && std::bit_cast<std::uint64_t>(*d) == 0x8000000000000000ULL)
        *d = 0.0;
    if (auto* list = tag.as_list()) {
        for (auto& e : *list) without_negative_zero(e);
    }
    if (auto* c = tag.as_compound()) {
        for (auto& e : *c) without_negative_zero(e.value);
    }
}

TEST(NbtRoundTrip, random_trees_survive_write_then_read_in_both_forms) {
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        RandomTree random(seed);
        NbtTag value = random.value(0);
        if (value.is_end()) continue;
        // A copy, because the value itself is still to be written with its negative zeros in
        // place.
        NbtTag expected = value;
        without_negative_zero(expected);

        auto bytes = write_network_nbt(value, NBT_NETWORK_WRITE_LIMITS);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
        auto back = read_network_nbt(*bytes, NBT_NETWORK_READ_LIMITS);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(back->consumed, bytes->size());
        EXPECT_TRUE(back->value == expected);
        // Comparing the bytes as well does not lean on the tag's own ==. The reference is the
        // adjusted value and not the first output, which may still contain negative zeros.
        EXPECT_EQ(write_network_nbt(back->value, NBT_NETWORK_WRITE_LIMITS).value(),
                  write_network_nbt(expected, NBT_NETWORK_WRITE_LIMITS).value());

        // The name comes from the same pool as the strings, so zero units and lone surrogates are
        // tested in root names too.
        const JavaString name = random.text();
        auto file = write_named_nbt(name, value, NBT_NETWORK_WRITE_LIMITS);
        ASSERT_TRUE(file.has_value());
        auto named = read_named_nbt(*file, NBT_CHUNK_READ_LIMITS);
        ASSERT_TRUE(named.has_value()) << named.error().text();
        EXPECT_EQ(named->name, name);
        EXPECT_TRUE(named->value == expected);

        // The skipper and the reader have to agree on where the value ends; here that is the last
        // byte.
        NbtCursor cursor{*bytes, 1};
        EXPECT_EQ(skip_nbt_payload(cursor, (*bytes)[0], 0), SkipOutcome::Complete);
        EXPECT_EQ(cursor.position, bytes->size());
        // Every proper prefix is incomplete, never complete or malformed.
        for (std::size_t cut = 1; cut < bytes->size(); cut += 1 + bytes->size() / 16) {
            NbtCursor partial{NbtBytes(bytes->data(), cut), 1};
            EXPECT_EQ(skip_nbt_payload(partial, (*bytes)[0], 0), SkipOutcome::NeedMore) << cut;
            auto truncated =
                read_network_nbt(NbtBytes(bytes->data(), cut), NBT_NETWORK_READ_LIMITS);
            // Only the failure is checked: depending on the cut, the message may speak of
            // truncated input, a truncated list or a collection that is too long.
            ASSERT_FALSE(truncated.has_value());
        }
    }
}

TEST(NbtRoundTrip, a_quarter_million_keys_in_reverse_order_read_sorted) {
    constexpr std::uint32_t count = 262'143;  // with the root: the packet node limit
    std::vector<std::uint8_t> input{10};
    // The condition tests i and then lowers it, so the body sees 262142 down to 0 and the unsigned
    // counter does not wrap inside the loop. If a sorted array placed each key on arrival, every
    // one would go to the front and shift all those before it.
    for (std::uint32_t i = count; i-- > 0;) {
        char key[8];
        // Six digits with leading zeros make text order equal to number order, and with the
        // closing zero they take 7 of the 8 bytes.
        const int n = std::snprintf(key, sizeof key, "%06u", i);
        input.push_back(1);
        input.push_back(0);
        input.push_back(static_cast<std::uint8_t>(n));
        input.insert(input.end(), key, key + n);
        input.push_back(static_cast<std::uint8_t>(i));
    }
    input.push_back(0);
    // An entry takes 10 bytes, so the input is 2,621,432 bytes long, more than the 1 << 20 that
    // ROOMY allows.
    auto value = read_network_nbt(input, {1 << 24, 2 * count + 1, 512});
    ASSERT_TRUE(value.has_value()) << value.error().text();
    const auto& entries = value->value.as_compound()->entries();
    ASSERT_EQ(entries.size(), count);
    EXPECT_EQ(entries.front().key, u"000000");
    EXPECT_EQ(entries.back().key, u"262142");
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
}

// ---- Java's modified UTF-8 ------------------------------------------------------------

std::string unit_hex(char16_t u) {
    char buf[8];
    // Four digits for each unit, so that units strung together can still be told apart.
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
    return buf;
}

TEST(NbtModifiedUtf8, a_high_byte_anywhere_in_texts_of_every_block_length_is_decoded) {
    // ASCII texts of 0 to 40 bytes are decoded by whole blocks; a two-byte sequence at each
    // position, or a stray byte, must still be seen wherever it falls.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::vector<std::uint8_t> ascii(length);
        JavaString expected(length, u'?');
        for (std::size_t i = 0; i < length; ++i) {
            ascii[i] = static_cast<std::uint8_t>('a' + i % 26);
            expected[i] = static_cast<char16_t>(ascii[i]);
        }
        EXPECT_EQ(decode_modified_utf8(ascii), expected) << length;
        // Written as a sum, because length - 2 would wrap around for lengths 0 and 1; for those
        // the loop does not run.
        for (std::size_t at = 0; at + 2 <= length; ++at) {
            SCOPED_TRACE(::testing::Message() << length << " bytes, sequence at " << at);
            std::vector<std::uint8_t> bytes = ascii;
            bytes[at] = 0xC3;
            bytes[at + 1] = 0xA9;
            // C3 A9 is one unit, U+00E9, so the result is one unit shorter than the input.
            JavaString units = expected.substr(0, at) + u'\u00e9' + expected.substr(at + 2);
            EXPECT_EQ(decode_modified_utf8(bytes), units);
            bytes[at + 1] = 0x41;  // not a continuation byte
            EXPECT_FALSE(decode_modified_utf8(bytes).has_value());
        }
    }
}

TEST(NbtRead, a_failed_read_leaves_nothing_behind_for_the_next_one) {
    // A read on the same thread reuses the frames and shapes of the one before it: the
    // elements and entries that a failed read left in its open containers must not appear.
    NbtCompound inner;
    // The first value has lists and a compound nested in a compound, so that cuts leave different
    // containers open and partly filled.
    inner.insert(std::string_view("b"), NbtTag::of_byte(7));
    NbtCompound outer;
    outer.insert(std::string_view("a"), NbtTag(NbtList{NbtTag::of_int(1), NbtTag::of_int(2)}));
    outer.insert(std::string_view("c"), NbtTag(NbtList{NbtTag(std::move(inner))}));
    const auto whole = write_network_nbt(NbtTag(std::move(outer)), ROOMY).value();
    NbtCompound other;
    // The second value uses other keys and numbers, so anything left from the first would stand
    // out in the comparison.
    other.insert(std::string_view("x"), NbtTag(NbtList{NbtTag::of_int(9)}));
    other.insert(std::string_view("y"), NbtTag(NbtList{NbtTag(NbtCompound{})}));
    const NbtTag next(std::move(other));
    const auto next_bytes = write_network_nbt(next, ROOMY).value();
    // Each proper prefix is tried, and after each failure the other value is read in full on the
    // same thread.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + cut);
        ASSERT_FALSE(read_network_nbt(part, ROOMY).has_value());
        auto back = read_network_nbt(next_bytes, ROOMY);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(back->value == next);
    }
}

TEST(NbtRead, short_keys_are_read_whole_whatever_bytes_follow_them) {
    // Keys of up to 16 bytes are widened in one block that runs past them: high bytes after
    // a key are not its own, and a high byte inside one still needs the full decoder.
    for (std::size_t length = 0; length <= 17; ++length) {
        std::string ascii(length, 'k');
        // One plain key, then one with a two-byte character at each possible position. Length 17
        // goes just past the block.
        std::vector<std::string> keys = {ascii};
        for (std::size_t at = 0; at + 2 <= length; ++at)
            keys.push_back(ascii.substr(0, at) + "\xC3\xA9" + ascii.substr(at + 2));
        for (const auto& key : keys) {
            SCOPED_TRACE(::testing::Message() << length << " bytes: " << key);
            NbtCompound c;
            // The int -1 is four ff bytes, so high bytes follow directly on the key.
            c.insert(std::string_view(key), NbtTag::of_int(-1));
            const NbtTag value(std::move(c));
            auto bytes = write_network_nbt(value, ROOMY).value();
            const std::size_t size = bytes.size();
            // The extra bytes give a block read near the end of the value more high bytes to run
            // into; consumed must still equal the size taken before they were added.
            bytes.insert(bytes.end(), 16, 0xFF);
            auto back = read_network_nbt(bytes, ROOMY);
            ASSERT_TRUE(back.has_value()) << back.error().text();
            EXPECT_TRUE(back->value == value);
            EXPECT_EQ(back->consumed, size);
        }
    }
}

TEST(NbtModifiedUtf8, matches_java_data_streams) {
    // Inside velmora::core a bare testing means velmora::testing; the test framework's own
    // namespace is written ::testing.
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    std::mt19937 rng(7);
    // The long texts sit on both sides of the length limit: 21845 three-byte units and 65535
    // letters fit, and one more of either does not.
    std::vector<JavaString> texts = {u"",
                                     u"plain",
                                     JavaString(1, u'\0'),
                                     u"\u00e9\u0800\uffff",
                                     JavaString{0xD83D, 0xDE00},
                                     JavaString{0xDC00, 0xD800},
                                     JavaString(21845, u'\u0800'),
                                     JavaString(21846, u'\u0800'),
                                     JavaString(65535, u'a'),
                                     JavaString(65536, u'a')};
    for (int i = 0; i < 300; ++i) {
        JavaString s;
        const int n = static_cast<int>(rng() % 12);
        // These units lie where the encoded length changes: 0 takes two bytes, 1 to 7F take one,
        // 80 to 7FF two, and 800 and up three. The ends of the surrogate ranges are included.
        const char16_t edges[] = {0x00,   0x01,   0x7F,   0x80,   0x7FF, 0x800,
                                  0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF};
        for (int k = 0; k < n; ++k) {
            s.push_back(rng() % 2 ? edges[rng() % 11] : static_cast<char16_t>(rng()));
        }
        texts.push_back(s);
    }
    // Byte strings for the reading side: valid, overlong, cut short and stray bytes.
    std::vector<std::string> reads = {"",   "c080",     "e08080", "c1bf", "eda080edb080",
                                      "80", "c0",       "e080",   "c041", "f09f9880",
                                      "ff", "41004142", "e0a0",   "dfbf"};
    for (int i = 0; i < 400; ++i) {
        const std::uint8_t pool[] = {0x41, 0x00, 0x80, 0xBF, 0xC0, 0xC3,
                                     0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xFF};
        std::vector<std::uint8_t> b(rng() % 6);
        for (auto& x : b) x = pool[rng() % 12];
        reads.push_back(hex_of(b));
    }
    // The peer gets one request on each line, writes first and then reads, and its answers are
    // taken in the same order below.
    std::string request;
    for (const auto& t : texts) {
        request += "write ";
        for (char16_t u : t) request += unit_hex(u);
        request += "\n";
    }
    for (const auto& r : reads) request += "read " + r + "\n";

    auto java = VELMORA_RUN_JAVA("NbtPeer", {}, request);
    ASSERT_EQ(java.exit_code, 0) << java.err;
    std::istringstream lines(java.out);
    std::string line;
    for (const auto& t : texts) {
        ASSERT_TRUE(std::getline(lines, line));
        // A new writer for each text, so its output holds this text alone.
        NbtWriter writer(NBT_NETWORK_WRITE_LIMITS);
        auto ours = write_modified_utf8(writer, t);
        if (line == "too long") {
            ASSERT_FALSE(ours.has_value());
            EXPECT_EQ(ours.error().message, "modified UTF-8 exceeds 65535 bytes");
            continue;
        }
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(hex_of(writer.output), line);
        // The written form starts with its two-byte length, which the decoder does not expect, so
        // it is cut off first.
        auto decoded = decode_modified_utf8(NbtBytes(writer.output).subspan(2));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, t);
    }
    for (const auto& r : reads) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(std::getline(lines, line));
        auto ours = decode_modified_utf8(bytes_of(r));
        // Java's answer decides which byte strings are valid; the test holds no opinion of its own
        // about the overlong ones.
        if (line == "invalid") {
            EXPECT_FALSE(ours.has_value());
            continue;
        }
        ASSERT_TRUE(ours.has_value());
        std::string units;
        for (char16_t u : *ours) units += unit_hex(u);
        EXPECT_EQ(units, line);
    }
}

}  // namespace
}  // namespace velmora::core
