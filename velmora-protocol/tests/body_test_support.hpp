// Golden, error and random-body checks for packet bodies with `read_body`/`write_body`.
#pragma once

#include <random>
#include <string>

#include "packet_test_support.hpp"
#include "velmora/protocol/packets/body_codec.hpp"

namespace velmora::protocol::test {

// NBT values in network form for hand-written goldens, and the tags they hold.
inline constexpr std::string_view nbt_hi = "08 00 02 68 69";        // String "hi"
inline constexpr std::string_view nbt_ab = "0a 01 00 01 61 01 00";  // {a:1b}
inline core::NbtTag tag_hi() {
    return core::NbtTag::of_string("hi");
}
inline core::NbtTag tag_ab() {
    core::NbtCompound c;
    c.insert("a", core::NbtTag::of_byte(1));
    return core::NbtTag(std::move(c));
}

inline std::string join_hex(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) (s += p) += ' ';
    return s;
}

// The body decodes (with the size check) to `expected`, and `expected` encodes to `out_hex`
// (the same bytes unless the read normalised something).
template <class Packet>
void expect_body(std::string_view in_hex, const Packet& expected, std::string_view out_hex = {}) {
    Bytes body = unhex(in_hex);
    PacketReader in(body);
    auto got = decode_whole_body<Packet>(in);
    ASSERT_TRUE(got.has_value()) << in_hex << ": " << got.error().message;
    EXPECT_TRUE(*got == expected) << in_hex;
    PacketWriter out;
    write_body(out, expected);
    EXPECT_EQ(hex(out.bytes()), hex(out_hex.empty() ? body : unhex(out_hex))) << in_hex;
    EXPECT_EQ(hex(encode_packet(expected)), hex(concat(varint(Packet::packet_id), out.bytes())));
}

// The message a body fails with, with the size check, or "(decoded)".
template <class Packet>
std::string body_error(std::string_view in_hex) {
    Bytes body = unhex(in_hex);
    PacketReader in(body);
    auto got = decode_whole_body<Packet>(in);
    return got ? "(decoded)" : got.error().message;
}

// Mostly small bytes, so counts and flags often make sense and decoding goes deep.
inline Bytes random_body(std::mt19937& rng, int max_length = 64) {
    std::uniform_int_distribution<int> length(0, max_length), pick(0, 9), any(0, 255), small(0, 4);
    Bytes b(static_cast<std::size_t>(length(rng)));
    for (auto& v : b) v = static_cast<std::uint8_t>(pick(rng) < 7 ? small(rng) : any(rng));
    return b;
}

// Random bodies either fail with a message or decode to a value that encodes, decodes back
// and encodes to the same bytes again. Gives how many decoded.
template <class Read, class Write>
int random_bodies(Read read, Write write, unsigned seed, Bytes prefix = {}) {
    std::mt19937 rng(seed);
    int decoded = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes body = concat(prefix, random_body(rng));
        PacketReader in(body);
        auto value = read(in);
        if (!value) {
            EXPECT_FALSE(value.error().message.empty());
            continue;
        }
        EXPECT_LE(in.position(), body.size());
        ++decoded;
        PacketWriter once;
        write(once, *value);
        PacketReader again(once.bytes());
        auto back = read(again);
        if (!back) {
            ADD_FAILURE() << "re-read failed: " << back.error().message << " for " << hex(body);
            continue;
        }
        // Bytes rather than values: a float read from random bytes may be a NaN.
        EXPECT_TRUE(again.at_end());
        PacketWriter twice;
        write(twice, *back);
        EXPECT_EQ(hex(twice.bytes()), hex(once.bytes()));
    }
    return decoded;
}

template <class Packet>
int random_packet_bodies(unsigned seed, Bytes prefix = {}) {
    return random_bodies([](PacketReader& in) { return decode_whole_body<Packet>(in); },
                         [](PacketWriter& out, const Packet& p) { write_body(out, p); }, seed,
                         std::move(prefix));
}

}  // namespace velmora::protocol::test
