// Hex helpers and golden checks shared by the packet codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/packet_dispatch.hpp"
#include "velmora/testing/hex.hpp"

namespace velmora::protocol::test {

using Bytes = std::vector<std::uint8_t>;

// "0a ff 01" or "0aff01"; white space ignored.
inline Bytes unhex(std::string_view text) {
    return velmora::testing::from_hex(text);
}

inline std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes varint(std::int32_t v) {
    PacketWriter w;
    w.write_varint(v);
    return w.bytes();
}

inline Bytes string_field(std::string_view s) {
    PacketWriter w;
    w.write_string(s);
    return w.bytes();
}

// Decodes `body` under `id` with Packet::decode, expecting every byte used.
template <class Packet>
Packet decode_ok(std::int32_t id, const Bytes& body) {
    PacketReader in(body);
    auto packet = Packet::decode(id, in);
    EXPECT_TRUE(packet.has_value())
        << "id " << id << ": " << (packet ? "" : packet.error().message);
    if (!packet) return Packet{UnknownPacket{}};
    EXPECT_TRUE(in.at_end());
    return std::move(*packet);
}

template <class Packet>
std::string decode_error(std::int32_t id, const Bytes& body) {
    PacketReader in(body);
    auto packet = Packet::decode(id, in);
    if (packet) return "(decoded)";
    return packet.error().message;
}

// hex -> packet -> the same hex, with the id in front.
template <class Packet>
void expect_golden(std::int32_t id, std::string_view body_hex, const Packet& expected) {
    Bytes body = unhex(body_hex);
    Packet got = decode_ok<Packet>(id, body);
    EXPECT_EQ(got, expected) << "id " << id << " body " << body_hex;
    EXPECT_EQ(hex(expected.encode()), hex(concat(varint(id), body))) << "id " << id;
    EXPECT_EQ(got.id(), id);
}

// A body field reader run over `bytes`, expecting all of them used.
template <class Read>
auto read_all(const Bytes& bytes, Read read) {
    PacketReader in(bytes);
    auto value = read(in);
    EXPECT_TRUE(!value || in.at_end()) << "left " << in.remaining();
    return value;
}

}  // namespace velmora::protocol::test

namespace velmora::protocol::test {

// Encodes, takes the VarInt id off again and decodes under it: the value must come back.
template <class Packet>
void expect_round_trip(const Packet& packet) {
    Bytes encoded = packet.encode();
    PacketReader in(encoded);
    auto id = in.read_varint();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, packet.id());
    auto decoded = Packet::decode(*id, in);
    ASSERT_TRUE(decoded.has_value()) << "id " << *id << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, packet) << "id " << *id;
    EXPECT_TRUE(in.at_end());
}

// One sample per alternative of the packet's variant, typed ones and Unknown alike.
template <class Packet>
void expect_samples_cover_every_variant(const std::vector<Packet>& samples) {
    std::vector<bool> seen(std::variant_size_v<typename Packet::Variant>, false);
    for (const auto& p : samples) {
        seen[p.value.index()] = true;
        expect_round_trip(p);
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i]) << "no sample of alternative " << i;
}

}  // namespace velmora::protocol::test
