// Counted lists as most bodies carry them: a VarInt count bounded by a maximum (usually the
// bytes left), then the elements one by one. Room is reserved for a few elements only, so a
// hostile count fails on the first missing element instead of on a large allocation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {

inline constexpr std::size_t list_reserve_max = 4;

template <class T, class ReadOne>
[[nodiscard]] DecodeResult<std::vector<T>> read_list(PacketReader& in, std::uint64_t maximum,
                                                     ReadOne read_one) {
    VELMORA_TRY_ASSIGN(const std::size_t count, in.read_count(maximum));
    std::vector<T> out;
    out.reserve(std::min(count, list_reserve_max));
    for (std::size_t i = 0; i < count; ++i) {
        auto element = read_one(in);
        if (!element) return std::unexpected(std::move(element).error());
        out.push_back(std::move(*element));
    }
    return out;
}

template <class T, class ReadOne>
[[nodiscard]] DecodeResult<std::vector<T>> read_list(PacketReader& in, ReadOne read_one) {
    return read_list<T>(in, in.remaining(), read_one);
}

template <class T, class WriteOne>
void write_list(PacketWriter& out, const std::vector<T>& items, WriteOne write_one) {
    out.write_varint(static_cast<std::int32_t>(items.size()));
    for (const auto& item : items) write_one(out, item);
}

}  // namespace velmora::protocol
