// Finding a chunk's "InhabitedTime" without building its NBT: a look at the first 16 KiB of
// the inflated chunk settles most chunks; only when that prefix ran out is the whole chunk
// inflated, under the workers' shared budget. A zlib chunk that inflates whole within 16 KiB
// goes through libdeflate, much faster; any other zlib chunk is inflated step by step and
// searched as it comes, so inflating stops once the value is known.
#include <libdeflate.h>
#include <zlib.h>
#include <cstring>
#include <limits>
#include <new>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/server/prune/scan.hpp"
#include "velmora/world/compression.hpp"
#include "velmora/world/zlib_inflater.hpp"

namespace velmora::server::prune {
namespace {

constexpr std::uint64_t first_pass_limit = 16384;
constexpr std::uint64_t second_pass_limit = 0x40000000;

enum class Search { found, not_found, ran_out, malformed };

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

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
        if (type == 4 && name_length == 13 &&
            std::memcmp(bytes.data() + name_at, "InhabitedTime", 13) == 0) {
            if (payload + 8 > bytes.size()) return Search::ran_out;
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | bytes[payload + i];
            value = static_cast<std::int64_t>(v);
            return Search::found;
        }
        core::NbtCursor cursor{bytes, payload};
        switch (core::skip_nbt_payload(cursor, type, 0)) {
            case core::SkipOutcome::Complete:
                at = cursor.position;
                break;
            case core::SkipOutcome::NeedMore:
                return Search::ran_out;
            case core::SkipOutcome::Malformed:
                return Search::malformed;
        }
    }
}

// Gives back what a worker took from the budget, however the pass ends.
class Reservation {
  public:
    Reservation(InflateBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
        budget_.acquire(bytes_);
    }
    ~Reservation() { budget_.release(bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    InflateBudget& budget_;
    std::uint64_t bytes_;
};

// The step of the general zlib decoder: a prefix it keeps after a failure ends at a step's
// edge, and the search must see exactly that prefix.
constexpr std::size_t step_size = 8192;

using Inflater = world::ZlibInflater;

// One libdeflate decompressor per worker thread.
class WholeInflater {
  public:
    WholeInflater() : decompressor_(libdeflate_alloc_decompressor()) {
        if (decompressor_ == nullptr) throw std::bad_alloc();
    }
    ~WholeInflater() { libdeflate_free_decompressor(decompressor_); }
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;
    libdeflate_decompressor* get() const { return decompressor_; }

  private:
    libdeflate_decompressor* decompressor_;
};

enum class Step { more, end, failed };

// Inflates one step into `into` (step_size bytes of room); `made` is what it produced.
Step inflate_step(z_stream& z, std::size_t& in_left, std::uint8_t* into, std::size_t& made) {
    z.avail_in =
        static_cast<uInt>(std::min<std::size_t>(in_left, std::numeric_limits<uInt>::max()));
    z.next_out = into;
    z.avail_out = step_size;
    const uInt in_before = z.avail_in;
    const int code = inflate(&z, Z_NO_FLUSH);
    const std::size_t consumed = in_before - z.avail_in;
    made = step_size - z.avail_out;
    in_left -= consumed;
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return Step::failed;
    if (code == Z_STREAM_END) return Step::end;
    if (consumed == 0 && made == 0) return Step::failed;
    return Step::more;
}

// The zlib probe in one stream. The first pass is the first 16 KiB in whole steps; when they
// ran out without a verdict and the stream goes on, the same stream continues as the second
// pass (a failed stream would fail the second pass the same way). Once the value is found the
// rest is inflated into scratch only to learn whether the whole chunk fits the limit.
std::optional<std::int64_t> probe_zlib(std::span<const std::uint8_t> payload,
                                       InflateBudget& budget) {
    thread_local Inflater inflater;
    thread_local std::vector<std::uint8_t> first(first_pass_limit + step_size);
    thread_local WholeInflater whole_inflater;
    std::int64_t value = 0;
    // A stream that ends within the limit is the first pass's success whichever decoder ran;
    // every other outcome is left to zlib, whose steps decide the prefix that is searched.
    std::size_t used = 0, inflated = 0;
    if (libdeflate_zlib_decompress_ex(whole_inflater.get(), payload.data(), payload.size(),
                                      first.data(), first_pass_limit, &used,
                                      &inflated) == LIBDEFLATE_SUCCESS)
        return search({first.data(), inflated}, value) == Search::found ? std::optional(value)
                                                                        : std::nullopt;
    z_stream& z = inflater.reset();
    z.next_in = const_cast<Bytef*>(payload.data());
    std::size_t in_left = payload.size();
    std::size_t have = 0;
    std::size_t made = 0;
    for (;;) {
        const Step step = inflate_step(z, in_left, first.data() + have, made);
        if (step == Step::failed) return std::nullopt;
        if (have + made > first_pass_limit) break;  // not kept: the limit falls inside this step
        have += made;
        const Search found = search({first.data(), have}, value);
        if (found == Search::found) return value;
        if (step == Step::end || found == Search::not_found) return std::nullopt;
    }
    if (search({first.data(), have}, value) != Search::ran_out) return std::nullopt;
    const std::uint64_t whole_limit = std::min(second_pass_limit, budget.capacity());
    const std::uint64_t share =
        std::min(whole_limit, std::max<std::uint64_t>(budget.capacity() / 16, 1 << 20));
    std::uint64_t total = have + made;
    if (total > whole_limit) return std::nullopt;
    std::uint64_t reserved = share;
    budget.acquire(reserved);
    struct Release {
        InflateBudget& budget;
        std::uint64_t& bytes;
        ~Release() { budget.release(bytes); }
    } release{budget, reserved};
    std::vector<std::uint8_t> whole(first.begin(),
                                    first.begin() + static_cast<std::ptrdiff_t>(total));
    for (;;) {
        const Search found = search(whole, value);
        if (found == Search::found) break;
        if (found == Search::not_found) return std::nullopt;
        if (total + step_size > reserved && reserved < whole_limit) {
            budget.release(reserved);
            reserved = 0;
            budget.acquire(whole_limit);
            reserved = whole_limit;
        }
        whole.resize(static_cast<std::size_t>(total) + step_size);
        const Step step = inflate_step(z, in_left, whole.data() + total, made);
        if (step == Step::failed || total + made > whole_limit) return std::nullopt;
        total += made;
        whole.resize(static_cast<std::size_t>(total));
        if (step == Step::end)
            return search(whole, value) == Search::found ? std::optional(value) : std::nullopt;
    }
    whole = {};
    std::uint8_t scratch[step_size];
    for (;;) {
        const Step step = inflate_step(z, in_left, scratch, made);
        if (step == Step::failed || total + made > whole_limit) return std::nullopt;
        total += made;
        if (step == Step::end) return value;
    }
}

}  // namespace

std::optional<std::int64_t> probe_inhabited_time(const world::region::ChunkRecord& record,
                                                 InflateBudget& budget) {
    if (record.compression == world::region::ChunkCompression::Zlib)
        return probe_zlib(record.payload, budget);
    std::vector<std::uint8_t> prefix;
    const auto first = world::compression::decompress(record.compression, record.payload,
                                                      first_pass_limit, prefix);
    std::int64_t value = 0;
    const Search found = search(prefix, value);
    if (found == Search::found) return value;
    if (found != Search::ran_out || first) return std::nullopt;
    // Almost every chunk inflates to a few hundred KiB, so a worker first takes a small share
    // of the budget; only a chunk larger than that waits for the whole limit.
    const std::uint64_t whole_limit = std::min(second_pass_limit, budget.capacity());
    const std::uint64_t share =
        std::min(whole_limit, std::max<std::uint64_t>(budget.capacity() / 16, 1 << 20));
    for (const std::uint64_t limit : {share, whole_limit}) {
        const Reservation reserved(budget, limit);
        std::vector<std::uint8_t> whole;
        const auto inflated =
            world::compression::decompress(record.compression, record.payload, limit, whole);
        if (inflated) {
            if (search(whole, value) == Search::found) return value;
            return std::nullopt;
        }
        if (limit == whole_limit || inflated.error().message != "decompression limit exceeded")
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velmora::server::prune
