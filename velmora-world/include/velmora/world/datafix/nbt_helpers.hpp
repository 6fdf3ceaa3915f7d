// Reading and editing NBT the way the game's own upgrade code does: numbers read leniently
// and narrowed by Java's casts, keys put, removed and moved without failing on a value of the
// wrong kind, namespaced ids in their text form, and UUIDs from two 64-bit halves to four
// ints. Nothing here keeps state or fails; a wrong kind gives the stated fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/nbt.hpp"

namespace velmora::datafix {

using core::NbtCompound;
using core::NbtTag;

struct NamespacedId {
    std::string_view namespace_;
    std::string_view path;
};

// "a:b" -> (a, b); "b" and ":b" -> (minecraft, b); none when a byte is not allowed.
[[nodiscard]] std::optional<NamespacedId> parse_namespaced_id(std::string_view text);
// The id's text form, or the text unchanged when it is not an id.
[[nodiscard]] std::string normalize_namespaced_id(std::string_view text);
// A compound whose String `id`, normalized, is exactly `id`.
[[nodiscard]] bool id_is(const NbtTag& tag, std::string_view id);

void nbt_put(NbtTag& tag, std::string_view key, NbtTag value);
void nbt_put(NbtTag& tag, core::JavaStringView key, NbtTag value);
std::optional<NbtTag> nbt_remove(NbtTag& tag, std::string_view key);
void nbt_rename(NbtTag& tag, std::string_view old_key, std::string_view new_key);

// A numeric tag's kind and value; the index follows Byte, Short, Int, Long, Float, Double.
using NbtNumber =
    std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double>;
[[nodiscard]] std::optional<NbtNumber> nbt_as_number(const NbtTag& tag);

// Java's narrowing casts: (int) of a long keeps the low bits, of a float or double
// truncates toward zero, saturates, and gives 0 for NaN; (byte) goes through int.
[[nodiscard]] std::int32_t narrow_to_int(const NbtNumber& number);
[[nodiscard]] std::int8_t narrow_to_byte(const NbtNumber& number);
[[nodiscard]] std::int64_t narrow_to_long(const NbtNumber& number);

[[nodiscard]] std::int32_t nbt_as_int(const NbtTag* tag, std::int32_t fallback);
[[nodiscard]] bool nbt_as_bool(const NbtTag* tag, bool fallback);

[[nodiscard]] std::vector<NbtTag> nbt_list_values(const NbtTag* tag);
[[nodiscard]] std::optional<std::vector<std::int32_t>> nbt_to_int_vec(const NbtTag* tag);
[[nodiscard]] std::optional<std::vector<std::int8_t>> nbt_to_byte_vec(const NbtTag* tag);
[[nodiscard]] std::optional<std::vector<std::int64_t>> nbt_to_long_vec(const NbtTag* tag);

[[nodiscard]] NbtTag nbt_int_array(std::span<const std::int32_t> values);
// {X, Y, Z} all numeric -> [I; X, Y, Z]; anything else comes back unchanged.
[[nodiscard]] NbtTag block_pos_to_int_array(NbtTag tag);
// The two halves under the keys, as the four ints of the UUID; none when either is 0.
[[nodiscard]] std::optional<NbtTag> uuid_from_long_pair(const NbtTag& tag,
                                                        std::string_view most_key,
                                                        std::string_view least_key);
// "{prefix}Most" and "{prefix}Least" replaced by the int array under `new_key`.
void replace_uuid_pair(NbtTag& tag, std::string_view prefix, std::string_view new_key);

}  // namespace velmora::datafix
