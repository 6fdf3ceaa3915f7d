// Golden wire forms and exact failure texts of the packet reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_text.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {
namespace {

using test::Bytes;
using test::hex;

// Turns either outcome into text, so a read that unexpectedly succeeds shows up as "<ok>" in the
// mismatch and no absent error is touched.
template <typename T>
std::string error_of(const DecodeResult<T>& result) {
    return result ? std::string("<ok>") : result.error().message;
}

TEST(PacketPrimitives, varint_golden_forms_round_trip) {
    struct Case {
        std::int32_t value;
        const char* wire;
    };
    // Seven bits go into each byte, lowest group first, with the top bit set while more follow.
    // 25565 is 0x63DD: 0x5D becomes DD, the next group 0x47 becomes C7, and 1 is left. Negative
    // values are encoded as unsigned 32-bit patterns, so they take five bytes, the last holding
    // only the top four bits.
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "80 01"},
        {255, "FF 01"},
        {25565, "DD C7 01"},
        {2097151, "FF FF 7F"},
        {2147483647, "FF FF FF FF 07"},
        {-1, "FF FF FF FF 0F"},
        {-2147483647 - 1, "80 80 80 80 08"},
    };
    for (const auto& c : cases) {
        PacketWriter w;
        w.write_varint(c.value);
        EXPECT_EQ(w.bytes(), hex(c.wire)) << c.value;
        // The reader borrows its buffer, so the bytes need a named variable that outlives it.
        const Bytes wire = hex(c.wire);
        PacketReader r(wire);
        ASSERT_EQ(r.read_varint().value(), c.value) << c.wire;
        EXPECT_TRUE(r.at_end());
    }
}

TEST(PacketPrimitives, varlong_golden_forms_round_trip) {
    struct Case {
        std::int64_t value;
        const char* wire;
    };
    // 2^63-1 fills exactly nine groups of seven bits. A negative value also needs bit 63, which
    // alone makes up the tenth byte, so -1 takes ten bytes here against five as a VarInt.
    const Case cases[] = {
        {0, "00"},
        {128, "80 01"},
        {2147483647, "FF FF FF FF 07"},
        {9223372036854775807LL, "FF FF FF FF FF FF FF FF 7F"},
        {-1, "FF FF FF FF FF FF FF FF FF 01"},
        {-9223372036854775807LL - 1, "80 80 80 80 80 80 80 80 80 01"},
    };
    for (const auto& c : cases) {
        PacketWriter w;
        w.write_varlong(c.value);
        EXPECT_EQ(w.bytes(), hex(c.wire)) << c.value;
        const Bytes wire = hex(c.wire);
        PacketReader r(wire);
        ASSERT_EQ(r.read_varlong().value(), c.value) << c.wire;
        EXPECT_TRUE(r.at_end());
    }
}

TEST(PacketPrimitives, lenient_variable_integer_edges) {
    struct Case {
        const char* wire;
        bool is_long;
        const char* result;  // the value, or the error text
        std::size_t position;
    };
    // Four bytes supply 28 bits, so of a fifth byte 7F only the low four bits fit and the result
    // is -1. A continuation bit on the last permitted byte is the error, raised after that byte is
    // consumed. Unlike a fixed-width read, a truncated integer leaves the position after the bytes
    // it managed to read.
    const Case cases[] = {
        {"", false, "needed 1 bytes, 0 left", 0},
        {"FF FF FF FF 7F", false, "-1", 5},  // high bits of the fifth byte dropped
        {"FF FF FF FF 80", false, "VarInt too big", 5},
        {"80 80", false, "needed 1 bytes, 0 left", 2},
        {"FF FF FF FF FF FF FF FF FF 7F", true, "-1", 10},  // only bit 63 of the tenth byte counts
        {"FF FF FF FF FF FF FF FF FF 80", true, "VarLong too big", 10},
        {"80", true, "needed 1 bytes, 0 left", 1},
    };
    for (const auto& c : cases) {
        const Bytes wire = hex(c.wire);
        PacketReader r(wire);
        std::string got;
        if (c.is_long) {
            auto v = r.read_varlong();
            got = v ? std::to_string(*v) : v.error().message;
        } else {
            auto v = r.read_varint();
            got = v ? std::to_string(*v) : v.error().message;
        }
        EXPECT_EQ(got, c.result) << c.wire;
        EXPECT_EQ(r.position(), c.position) << c.wire;
    }
}

TEST(PacketPrimitives, fixed_reads_are_big_endian_and_bounded) {
    // The reads take 2 + 2 + 4 + 4 = 12 bytes, the whole buffer, so the following read_u8 must
    // find 0 left. 3F 80 00 00 is 1.0f.
    const Bytes wire = hex("01 02 03 04 05 06 07 08 3F 80 00 00");
    PacketReader r(wire);
    EXPECT_EQ(r.read_u16_raw().value(), 0x0102);
    EXPECT_EQ(r.read_i16().value(), 0x0304);
    EXPECT_EQ(r.read_u32_raw().value(), 0x05060708u);
    EXPECT_EQ(r.read_f32().value(), 1.0f);
    EXPECT_EQ(error_of(r.read_u8()), "needed 1 bytes, 0 left");

    // One byte short of a u64. The UUID read afterwards still reports 7 left, which confirms that
    // the failed read consumed nothing.
    const Bytes seven = hex("00 00 00 00 00 00 00");
    PacketReader short_reader(seven);
    EXPECT_EQ(error_of(short_reader.read_u64_raw()), "needed 8 bytes, 7 left");
    EXPECT_EQ(short_reader.position(), 0u) << "a failed bounds check moves nothing";
    EXPECT_EQ(error_of(short_reader.read_uuid()), "needed 16 bytes, 7 left");

    PacketWriter w;
    w.write_i16(-2);
    w.write_i32(-2);
    w.write_i64(0x0102030405060708);
    w.write_f64(-2.5);
    // The fields lie back to back without padding: 2 + 4 + 8 + 8 = 22 bytes. -2.5 is -1.25 * 2,
    // giving the leading bytes C0 04.
    EXPECT_EQ(w.bytes(), hex("FF FE FF FF FF FE 01 02 03 04 05 06 07 08 C0 04 00 00 00 00 00 00"));
}

TEST(PacketPrimitives, uuid_wire_form) {
    // Sixteen different bytes, so a swapped half or a reversed order in either direction would
    // change the output. There is no length prefix.
    const Bytes wire = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    PacketReader r(wire);
    const UuidBytes uuid = r.read_uuid().value();
    PacketWriter w;
    w.write_uuid(uuid);
    EXPECT_EQ(w.bytes(), wire);
}

TEST(PacketPrimitives, counts_and_arrays_check_their_bounds) {
    struct Case {
        const char* wire;
        int op;  // 0 count(5), 1 byte array(4), 2 long array, 3 fixed long array(2), 4 count within
                 // the rest
        const char* result;
    };
    // One count byte followed by 32 hex digits, which are 16 zero bytes: room for exactly two
    // longs.
    const std::string seventeen_count3 = "03" + std::string(32, '0');
    const std::string seventeen_count2 = "02" + std::string(32, '0');
    // Limits are inclusive and are checked before the data: five bytes are present for the count
    // of 5, yet the limit of 4 refuses it. The 16-byte long array case declares 2 with 15 bytes
    // after the count. It passes the bound, which fits 16 / 8 = 2 with the count byte included,
    // and fails on the second long with 7 left. The op 4 bound leaves the count's own bytes out,
    // so 80 01, or 128, is allowed 0.
    const Case cases[] = {
        {"05", 0, "5"},
        {"06", 0, "6 elements is more than allowed 5"},
        {"FF FF FF FF 0F", 0, "negative count -1"},
        {"03 AA BB CC", 1, "3"},
        {"05 AA BB CC DD EE", 1, "5 elements is more than allowed 4"},
        {"04 AA BB", 1, "needed 4 bytes, 2 left"},
        {seventeen_count3.c_str(), 2, "3 elements is more than allowed 2"},
        {seventeen_count2.c_str(), 2, "2"},
        {"02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00", 2,
         "needed 8 bytes, 7 left"},  // within bound, then short
        {"00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02", 3, "2"},
        {"00 00 00 00 00 00 00 01 00 00 00 00 00 00 00", 3, "fixed long array past the end"},
        // A list count is held to the bytes after its own.
        {"03 01 02", 4, "3 elements is more than allowed 2"},
        {"02 01 02", 4, "2"},
        {"80 01", 4, "128 elements is more than allowed 0"},
        {"FF FF FF FF 0F", 4, "negative count -1"},
    };
    for (const auto& c : cases) {
        const Bytes wire = hex(c.wire);
        PacketReader r(wire);
        std::string got;
        switch (c.op) {
            case 0: {
                auto v = r.read_count(5);
                got = v ? std::to_string(*v) : v.error().message;
                break;
            }
            case 1: {
                auto v = r.read_byte_array(4);
                got = v ? std::to_string(v->size()) : v.error().message;
                break;
            }
            case 2: {
                auto v = r.read_long_array();
                got = v ? std::to_string(v->size()) : v.error().message;
                break;
            }
            case 4: {
                auto v = r.read_count_bounded_by_rest();
                got = v ? std::to_string(*v) : v.error().message;
                break;
            }
            // Op 3 lands here. The number of longs comes from the caller and not from the wire,
            // and checking the second element proves that it was read from offset 8.
            default: {
                auto v = r.read_fixed_long_array(2);
                got = v ? std::to_string(v->size()) : v.error().message;
                if (v) {
                    EXPECT_EQ((*v)[1], 2);
                }
            }
        }
        EXPECT_EQ(got, c.result) << c.wire;
    }
}

TEST(PacketPrimitives, a_huge_declared_length_fails_before_allocating) {
    // 2^31-1 bytes declared, 3 present: must fail on the bounds check, not reserve 2 GiB.
    const Bytes wire = hex("FF FF FF FF 07 41 42 43");
    // The length takes five bytes and leaves three. Both limits let 2^31-1 through, so the bounds
    // check has to refuse it: the string limit in bytes is three per char, 3 * 2^30 = 3221225472.
    PacketReader r(wire);
    EXPECT_EQ(error_of(r.read_byte_array(0xFFFFFFFFu)), "needed 2147483647 bytes, 3 left");
    PacketReader s(wire);
    EXPECT_EQ(error_of(s.read_string(1u << 30)), "needed 2147483647 bytes, 3 left");
}

// Two limits apply: the declared byte length may be at most 3 * max, checked first, and the
// decoded text at most max UTF-16 units. With max 16, 49 bytes fail the first, while 17 letters
// pass it and fail the second. Two emoji with max 3 are 8 bytes, within 9, but 4 units.
TEST(PacketPrimitives, strings_decode_leniently_and_count_utf16_units) {
    struct Case {
        std::string wire;
        std::size_t max;
        std::string result;
    };
    // 0x11 is 17, and the 34 zeros are replaced by 17 times 41, the letter A.
    const std::string a17 =
        "11" + std::string(34, '0').replace(0, 34, "4141414141414141414141414141414141");
    // Expected texts are split before "A" because a hex escape takes in every hex digit after it,
    // so \xBDA would be read as one escape.
    const Case cases[] = {
        {"05 68 65 6C 6C 6F", 16, "hello"},
        {a17, 16, "string longer than 16 chars"},
        {"31" + std::string(98, '0'), 16, "49 elements is more than allowed 48"},
        {"03 ED A0 80", 16, "\xEF\xBF\xBD"},  // an encoded surrogate is one replacement
        {"03 ED A0 41", 16,
         "\xEF\xBF\xBD"
         "A"},
        {"02 E2 82", 16, "\xEF\xBF\xBD"},  // incomplete at the very end
        {"03 E2 82 41", 16,
         "\xEF\xBF\xBD"
         "A"},  // maximal subpart, then the letter
        {"03 C0 80 41", 16,
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "A"},                                      // overlong lead is invalid per byte
        {"04 F0 9F 98 80", 2, "\xF0\x9F\x98\x80"},  // one supplementary char is two units
        {"08 F0 9F 98 80 F0 9F 98 80", 3, "string longer than 3 chars"},
        {"06 E2 82 AC E2 82 AC", 2, "\xE2\x82\xAC\xE2\x82\xAC"},
        {"03 FF 41 FE", 16,
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const Bytes wire = hex(c.wire);
        PacketReader r(wire);
        auto v = r.read_string(c.max);
        EXPECT_EQ(v ? *v : v.error().message, c.result) << c.wire;
    }
}

TEST(PacketPrimitives, string_writer_mirrors_reader) {
    PacketWriter w;
    // The length prefix counts UTF-8 bytes, 3 here, and not the two characters. The final 00 is
    // the empty byte array.
    w.write_string("h\xC3\xA9");
    w.write_byte_array({});
    EXPECT_EQ(w.bytes(), hex("03 68 C3 A9 00"));
}

TEST(PacketPrimitives, slices_borrow_and_do_not_overrun) {
    const Bytes wire = hex("01 02 03 04");
    PacketReader r(wire);
    // The failed take must not move the reader, or the sizes below would be off.
    EXPECT_EQ(error_of(r.take(5)), "needed 5 bytes, 4 left");
    EXPECT_EQ(r.take(1).value().size(), 1u);
    // tail_from gives the bytes from a start offset up to the current position: one byte from 0,
    // and nothing from an offset beyond the position.
    EXPECT_TRUE(r.tail_from(10).empty());
    EXPECT_EQ(r.tail_from(0).size(), 1u);
    // rest() also consumes what it returns, so a second call is empty. The pointer comparison
    // proves that the slice refers to the caller's buffer, which must therefore outlive it.
    const auto rest = r.rest();
    EXPECT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest.data(), wire.data() + 1);
    EXPECT_TRUE(r.rest().empty());

    PacketReader empty;
    EXPECT_TRUE(empty.rest().empty());
    EXPECT_EQ(error_of(empty.read_u8()), "needed 1 bytes, 0 left");
}

TEST(PacketPrimitives, strip_packet_id_cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Input whose id cannot be decoded comes back unchanged, whether the id is cut short (80) or
    // continues past its fifth byte.
    const Case cases[] = {{"05 01 02", "01 02"},
                          {"05", ""},
                          {"80", "80"},
                          {"", ""},
                          {"FF FF FF FF 80 01", "FF FF FF FF 80 01"}};
    for (const auto& c : cases) EXPECT_EQ(strip_packet_id(hex(c.in)), hex(c.out)) << c.in;
}

TEST(PacketPrimitives, filter_mask_is_copied_through_byte_for_byte) {
    // Kind 2 is followed by a long array, here one long of value 7. The 99 belongs to whatever
    // comes next and must not be copied.
    const Bytes wire = hex("02 01 00 00 00 00 00 00 00 07 99");
    PacketReader r(wire);
    PacketWriter w;
    const auto mask = copy_filter_mask_through(r, w).value();
    EXPECT_EQ(mask.kind, 2);
    EXPECT_EQ(mask.bits, std::vector<std::int64_t>{7});
    EXPECT_EQ(w.bytes(), hex("02 01 00 00 00 00 00 00 00 07"));

    // Kind 5 carries no array, so one byte is copied and the mask ends there.
    const Bytes other = hex("05 99");
    PacketReader r2(other);
    PacketWriter w2;
    EXPECT_EQ(copy_filter_mask_through(r2, w2).value().kind, 5);
    EXPECT_EQ(w2.bytes(), hex("05"));

    // Two longs are declared but only two bytes follow. The writer must stay empty, so a failed
    // copy leaves no partial mask in the output.
    const Bytes broken = hex("02 02 00 00");
    PacketReader r3(broken);
    PacketWriter w3;
    EXPECT_FALSE(copy_filter_mask_through(r3, w3));
    EXPECT_TRUE(w3.bytes().empty());
}

TEST(PacketPrimitives, error_constructors_format_their_records) {
    // The numbers are kept in detail as a typed record besides the text, so callers can read them
    // without parsing the message.
    const auto p = DecodeError::payload_too_large("minecraft:brand", 40000, 32767);
    EXPECT_EQ(p.message, "PayloadTooLarge { id: minecraft:brand, size: 40000, limit: 32767 }");
    ASSERT_TRUE(p.detail);
    EXPECT_EQ(std::get<PayloadTooLarge>(*p.detail).size, 40000u);
    const auto f = DecodeError::frame_too_large({2097152, 2097151, FrameStage::Encoded});
    EXPECT_EQ(f.message,
              "FrameTooLarge FrameTooLarge { stage: Encoded, size: 2097152, limit: 2097151 }");
    EXPECT_EQ(fmt::format("{}", DecodeError::from_str("x")), "x");
}

}  // namespace
}  // namespace velmora::protocol
