// The NBT reader's options: heap quota, strict keys, streamed lists, capped values, validation.
#include <gtest/gtest.h>

#include "nbt_test_support.hpp"
#include "velmora/core/nbt_codec.hpp"

namespace velmora::core {
namespace {

using nbt_test::bytes_of;
using nbt_test::hex_of;

// These bounds are far larger than any input used with them, so a failing case fails because of
// the option under test and not because of a general limit.
constexpr NbtLimits ROOMY{1 << 20, 1 << 20, 512};

// A network-form input read with the reader's options: type id first, payload from 1.
std::expected<NbtTag, NbtError> read_with(NbtReader& reader) {
    // Byte 0 is consumed as the type id, so error offsets in these tests count from the start of
    // the whole input, id included. The input must hold at least one byte, because input[0] is
    // read without a check.
    reader.position = 1;
    return read_nbt_tag(reader, reader.input[0], 0);
}

// The quota charges the bytes a value really holds: each tag's place, each key, the units
// of a text too long to sit inside its string, and array elements.
constexpr std::uint64_t SLOT = sizeof(NbtTag);
// Taken from sizeof so that the expected totals follow the platform's own layout of tags and keys.
constexpr std::uint64_t KEY = sizeof(NbtKey);

TEST(NbtHeapQuota, charges_each_place_key_text_and_element) {
    struct Case {
        const char* name;
        const char* hex;
        std::uint64_t bound;
        // Zero doubles as the marker for an expected failure, so a successful case must have a
        // total above zero.
        std::uint64_t total;           // when the read succeeds
        std::uint64_t failure_offset;  // when it does not (total 0)
        std::uint64_t start = 0;       // the total the caller starts from
    };
    // In {a: byte} the root costs SLOT, the key KEY and the byte another SLOT. The key ends at
    // offset 4, so a shortfall on either of the last two is reported at 5, before the value is
    // read. Eight string units cost 18 bytes, (8 + 1) * 2 with the terminator, while fifteen key
    // units cost 30, without one. In the last case the start of 11 already exceeds the bound of
    // 10, and that error wins over the unknown type 0d.
    const Case cases[] = {
        {"empty compound over its place", "0a 00", SLOT - 1, 0, 1},
        {"empty compound within its place", "0a 00", SLOT, SLOT, 0},
        {"{a: byte}", "0a 01 00 01 61 05 00", 2 * SLOT + KEY, 2 * SLOT + KEY, 0},
        {"{a: byte} fails at the byte", "0a 01 00 01 61 05 00", 2 * SLOT + KEY - 1, 0, 5},
        {"{a: byte} fails at the key", "0a 01 00 01 61 05 00", SLOT + KEY - 1, 0, 5},
        {"a key of fifteen units holds its units",
         "0a 01 00 0f 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 05 00", 2 * SLOT + KEY + 30,
         2 * SLOT + KEY + 30, 0},
        {"a repeated key is charged again", "0a 01 00 01 61 05 01 00 01 61 06 00",
         3 * SLOT + 2 * KEY, 3 * SLOT + 2 * KEY, 0},
        {"list of three bytes", "09 01 00 00 00 03 01 02 03", 4 * SLOT, 4 * SLOT, 0},
        {"list elements are charged before reading", "09 01 00 00 00 03 01 02 03", 4 * SLOT - 1, 0,
         6},
        {"string of two units sits inside", "08 00 02 61 62", SLOT, SLOT, 0},
        {"string of eight units", "08 00 08 61 62 63 64 65 66 67 68", SLOT + 18, SLOT + 18, 0},
        {"string charged after its text", "08 00 08 61 62 63 64 65 66 67 68", SLOT + 17, 0, 11},
        {"long array of two", "0c 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02",
         SLOT + 16, SLOT + 16, 0},
        {"a spent quota fails even a tag that costs nothing", "0d", 10, 0, 1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes_of(c.hex);
        NbtReader reader(input, ROOMY);
        reader.heap_quota = NbtHeapQuota{c.bound, c.start};
        auto value = read_with(reader);
        if (c.total != 0) {
            ASSERT_TRUE(value.has_value()) << value.error().text();
            // The total must match exactly: a charge made twice or left out would still pass a
            // mere check against the bound.
            EXPECT_EQ(reader.heap_quota->total, c.total);
        } else {
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error(), (NbtError{"heap quota exceeded", c.failure_offset}));
        }
    }
}

// In lenient mode the later value replaces the earlier one, so "a" is 6. In strict mode the second
// key ends at offset 9 and the error is placed at 10, before the value 06 is read.
TEST(NbtStrict, a_repeated_key_fails_only_in_strict_mode) {
    const auto input = bytes_of("0a 01 00 01 61 05 01 00 01 61 06 00");
    NbtReader lenient(input, ROOMY);
    EXPECT_EQ(*read_with(lenient)->get("a")->as_byte(), 6);
    NbtReader strict(input, ROOMY);
    strict.strict = true;
    EXPECT_EQ(read_with(strict).error(), (NbtError{"duplicate key", 10}));
}

// {"items": [5 bytes or compounds], "after": 7}, optionally nested under "x" keys.
std::vector<std::uint8_t> with_items(const std::string& list_hex, int nesting = 0) {
    // list_hex starts with the element type and a four-byte count. "after" follows the list so
    // that a reader which stops at the wrong byte inside it can't find 7 there. Each nesting step
    // opens a compound under "x" and needs its own closing 00 at the end.
    std::string hex = "0a";
    for (int i = 0; i < nesting; ++i) hex += " 0a 00 01 78";
    hex += " 09 00 05 69 74 65 6d 73 " + list_hex + " 03 00 05 61 66 74 65 72 00 00 00 07 00";
    for (int i = 0; i < nesting; ++i) hex += " 00";
    return bytes_of(hex);
}

const char* FIVE_BYTES = "01 00 00 00 05 0a 0b 0c 0d 0e";

TEST(NbtStreamedList, the_callback_takes_some_elements_and_the_rest_are_still_checked) {
    const auto input = with_items(FIVE_BYTES);
    NbtReader reader(input, ROOMY);
    std::vector<int> seen;
    reader.streamed_list =
        NbtStreamedList{"items", [&](NbtListElements& elements) -> std::expected<void, NbtError> {
                            // The count is taken before the first element is drawn, so it is the
                            // whole length of the list.
                            EXPECT_EQ(elements.remaining(), 5u);
                            for (int i = 0; i < 2; ++i) {
                                auto next = next_list_element(elements);
                                if (!next) return std::unexpected(next.error());
                                seen.push_back(*(*next)->as_byte());
                            }
                            return {};
                        }};
    auto value = read_with(reader);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    EXPECT_EQ(seen, (std::vector<int>{10, 11}));
    // The key stays in the compound with an empty list as its value: elements handed to the
    // callback are not stored as well.
    EXPECT_TRUE(value->get("items")->as_list()->empty());
    EXPECT_EQ(*value->get("after")->as_int(), 7);
    // Root, list, five elements and "after" make 8. The three elements the callback left alone
    // count towards the nodes too, so streaming doesn't get round that accounting.
    EXPECT_EQ(reader.nodes, 1u + 1 + 5 + 1);
    EXPECT_TRUE(reader.streamed_list.has_value());  // turned back on

    // A malformed fourth element fails the read after the callback returned.
    const auto bad = with_items("0a 00 00 00 05 00 00 00 0d 00 00 00 00 00 00 00 00 00");
    // Elements one to three are empty compounds, a single end byte each at offsets 14 to 16. The
    // fourth has type 0d at 17 and an empty key at 18 and 19, so its value would start at 20,
    // where the unknown type is reported.
    NbtReader bad_reader(bad, ROOMY);
    int taken = 0;
    bad_reader.streamed_list =
        NbtStreamedList{"items", [&](NbtListElements& elements) -> std::expected<void, NbtError> {
                            for (int i = 0; i < 2; ++i) {
                                if (!next_list_element(elements))
                                    return std::unexpected(NbtError{"unexpected", 0});
                                ++taken;
                            }
                            return {};
                        }};
    auto failed = read_with(bad_reader);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(failed.error(), (NbtError{"unknown tag type", 20}));
    // The setting must also come back when the read fails, or a reader used again would treat the
    // list as an ordinary one.
    EXPECT_TRUE(bad_reader.streamed_list.has_value());
}

TEST(NbtStreamedList, a_failing_callback_fails_the_read_and_deep_keys_are_ordinary_lists) {
    const auto input = with_items(FIVE_BYTES);
    NbtReader reader(input, ROOMY);
    reader.streamed_list =
        NbtStreamedList{"items", [](NbtListElements&) -> std::expected<void, NbtError> {
                            return std::unexpected(NbtError{"refused by caller", 3});
                        }};
    // The callback's error comes out unchanged, message and offset alike. The 3 is the callback's
    // own number and has nothing to do with the reader's position.
    EXPECT_EQ(read_with(reader).error(), (NbtError{"refused by caller", 3}));
    EXPECT_TRUE(reader.streamed_list.has_value());

    // Shared by the two reads below: the first raises it to 1, and the second must leave it there.
    int calls = 0;
    auto count_calls = [&calls](NbtListElements&) -> std::expected<void, NbtError> {
        ++calls;
        return {};
    };
    const auto at_depth_one = with_items(FIVE_BYTES, 1);
    NbtReader one(at_depth_one, ROOMY);
    one.streamed_list = NbtStreamedList{"items", count_calls};
    ASSERT_TRUE(read_with(one).has_value());
    EXPECT_EQ(calls, 1);

    const auto at_depth_two = with_items(FIVE_BYTES, 2);
    NbtReader two(at_depth_two, ROOMY);
    two.streamed_list = NbtStreamedList{"items", count_calls};
    auto value = read_with(two);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(calls, 1);
    // One level deeper the same key no longer reaches the callback, and its five elements are
    // stored as usual.
    EXPECT_EQ(value->get("x")->get("x")->get("items")->as_list()->size(), 5u);
}

// {"big": 5b, "tag": {"big": <value>, "small": 1b}} with the capped path ["tag"]: the root's
// "big" is not at the path's end.
struct CappedRead {
    std::expected<NbtTag, NbtError> value;
    std::uint64_t dropped;
};

CappedRead read_capped(const std::string& value_hex, std::uint64_t byte_cap,
                       std::uint64_t depth_cap) {
    // The first two hex digits of value_hex are the type id, which has to stand before the key in
    // a compound entry. The rest, with its leading space, is the payload and goes after the key.
    const std::string entry = value_hex.substr(0, 2) + " 00 03 62 69 67 " + value_hex.substr(2);
    const auto input = bytes_of("0a 01 00 03 62 69 67 05 0a 00 03 74 61 67 " + entry +
                                " 01 00 05 73 6d 61 6c 6c 01 00 00");
    NbtReader reader(input, ROOMY);
    reader.capped_values = NbtCappedValues{{{"tag"}}, "big", byte_cap, depth_cap};
    reader.path_mask = 1;
    // A braced list is evaluated from left to right, so the read has finished before
    // dropped_values is copied. Swapping the two fields would record the count from before the
    // read.
    CappedRead result{read_with(reader), reader.dropped_values};
    // Checked after each capped read, kept, dropped or failed: the stricter rules used for the
    // capped value must not stay on the reader and affect what is read next.
    EXPECT_FALSE(reader.strict);
    EXPECT_EQ(reader.limits.max_bytes, ROOMY.max_bytes);
    EXPECT_EQ(reader.limits.max_depth, ROOMY.max_depth);
    return result;
}

TEST(NbtCappedValues, oversized_values_at_the_path_are_dropped_and_counted) {
    std::string array = "07 00 00 00 14";
    for (int i = 0; i < 20; ++i) array += " 2a";

    // Twenty elements can't fit a cap of 8 bytes. "small" comes after the dropped value, so
    // reading it shows that the reader stepped over exactly that value's bytes.
    auto dropped = read_capped(array, 8, 4);
    ASSERT_TRUE(dropped.value.has_value()) << dropped.value.error().text();
    EXPECT_EQ(dropped.dropped, 1u);
    EXPECT_EQ(*dropped.value->get("big")->as_byte(), 5);
    // A dropped value takes its key with it, so the lookup gives null and not an empty tag.
    EXPECT_EQ(dropped.value->get("tag")->get("big"), nullptr);
    EXPECT_EQ(*dropped.value->get("tag")->get("small")->as_byte(), 1);

    auto kept = read_capped(array, 100, 4);
    ASSERT_TRUE(kept.value.has_value());
    EXPECT_EQ(kept.dropped, 0u);
    EXPECT_EQ(kept.value->get("tag")->get("big")->as_byte_array()->size(), 20u);

    // Too deep for the depth cap: [[[]]] at depth 2 with a cap of 1.
    auto deep = read_capped("09 09 00 00 00 01 09 00 00 00 01 09 00 00 00 00", 100, 1);
    ASSERT_TRUE(deep.value.has_value());
    EXPECT_EQ(deep.dropped, 1u);

    // A repeated key inside is refused by the strict read, so the value is dropped.
    auto repeated = read_capped("0a 01 00 01 61 01 01 00 01 61 02 00", 100, 4);
    ASSERT_TRUE(repeated.value.has_value());
    EXPECT_EQ(repeated.dropped, 1u);

    // Bytes that are malformed in any case fail the whole read.
    auto malformed = read_capped("08 00 02 ff ff", 1, 4);
    // The cap of 1 is exceeded already, yet the text is still checked: being over the cap doesn't
    // excuse bad bytes.
    ASSERT_FALSE(malformed.value.has_value());
    EXPECT_EQ(malformed.value.error().message, "invalid Java modified UTF-8");
}

TEST(NbtValidate, steps_over_a_payload_with_the_reader_checks) {
    struct Case {
        const char* name;
        const char* hex;
        const char* message;   // null: valid
        std::uint64_t offset;  // the error's, or the end position
    };
    // The offset is where the reader stands when it notices the fault. The bad key has its byte at
    // 4 and is reported at 5, after its text. An unknown type inside a compound is reported after
    // its key, at 4. Five ints need 20 bytes but one follows, so that list fails at 6, before any
    // element.
    const Case cases[] = {
        {"compound of a list and a string",
         "0a 09 00 01 6c 01 00 00 00 02 05 06 08 00 01 73 00 01 78 00", nullptr, 20},
        {"bad text inside a list", "09 08 00 00 00 01 00 01 ff", "invalid Java modified UTF-8", 9},
        {"bad key", "0a 01 00 01 c0 00 00", "invalid Java modified UTF-8", 5},
        {"list of type 0", "09 00 00 00 00 01", "invalid list element type", 6},
        {"truncated list", "09 03 00 00 00 05 00", "truncated list", 6},
        {"array past the input", "0b 00 00 00 02 00", "collection exceeds available bytes", 5},
        {"unknown type", "0a 0e 00 00 00", "unknown tag type", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes_of(c.hex);
        NbtReader reader(input, ROOMY);
        reader.position = 1;
        auto result = validate_nbt_tag(reader, input[0], 0);
        if (c.message == nullptr) {
            ASSERT_TRUE(result.has_value()) << result.error().text();
            EXPECT_EQ(reader.position, c.offset);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), (NbtError{c.message, c.offset}));
        }
    }
}

TEST(NbtWriterFlags, canonical_nan_and_lenient_long_strings) {
    struct Case {
        NbtTag value;
        const char* plain;
        const char* canonical;
    };
    // A NaN has all exponent bits set and a fraction that isn't zero, so 7F800001 and FFFFFFFF
    // both become 7fc00000, sign and payload bits lost. 7F800000 and FF800000 have a zero
    // fraction: they are infinities and must stay as they are.
    const Case cases[] = {
        {NbtTag::of_float_bits(0x7F800001U), "7f800001", "7fc00000"},
        {NbtTag::of_float_bits(0xFFFFFFFFU), "ffffffff", "7fc00000"},
        {NbtTag::of_float_bits(0x7F800000U), "7f800000", "7f800000"},
        {NbtTag::of_float_bits(0xFF800000U), "ff800000", "ff800000"},
        {NbtTag::of_double_bits(0xFFF0000000000001ULL), "fff0000000000001", "7ff8000000000000"},
        {NbtTag::of_double_bits(0x7FF0000000000000ULL), "7ff0000000000000", "7ff0000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        NbtWriter plain(ROOMY);
        ASSERT_TRUE(write_nbt(plain, c.value, 0).has_value());
        EXPECT_EQ(hex_of(plain.output), c.plain);
        NbtWriter canonical(ROOMY);
        canonical.canonical_nan = true;
        ASSERT_TRUE(write_nbt(canonical, c.value, 0).has_value());
        EXPECT_EQ(hex_of(canonical.output), c.canonical);
    }

    // U+0800 is the first unit that takes three bytes, so the text needs 90000 bytes, more than
    // the two-byte length field can state. The lenient writer puts an empty string in its place,
    // which is just the length 0000.
    const NbtTag long_text(JavaString(30000, u'\u0800'));
    NbtWriter lenient(NBT_NETWORK_WRITE_LIMITS);
    lenient.lenient_long_strings = true;
    ASSERT_TRUE(write_nbt(lenient, long_text, 0).has_value());
    EXPECT_EQ(hex_of(lenient.output), "0000");
    NbtWriter strict(NBT_NETWORK_WRITE_LIMITS);
    EXPECT_EQ(write_nbt(strict, long_text, 0).error().message,
              "modified UTF-8 exceeds 65535 bytes");
    // Even the empty replacement needs two bytes for its length, so a limit of one byte still
    // fails, with nothing written.
    NbtWriter cramped({1, 10, 10});
    cramped.lenient_long_strings = true;
    EXPECT_EQ(write_nbt(cramped, long_text, 0).error(), (NbtError{"byte limit exceeded", 0}));
}

}  // namespace
}  // namespace velmora::core
