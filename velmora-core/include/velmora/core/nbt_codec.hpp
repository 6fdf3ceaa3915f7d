// The binary form of NBT: the file form (a named root) and the network form (an unnamed
// root), read under explicit limits on bytes, tags and nesting, and the network form
// written under the same kind of limits.
//
// Everything read from a peer or a file passes through here, so every count is checked
// against the bytes really present before anything is allocated, and every failure names
// the byte offset where reading stopped. Containers are read and written with an explicit
// stack, not recursion, so the depth a caller allows never turns into native stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/core/nbt.hpp"

namespace velmora::core {

struct NbtLimits {
    std::uint64_t max_bytes = 0;  // no byte at or past this position is read; output never longer
    std::uint64_t max_nodes = 0;  // tags read or written, End, list elements and wrappers included
    std::uint64_t max_depth = 0;  // containers only at depths below this; the root is depth 0
};

// One network NBT value read from a packet.
inline constexpr NbtLimits NBT_NETWORK_READ_LIMITS{2'097'152, 262'144, 512};
// One network NBT value written into a packet.
inline constexpr NbtLimits NBT_NETWORK_WRITE_LIMITS{67'108'864, 1'000'000, 512};
// One chunk (file form) read for the chunk prune.
inline constexpr NbtLimits NBT_CHUNK_READ_LIMITS{1'073'741'824,
                                                 std::numeric_limits<std::uint64_t>::max(), 512};

// The one error of the codec: a fixed message and the byte offset where reading or
// writing stopped (a position in the input, or the output length so far).
struct NbtError {
    std::string message;
    std::uint64_t offset = 0;

    // "NBT at byte {offset}: {message}"
    [[nodiscard]] std::string text() const;
    [[nodiscard]] Error to_error() const { return Error(text()); }

    friend bool operator==(const NbtError&, const NbtError&) = default;
};

using NbtBytes = std::span<const std::uint8_t>;

// ---- Reader options (all off unless a caller sets them) -------------------------------

// Heap bytes that a read's value holds: each tag's place in its container, each key, the
// units of a text too long to sit inside its string, and array elements.
struct NbtHeapQuota {
    std::uint64_t bound = 0;
    std::uint64_t total = 0;
};

class NbtListElements;
namespace nbt_detail {
class TreeReader;
}

// A List under `key` in a compound at depth 0 or 1 is handed to `callback` element by
// element instead of being built; the compound then holds an empty List under the key.
struct NbtStreamedList {
    std::string key;
    std::function<std::expected<void, NbtError>(NbtListElements&)> callback;
};

// Values under `key` in compounds at the end of one of `paths` are read under a byte and
// depth cap, in strict mode; one that fails is left out and counted in `dropped_values`.
struct NbtCappedValues {
    std::vector<std::vector<std::string>> paths;  // only the first 31 count
    std::string key;
    std::uint64_t byte_cap = 0;
    std::uint64_t depth_cap = 0;
};

// The state of one read. Positions count from the first byte of `input`.
struct NbtReader {
    NbtBytes input;
    std::uint64_t position = 0;
    NbtLimits limits;
    std::uint64_t nodes = 0;  // tags read so far

    std::optional<NbtHeapQuota> heap_quota;
    bool strict = false;  // a repeated compound key fails with "duplicate key"
    std::optional<NbtStreamedList> streamed_list;
    std::optional<NbtCappedValues> capped_values;
    std::uint64_t dropped_values = 0;
    std::uint32_t path_mask = 0;  // the capped paths that the root compound carries

    NbtReader(NbtBytes bytes, NbtLimits read_limits) : input(bytes), limits(read_limits) {}
};

// The elements of a streamed list, read one at a time on demand.
class NbtListElements {
  public:
    // The next element, nothing after the last, or the error that reading it met.
    [[nodiscard]] std::expected<std::optional<NbtTag>, NbtError> next();
    [[nodiscard]] std::uint64_t remaining() const noexcept { return remaining_; }

  private:
    friend class nbt_detail::TreeReader;
    NbtListElements(NbtReader& reader, std::uint8_t type, std::uint64_t depth, std::uint64_t count)
        : reader_(&reader), type_(type), depth_(depth), remaining_(count) {}

    NbtReader* reader_;
    std::uint8_t type_;
    std::uint64_t depth_;
    std::uint64_t remaining_;
    std::optional<NbtError> failure_;  // once a step fails, every later step gives it again
};

[[nodiscard]] inline std::expected<std::optional<NbtTag>, NbtError> next_list_element(
    NbtListElements& elements) {
    return elements.next();
}

// ---- Reading --------------------------------------------------------------------------

struct NamedNbt {
    JavaString name;
    NbtTag value;
    std::uint64_t consumed = 0;
};

struct NetworkNbt {
    NbtTag value;
    std::uint64_t consumed = 0;
};

// The file form from the start of `input`; bytes after the value are left alone.
[[nodiscard]] std::expected<NamedNbt, NbtError> read_named_nbt(NbtBytes input, NbtLimits limits);
// The network form; a type id of 0 gives End, consumed 1.
[[nodiscard]] std::expected<NetworkNbt, NbtError> read_network_nbt(NbtBytes input,
                                                                   NbtLimits limits);
// The network form read under `quota`, which the caller carries from one value to the next
// so that several values share one bound; it is updated only when the read succeeds.
[[nodiscard]] std::expected<NetworkNbt, NbtError> read_network_nbt(NbtBytes input, NbtLimits limits,
                                                                   NbtHeapQuota& quota);
// One payload of type `type` at the reader's position, nested at `depth`.
[[nodiscard]] std::expected<NbtTag, NbtError> read_nbt_tag(NbtReader& reader, std::uint8_t type,
                                                           std::uint64_t depth);
// Checks and steps over one payload under the reader's limits without building it.
[[nodiscard]] std::expected<void, NbtError> validate_nbt_tag(NbtReader& reader, std::uint8_t type,
                                                             std::uint64_t depth);

// Java's modified UTF-8 (as DataInputStream.readUTF reads it, without the length).
[[nodiscard]] std::optional<JavaString> decode_modified_utf8(NbtBytes bytes);

// ---- Writing --------------------------------------------------------------------------

struct NbtWriter {
    std::vector<std::uint8_t> output;
    NbtLimits limits;
    std::uint64_t nodes = 0;  // tags written so far, list wrappers included

    bool lenient_long_strings = false;  // an over-long string is written empty, not refused
    bool canonical_nan = false;         // every NaN is written in its canonical bits

    explicit NbtWriter(NbtLimits write_limits) : limits(write_limits) {}
};

// Type id and payload of `value`: the network form.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, NbtError> write_network_nbt(
    const NbtTag& value, NbtLimits limits);
// Type id, name and payload of `value`: the file form.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, NbtError> write_named_nbt(
    JavaStringView name, const NbtTag& value, NbtLimits limits);
// Appends one payload (no type id) nested at `depth`.
[[nodiscard]] std::expected<void, NbtError> write_nbt(NbtWriter& writer, const NbtTag& value,
                                                      std::uint64_t depth);
// Appends the 2-byte length and the modified UTF-8 bytes of `units`.
[[nodiscard]] std::expected<void, NbtError> write_modified_utf8(NbtWriter& writer,
                                                                JavaStringView units);

// ---- Skipping -------------------------------------------------------------------------

enum class SkipOutcome { NeedMore, Malformed, Complete };

struct NbtCursor {
    NbtBytes input;
    std::uint64_t position = 0;
};

// Walks one payload without building it or checking text. On Complete the position is just
// past the payload; otherwise it is wherever the walk stopped.
[[nodiscard]] SkipOutcome skip_nbt_payload(NbtCursor& cursor, std::uint8_t type,
                                           std::uint64_t depth);

}  // namespace velmora::core
