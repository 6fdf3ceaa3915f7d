// Turning a chunk record's payload (or a gzip file such as level.dat) back into NBT bytes
// under a limit the caller chooses. Each thread keeps one zlib inflater and one LZ4 scratch
// buffer, so scanning many chunks allocates no decoder state per chunk and takes no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/world/io_error.hpp"

namespace velmora::world::region {

// The id byte of a chunk record without its external-file flag.
enum class ChunkCompression : std::uint8_t { Gzip = 1, Zlib = 2, Uncompressed = 3, Lz4 = 4 };

}  // namespace velmora::world::region

namespace velmora::world::compression {

// Appends the decompressed bytes to `out` (callers pass it empty). On success `out` holds at
// most `limit` bytes. After an error it holds what the id's rule leaves: gzip up to limit + 1
// bytes read, zlib a prefix of at most `limit` bytes, uncompressed nothing, LZ4 the blocks
// verified before the failing one.
[[nodiscard]] std::expected<void, IoError> decompress(region::ChunkCompression id,
                                                      std::span<const std::uint8_t> input,
                                                      std::uint64_t limit,
                                                      std::vector<std::uint8_t>& out);

// One LZ4 block into exactly out.size() bytes; false when the block breaks a rule (also the
// stricter end rule: the last sequence is literals only and ends both buffers exactly).
[[nodiscard]] bool decode_lz4_block(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace velmora::world::compression
