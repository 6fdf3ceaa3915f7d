// Finding a chunk's "InhabitedTime" without building its NBT: a look at the first 16 KiB of
// the inflated chunk settles most chunks; only when that prefix ran out is the whole chunk
// inflated, under the workers' shared budget.
#include <cstring>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/server/prune/scan.hpp"
#include "velmora/world/compression.hpp"

namespace velmora::server::prune {
namespace {

constexpr std::uint64_t first_pass_limit = 16384;
constexpr std::uint64_t second_pass_limit = 0x40000000;

enum class Search { found, not_found, ran_out, malformed };

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

Search search(std::span<const std::uint8_t> bytes, std::int64_t& value) {
    if (bytes.empty()) return Search::ran_out;
    if (bytes[0] != 10) return Search::malformed;
    if (bytes.size() < 3) return Search::ran_out;
    std::uint64_t at = 3 + std::uint64_t(be16(bytes.data() + 1));
    for (;;) {
        if (at >= bytes.size()) return Search::ran_out;
        const std::uint8_t type = bytes[at];
        if (type == 0) return Search::not_found;
        if (at + 3 > bytes.size()) return Search::ran_out;
        const std::uint16_t name_length = be16(bytes.data() + at + 1);
        const std::uint64_t name_at = at + 3;
        if (name_at + name_length > bytes.size()) return Search::ran_out;
        const std::uint64_t payload = name_at + name_length;
        if (type == 4 && name_length == 13 && std::memcmp(bytes.data() + name_at, "InhabitedTime", 13) == 0) {
            if (payload + 8 > bytes.size()) return Search::ran_out;
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | bytes[payload + i];
            value = static_cast<std::int64_t>(v);
            return Search::found;
        }
        core::NbtCursor cursor{bytes, payload};
        switch (core::skip_nbt_payload(cursor, type, 0)) {
            case core::SkipOutcome::Complete: at = cursor.position; break;
            case core::SkipOutcome::NeedMore: return Search::ran_out;
            case core::SkipOutcome::Malformed: return Search::malformed;
        }
    }
}

// Gives back what a worker took from the budget, however the pass ends.
class Reservation {
  public:
    Reservation(InflateBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) { budget_.acquire(bytes_); }
    ~Reservation() { budget_.release(bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    InflateBudget& budget_;
    std::uint64_t bytes_;
};

}  // namespace

std::optional<std::int64_t> probe_inhabited_time(const world::region::ChunkRecord& record, InflateBudget& budget) {
    std::vector<std::uint8_t> prefix;
    const auto first = world::compression::decompress(record.compression, record.payload, first_pass_limit, prefix);
    std::int64_t value = 0;
    const Search found = search(prefix, value);
    if (found == Search::found) return value;
    if (found != Search::ran_out || first) return std::nullopt;
    // Almost every chunk inflates to a few hundred KiB, so a worker first takes a small share
    // of the budget; only a chunk larger than that waits for the whole limit.
    const std::uint64_t whole_limit = std::min(second_pass_limit, budget.capacity());
    const std::uint64_t share = std::min(whole_limit, std::max<std::uint64_t>(budget.capacity() / 16, 1 << 20));
    for (const std::uint64_t limit : {share, whole_limit}) {
        const Reservation reserved(budget, limit);
        std::vector<std::uint8_t> whole;
        const auto inflated = world::compression::decompress(record.compression, record.payload, limit, whole);
        if (inflated) {
            if (search(whole, value) == Search::found) return value;
            return std::nullopt;
        }
        if (limit == whole_limit || inflated.error().message != "decompression limit exceeded") return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velmora::server::prune
