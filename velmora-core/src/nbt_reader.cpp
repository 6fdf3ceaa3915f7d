// Placeholder bodies; the reader lands next.
#include <fmt/format.h>

#include "velmora/core/nbt_codec.hpp"

namespace velmora::core {

std::string NbtError::text() const { return fmt::format("NBT at byte {}: {}", offset, message); }

namespace {
NbtError not_yet() { return NbtError{"unknown tag type", 0}; }
}  // namespace

std::expected<std::optional<NbtTag>, NbtError> NbtListElements::next() { return std::unexpected(not_yet()); }
std::expected<NamedNbt, NbtError> read_named_nbt(NbtBytes, NbtLimits) { return std::unexpected(not_yet()); }
std::expected<NetworkNbt, NbtError> read_network_nbt(NbtBytes, NbtLimits) { return std::unexpected(not_yet()); }
std::expected<NbtTag, NbtError> read_nbt_tag(NbtReader&, std::uint8_t, std::uint64_t) { return std::unexpected(not_yet()); }
std::expected<void, NbtError> validate_nbt_tag(NbtReader&, std::uint8_t, std::uint64_t) { return std::unexpected(not_yet()); }
std::optional<JavaString> decode_modified_utf8(NbtBytes) { return std::nullopt; }
std::expected<std::vector<std::uint8_t>, NbtError> write_network_nbt(const NbtTag&, NbtLimits) { return std::unexpected(not_yet()); }
std::expected<std::vector<std::uint8_t>, NbtError> write_named_nbt(JavaStringView, const NbtTag&, NbtLimits) { return std::unexpected(not_yet()); }
std::expected<void, NbtError> write_nbt(NbtWriter&, const NbtTag&, std::uint64_t) { return std::unexpected(not_yet()); }
std::expected<void, NbtError> write_modified_utf8(NbtWriter&, JavaStringView) { return std::unexpected(not_yet()); }
SkipOutcome skip_nbt_payload(NbtCursor&, std::uint8_t, std::uint64_t) { return SkipOutcome::Malformed; }
std::optional<JavaUuid> parse_java_uuid(std::string_view) { return std::nullopt; }

}  // namespace velmora::core
