// Network NBT fields of packets: the read limits and their texts, the End value, and
// the writer's refusal turning into a single End byte.
#include <gtest/gtest.h>

#include "hex_text.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {
namespace {

using test::Bytes;
using test::hex;

// Compounds nested `levels` deep (the root counted), each holding the next under "a".
Bytes nested_compounds(std::size_t levels) {
    Bytes out{10};
    for (std::size_t i = 1; i < levels; ++i) {
        out.insert(out.end(), {10, 0, 1, 'a'});
    }
    out.insert(out.end(), levels, 0);
    return out;
}

core::NbtTag nested_tag(std::size_t levels) {
    core::NbtTag tag{core::NbtCompound()};
    for (std::size_t i = 1; i < levels; ++i) {
        core::NbtCompound outer;
        outer = core::NbtCompound::from_entries({{u"a", std::move(tag)}});
        tag = core::NbtTag(std::move(outer));
    }
    return tag;
}

TEST(NetworkNbt, reads_values_end_and_failures_with_their_texts) {
    struct Case {
        Bytes wire;
        std::string result;  // "none", "value" or the error
        std::size_t position;
    };
    const Case cases[] = {
        {{}, "NBT: NBT at byte 0: truncated input", 0},
        {hex("00 99"), "none", 1},
        {hex("03 00 00 00 2A 99"), "value", 5},
        {hex("03 00 00"), "NBT: NBT at byte 1: truncated input", 0},
        {nested_compounds(512), "value", nested_compounds(512).size()},
        {nested_compounds(513), "NBT: NBT at byte 2049: depth limit exceeded", 0},
    };
    for (const auto& c : cases) {
        PacketReader r(c.wire);
        auto v = r.read_nbt();
        const std::string got = !v ? v.error().message : (*v ? "value" : "none");
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(r.position(), c.position) << c.result;
    }
}

TEST(NetworkNbt, writer_round_trips_and_refuses_too_deep_values_as_end) {
    PacketWriter w;
    w.write_nbt(core::NbtTag::of_int(42));
    EXPECT_EQ(w.bytes(), hex("03 00 00 00 2A"));

    PacketWriter ok;
    ok.write_nbt(nested_tag(512));
    EXPECT_EQ(ok.bytes(), nested_compounds(512));
    PacketReader back(ok.bytes());
    EXPECT_EQ(back.read_nbt().value().value(), nested_tag(512));

    PacketWriter deep;
    deep.write_u8(7);
    deep.write_nbt(nested_tag(513));
    deep.write_u8(8);
    EXPECT_EQ(deep.bytes(), hex("07 00 08")) << "no partial bytes before the End byte";
}

}  // namespace
}  // namespace velmora::protocol
