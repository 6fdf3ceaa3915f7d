// The optional text component some packets carry: a presence byte, then one network NBT
// value. Codecs of the newest protocol do not look inside a component.
//
// The NBT values of one packet are read against one heap budget, together with the entries
// that hold them, so that a packet of many entries cannot multiply the limits of one value.
#pragma once

#include <cstdint>
#include <optional>

#include "velmora/core/nbt.hpp"
#include "velmora/core/nbt_codec.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {

// A text component is an NBT value: a String, a Compound or a List.
using TextComponent = core::NbtTag;

// The heap that the decoded values of one packet may hold together: more than the largest
// value the NBT read limits let through (about 23 MiB), far less than a packet of such values.
inline constexpr std::uint64_t packet_heap_budget = 32 * 1024 * 1024;

// What the decoded values of one packet hold so far.
class PacketBudget {
  public:
    // Counts `bytes` more; past the budget: "packet holds more than {} bytes once decoded".
    [[nodiscard]] DecodeResult<void> charge(std::uint64_t bytes);
    [[nodiscard]] std::uint64_t used() const { return quota_.total; }
    [[nodiscard]] core::NbtHeapQuota& nbt_quota() { return quota_; }

  private:
    core::NbtHeapQuota quota_{packet_heap_budget, 0};
};

// Network NBT as PacketReader::read_nbt reads it (same limits and errors), charged to
// `budget`; past it the read fails with "NBT: NBT at byte {}: heap quota exceeded".
[[nodiscard]] DecodeResult<std::optional<core::NbtTag>> read_nbt_within(PacketReader& in,
                                                                        PacketBudget& budget);

// A zero byte means absent and nothing follows; any other byte, a component follows.
[[nodiscard]] DecodeResult<std::optional<TextComponent>> read_optional_text_component(
    PacketReader& in, PacketBudget& budget);
// As above with a budget of its own.
[[nodiscard]] DecodeResult<std::optional<TextComponent>> read_optional_text_component(
    PacketReader& in);
// The byte 1 and the NBT value, or the byte 0.
void write_optional_text_component(PacketWriter& out,
                                   const std::optional<TextComponent>& component);

}  // namespace velmora::protocol
