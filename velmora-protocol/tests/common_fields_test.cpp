// The shared packet fields: identifiers, block and global positions, vectors.
#include "velmora/protocol/packets/common_fields.hpp"

#include <cmath>

#include "packet_test_support.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks the small fields that packets share, in both directions: bytes are read into values, and
// values are written and compared with literal hex. Many tests run a table in which the value read
// back may differ from the one written, because readers normalise names, wrap block coordinates or
// lose precision. Tests that put several fields in one writer read them back with one reader in
// the same order, then check that it is at the end. Malformed input is checked by its exact error
// message.
TEST(Identifier, normalises_a_missing_namespace_and_refuses_characters_outside_the_sets) {
    struct Case {
        const char* text;
        const char* stored;  // null: "invalid resource identifier"
    } cases[] = {
        {"stone", "minecraft:stone"},
        {":stone", "minecraft:stone"},
        {"", "minecraft:"},
        {"a/b", "minecraft:a/b"},
        {"velmora:levels", "velmora:levels"},
        {"my-mod.x_1:a/b.c-d_e", "my-mod.x_1:a/b.c-d_e"},
        {"ns:", "ns:"},
        {"Stone", nullptr},
        {"a/b:c", nullptr},
        {"a:b:c", nullptr},
        {"a b", nullptr},
        {"minecraft:caf\xc3\xa9", nullptr},
    };
    for (const auto& c : cases) {
        auto id = read_all(string_field(c.text), read_identifier);
        // Refused names have no value to write back, so the loop moves on after checking the
        // message.
        if (c.stored == nullptr) {
            ASSERT_FALSE(id.has_value()) << c.text;
            EXPECT_EQ(id.error().message, "invalid resource identifier") << c.text;
            continue;
        }
        ASSERT_TRUE(id.has_value()) << c.text << ": " << id.error().message;
        EXPECT_EQ(id->text, c.stored);
        // Writing uses the stored text, so "stone" goes back out longer, with its namespace.
        PacketWriter w;
        write_identifier(w, *id);
        EXPECT_EQ(w.bytes(), string_field(c.stored));
    }
    Identifier full("velmora:a/b");
    EXPECT_EQ(full.namespace_part(), "velmora");
    EXPECT_EQ(full.path(), "a/b");
}

TEST(Identifier, passes_the_string_readers_errors_through) {
    // The length byte promises 5 bytes and 2 follow. The message must be the string reader's own,
    // not the one for an invalid identifier.
    auto truncated = read_all(unhex("05 61 62"), read_identifier);
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error().message, "needed 5 bytes, 2 left");
}

TEST(BlockPos, packs_26_26_12_bits_and_sign_extends_on_read) {
    // x takes the top 26 bits, z the next 26 and y the low 12. For {1, 2, 3} that is 1 << 38, 3 <<
    // 12 and 2, giving 00 00 00 40 00 00 30 02. Values past the range wrap: 33554432 is 2^25,
    // which sets the sign bit of x, so it reads back as -33554432, and y 2048 reads back as -2048.
    struct Case {
        BlockPos written;
        const char* wire;
        BlockPos read;
    } cases[] = {
        {{-1, -1, -1}, "ff ff ff ff ff ff ff ff", {-1, -1, -1}},
        {{33554431, 2047, -33554432}, "7f ff ff e0 00 00 07 ff", {33554431, 2047, -33554432}},
        {{33554432, 0, 0}, "80 00 00 00 00 00 00 00", {-33554432, 0, 0}},
        {{1, 2, 3}, "00 00 00 40 00 00 30 02", {1, 2, 3}},
        {{0, 2048, 0}, "00 00 00 00 00 00 08 00", {0, -2048, 0}},
    };
    for (const auto& c : cases) {
        PacketWriter w;
        write_block_pos(w, c.written);
        EXPECT_EQ(hex(w.bytes()), hex(unhex(c.wire)));
        auto back = read_all(w.bytes(), read_block_pos);
        ASSERT_TRUE(back.has_value());
        // Compared with the read column, not the written one, since out-of-range coordinates do
        // not survive the trip.
        EXPECT_EQ(*back, c.read) << c.wire;
    }
}

TEST(GlobalPos, optional_form_is_a_flag_then_dimension_and_position) {
    GlobalPos pos{Identifier("minecraft:the_end"), {1, 2, 3}};
    PacketWriter w;
    write_optional_global_pos(w, pos);
    write_optional_global_pos(w, std::nullopt);
    // The last 00 belongs to the second, empty value. It shows that an absent position takes one
    // flag byte and nothing more.
    Bytes expected = concat(concat(unhex("01"), string_field("minecraft:the_end")),
                            unhex("00 00 00 40 00 00 30 02 00"));
    EXPECT_EQ(hex(w.bytes()), hex(expected));
    PacketReader in(w.bytes());
    auto first = read_optional_global_pos(in);
    auto second = read_optional_global_pos(in);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, pos);
    // The outer result says the read succeeded, and the inner optional says no position was
    // present. Both levels have to be checked.
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(in.at_end());
}

// Doubles take 8 bytes and floats 4, but integer components are VarInts, so -1 takes five bytes
// and 300 takes two.
TEST(Vectors, write_big_endian_components_in_order) {
    PacketWriter w;
    write_vec3d(w, {1.0, -2.0, 0.5});
    write_vec3f(w, {1.0f, -2.0f, 0.5f});
    write_vec3i(w, {1, -1, 300});
    EXPECT_EQ(hex(w.bytes()),
              "3f f0 00 00 00 00 00 00 c0 00 00 00 00 00 00 00 3f e0 00 00 00 00 00 00 "
              "3f 80 00 00 c0 00 00 00 3f 00 00 00 "
              "01 ff ff ff ff 0f ac 02");
    PacketReader in(w.bytes());
    EXPECT_EQ(*read_vec3d(in), (Vec3d{1.0, -2.0, 0.5}));
    EXPECT_EQ(*read_vec3f(in), (Vec3f{1.0f, -2.0f, 0.5f}));
    EXPECT_EQ(*read_vec3i(in), (Vec3i{1, -1, 300}));
    EXPECT_TRUE(in.at_end());
}

TEST(LowPrecisionVector, chooses_the_scale_flags_and_varint_and_reads_back_within_one_step) {
    // The scale is the largest absolute component rounded up. Its low two bits go in the flags,
    // and bit 4 says a VarInt with scale >> 2 follows the six bytes. For 1e6 the low bits are 0,
    // so the flags are 4, and 250000 needs three VarInt bytes, nine in all. For 3.0 the scale fits
    // in the flags and six bytes are enough.
    struct Case {
        Vec3d v;
        std::size_t size;  // bytes written
        unsigned flags;    // low 3 bits of the first byte
    } cases[] = {
        {{0, 0, 0}, 1, 0},    {{1e-6, -1e-6, 0}, 1, 0}, {{1.5, -0.25, 0.75}, 6, 2},
        {{0.5, 0, 0}, 6, 1},  {{3.0, 0, 0}, 6, 3},      {{10.0, -3.0, 7.5}, 7, 6},
        {{-4.0, 0, 0}, 7, 4}, {{1e6, 0, -1e6}, 9, 4},
    };
    for (const auto& c : cases) {
        PacketWriter w;
        write_low_precision_vec3(w, c.v);
        ASSERT_EQ(w.size(), c.size) << c.v.x;
        EXPECT_EQ(w.bytes()[0] & 7u, c.flags) << c.v.x;
        auto back = read_all(w.bytes(), read_low_precision_vec3);
        ASSERT_TRUE(back.has_value());
        const double s = std::ceil(std::max({std::abs(c.v.x), std::abs(c.v.y), std::abs(c.v.z)}));
        // Quantities 0 to 32766 cover -s to s, so neighbours are 2s / 32766 apart and rounding to
        // the nearest is off by at most s / 32766. The one-byte form drops components as small as
        // 1e-6, hence its fixed tolerance.
        const double step = c.size == 1 ? 1e-4 : s / 32766.0;
        EXPECT_NEAR(back->x, c.v.x, step) << c.v.x;
        EXPECT_NEAR(back->y, c.v.y, step) << c.v.x;
        EXPECT_NEAR(back->z, c.v.z, step) << c.v.x;
    }
    // Scale 10: flag bits 2 | 4, then the VarInt 10 >> 2.
    PacketWriter ten;
    write_low_precision_vec3(ten, {10.0, 0, 0});
    EXPECT_EQ(ten.bytes().back(), 2);
}

TEST(LowPrecisionVector, reads_exact_bit_layouts) {
    // Quantities 32766 (x), 16383 (y), 0 (z) with scale 1.
    const std::uint64_t p = 1 | (32766ull << 3) | (16383ull << 18) | (0ull << 33);
    // The 48 bits are 3 flag bits, then x, y and z at 15 bits each from bits 3, 18 and 33. The two
    // low bytes go first, lowest byte leading, and the upper four follow with the highest byte
    // first.
    Bytes wire{static_cast<std::uint8_t>(p),       static_cast<std::uint8_t>(p >> 8),
               static_cast<std::uint8_t>(p >> 40), static_cast<std::uint8_t>(p >> 32),
               static_cast<std::uint8_t>(p >> 24), static_cast<std::uint8_t>(p >> 16)};
    auto v = read_all(wire, read_low_precision_vec3);
    ASSERT_TRUE(v.has_value());
    // Quantity 32766 is +1, 0 is -1 and the middle, 16383, is 0. All are then multiplied by the
    // scale.
    EXPECT_EQ(v->x, 1.0);
    EXPECT_NEAR(v->y, 0.0, 1e-4);
    EXPECT_EQ(v->z, -1.0);

    // A quantity of 32767 reads as 32766.
    const std::uint64_t q = 1 | (32767ull << 3);
    // q takes 18 bits, so its top two land in the last byte: f9 ff 00 00 00 03.
    Bytes over{static_cast<std::uint8_t>(q),      static_cast<std::uint8_t>(q >> 8), 0, 0, 0,
               static_cast<std::uint8_t>(q >> 16)};
    auto clamped = read_all(over, read_low_precision_vec3);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->x, 1.0);

    // A leading zero byte is the zero vector and nothing more is read.
    Bytes zero_then_more = unhex("00 ff ff");
    PacketReader in(zero_then_more);
    auto zero = read_low_precision_vec3(in);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, Vec3d{});
    EXPECT_EQ(in.position(), 1u);

    // Truncated after the first two bytes.
    auto cut = read_all(unhex("01 00 00"), read_low_precision_vec3);
    ASSERT_FALSE(cut.has_value());
    // The upper four bytes are read as one unit, so the error asks for 4 although one is there.
    EXPECT_EQ(cut.error().message, "needed 4 bytes, 1 left");
}

TEST(LowPrecisionVector, nan_and_huge_components_are_tamed) {
    PacketWriter w;
    write_low_precision_vec3(w, {std::nan(""), 0, 0});
    // A NaN component counts as zero, which leaves the one-byte zero vector.
    EXPECT_EQ(hex(w.bytes()), "00");
    PacketWriter huge;
    write_low_precision_vec3(huge, {1e300, 0, 0});
    auto back = read_all(huge.bytes(), read_low_precision_vec3);
    ASSERT_TRUE(back.has_value());
    // The component is limited to about 2^34 = 17179869184 before packing. At that scale one
    // rounding error is about 524000, hence the wide tolerance.
    EXPECT_NEAR(back->x, 17179869184.0, 17179869184.0 / 32766.0);
}

TEST(OptionalFields, flags_and_plus_one_forms) {
    // Any nonzero flag byte counts as present, so 02 is followed by the value 5.
    Bytes flag_two = unhex("02 05");
    PacketReader flag2(flag_two);
    auto present = read_optional_varint(flag2);
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(*present, std::optional<std::int32_t>(5));

    // The stored number is the value plus one and 0 means absent, so 126 travels as 7f and -2 as
    // the VarInt -1. A value of -1 would share the byte 00 with an absent one.
    struct Case {
        std::optional<std::int32_t> value;
        const char* wire;
    } plus_one[] = {{std::nullopt, "00"}, {0, "01"}, {126, "7f"}, {-2, "ff ff ff ff 0f"}};
    for (const auto& c : plus_one) {
        PacketWriter w;
        write_optional_id_plus_one(w, c.value);
        EXPECT_EQ(hex(w.bytes()), hex(unhex(c.wire)));
        auto back = read_all(w.bytes(), read_optional_id_plus_one);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.value);
    }
    PacketWriter w;
    write_optional_varint(w, std::nullopt);
    write_optional_varint(w, 300);
    EXPECT_EQ(hex(w.bytes()), "00 01 ac 02");
}

TEST(SoundEvent, registry_ids_travel_plus_one_and_inline_sounds_carry_their_range) {
    struct Case {
        const char* wire;
        SoundEvent sound;
    } cases[] = {
        {"01", {SoundEvent::Registry{0}}},
        {"ac 02", {SoundEvent::Registry{299}}},
        {"00 03 61 3a 62 00", {SoundEvent::Inline{"a:b", std::nullopt}}},
        {"00 01 58 01 41 20 00 00", {SoundEvent::Inline{"X", 10.0f}}},  // not normalised
    };
    for (const auto& c : cases) {
        auto sound = read_all(unhex(c.wire), read_sound_event);
        ASSERT_TRUE(sound.has_value()) << c.wire;
        EXPECT_EQ(*sound, c.sound) << c.wire;
        PacketWriter w;
        write_sound_event(w, c.sound);
        EXPECT_EQ(hex(w.bytes()), hex(unhex(c.wire)));
    }
    // A negative id can't be written back as a registry reference.
    struct Refused {
        const char* wire;
        const char* message;
    } refused[] = {
        {"ff ff ff ff 0f", "unmapped sound event -2"},
        {"81 80 80 80 08", "unmapped sound event -2147483648"},
    };
    for (const auto& r : refused) {
        auto negative = read_all(unhex(r.wire), read_sound_event);
        ASSERT_FALSE(negative.has_value()) << r.wire;
        EXPECT_EQ(negative.error().message, r.message);
    }
    // The range flag is 01 but only one of the float's four bytes follows.
    auto cut = read_all(unhex("00 03 61 3a 62 01 41"), read_sound_event);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "needed 4 bytes, 1 left");
}

TEST(SmallBodies, varint_with_byte_or_boolean) {
    auto byte_body = read_all(unhex("ac 02 ff"), read_varint_byte_body);
    ASSERT_TRUE(byte_body.has_value());
    // The byte is kept unsigned, so ff is 255, not -1.
    EXPECT_EQ(*byte_body, (VarIntByteBody{300, 0xFF}));
    auto bool_body = read_all(unhex("05 07"), read_varint_bool_body);
    ASSERT_TRUE(bool_body.has_value());
    EXPECT_EQ(*bool_body, (VarIntBoolBody{5, true}));
    PacketWriter w;
    write_varint_bool_body(w, *bool_body);
    write_varint_body(w, {-1});
    // The boolean was read from 07 and goes back out as 01, since only its truth is kept.
    EXPECT_EQ(hex(w.bytes()), "05 01 ff ff ff ff 0f");
}

}  // namespace
}  // namespace velmora::protocol
