// Region file reading and writing. Damage never fails a read: a record that points past the
// end of the file, has a zero or oversized length, is cut short or names a missing .mcc file
// reads as absent. Only an unknown compression id, an oversized .mcc file and system errors
// are errors.
#include "velmora/world/region.hpp"

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "region_files.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::world::region {
namespace {

namespace fs = std::filesystem;

// Converts to an expected of any value type, so functions with different results can all return it
// directly.
std::unexpected<IoError> invalid(std::string text) {
    return std::unexpected(IoError::invalid_data(std::move(text)));
}
std::unexpected<IoError> system_error(std::error_code code) {
    return std::unexpected(IoError::system(code));
}
// Must run before any other call that may change errno, so callers invoke it right after the
// failing one.
std::error_code last_errno() {
    return {errno, std::generic_category()};
}

// The whole text must be one int32: "12a", an empty text and an out-of-range number give nullopt,
// while "+7" and "-7" are accepted.
std::optional<std::int32_t> parse_coordinate(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // from_chars takes a minus but no plus, hence the plus stripped by hand. Without the second
    // test, "+-3" would then pass as -3.
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool in_range(std::int32_t v) {
    return v >= min_region_coordinate && v <= max_region_coordinate;
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::uint32_t get_be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A bare file name has an empty parent path; "." gives the callers a folder they can create, join
// names to and sync.
fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// One process-wide counter for temporary names, bumped on every attempt.
std::atomic<std::uint32_t> temporary_counter{0};

// Creates a fresh ".velmora-<pid>-<n>.tmp" in `folder`, trying the next number when one exists.
std::expected<std::pair<fs::path, platform::File>, IoError> create_temporary(
    platform::DurableSteps& steps, const fs::path& folder) {
    // The counter separates attempts within this process and the pid separates processes. A file
    // left behind under the same name only costs another round.
    for (;;) {
        const std::uint32_t n = temporary_counter.fetch_add(1);
        fs::path candidate = folder / fmt::format(".velmora-{}-{}.tmp", platform::process_id(), n);
        auto created = steps.create_exclusive(candidate, std::nullopt);
        if (created) return std::pair{std::move(candidate), std::move(*created)};
        // Only a name collision is worth another number; any other error would repeat and keep the
        // loop going forever.
        if (created.error() != std::errc::file_exists) return system_error(created.error());
    }
}

}  // namespace

// Splits the last path component at every dot and wants exactly four parts: "r.-1.2.mca" gives
// (-1, 2). The parts are views into `name`, which has to outlive them.
std::expected<std::pair<std::int32_t, std::int32_t>, IoError> parse_region_file_name(
    const fs::path& path) {
    const fs::path name_path = path.filename();
    if (name_path.empty()) return invalid("invalid region filename");
    const std::u8string raw = name_path.u8string();
    const std::string name(raw.begin(), raw.end());
    if (!core::is_valid_utf8(name)) return invalid("invalid region filename");
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        // Empty parts are kept, so "r..2.mca" still has four parts and is refused by
        // parse_coordinate because its x is empty.
        parts.emplace_back(std::string_view(name).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4 || parts[0] != "r" || parts[3] != "mca")
        return invalid("expected r.<x>.<z>.mca");
    const auto x = parse_coordinate(parts[1]);
    if (!x) return invalid("invalid region x coordinate");
    const auto z = parse_coordinate(parts[2]);
    if (!z) return invalid("invalid region z coordinate");
    if (!in_range(*x) || !in_range(*z))
        return invalid("region coordinate outside chunk coordinate range");
    return std::pair{*x, *z};
}

// Reads the two header sectors once and keeps a cleaned copy of both tables; read_chunk then works
// from that copy and does not see later changes to the header on disk.
std::expected<RegionReader, IoError> RegionReader::open(const fs::path& path) {
    RegionReader reader;
    errno = 0;
    reader.file.reset(std::fopen(path.string().c_str(), "rb"));
    if (!reader.file) return system_error(last_errno());
    VELMORA_TRY_ASSIGN(const auto coords, parse_region_file_name(path));
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    if (ec) return system_error(ec);
    // Zeroed first, so that when the file ends inside the header, the entries that were not read
    // count as absent chunks instead of failing the open.
    std::uint8_t header[2 * sector_size] = {};
    std::size_t got = 0;
    while (got < sizeof header) {
        const std::size_t n = std::fread(header + got, 1, sizeof header - got, reader.file.get());
        if (n == 0) {
            if (std::ferror(reader.file.get())) return system_error(last_errno());
            break;
        }
        got += n;
    }
    reader.path = path;
    reader.region_x = coords.first;
    reader.region_z = coords.second;
    for (std::size_t i = 0; i < slots; ++i) {
        std::uint32_t location = get_be32(header + 4 * i);
        const std::uint64_t offset = location >> 8;
        // A location holds the first sector in its upper 24 bits and the sector count in the low
        // 8: 0x00000203 is three sectors from sector 2. Entries with no sectors, a start inside
        // the two header sectors or a start past the end are cleared. Only the start is checked
        // here; a record that runs past the end is caught by the short reads in read_chunk_at.
        if (location != 0 &&
            ((location & 0xFF) == 0 || offset < 2 || offset * sector_size > length))
            location = 0;
        reader.locations[i] = location;
        reader.timestamps[i] = get_be32(header + sector_size + 4 * i);
    }
    return reader;
}

std::expected<std::optional<ChunkRecord>, IoError> RegionReader::read_chunk(std::int32_t x,
                                                                            std::int32_t z) {
    // The shift rounds toward negative infinity, so chunk -1 belongs to region -1; dividing by 32
    // would put it in region 0.
    if ((x >> 5) != region_x || (z >> 5) != region_z)
        return invalid("chunk does not belong to this region");
    const std::size_t index = chunk_index(x, z);
    return read_chunk_at(file.get(), folder_of(path), x, z, locations[index], timestamps[index]);
}

// Gives a record, nullopt for an absent or damaged chunk, or an error. The payload is returned
// still compressed. The call moves the position of `file`, so two reads on the same handle must
// not interleave.
std::expected<std::optional<ChunkRecord>, IoError> read_chunk_at(std::FILE* file,
                                                                 const fs::path& folder,
                                                                 std::int32_t x, std::int32_t z,
                                                                 std::uint32_t location,
                                                                 std::uint32_t timestamp) {
    if (location == 0) return std::nullopt;
    const std::uint64_t offset = std::uint64_t(location >> 8) * sector_size;
    if (!region_files::seek(file, offset)) return system_error(last_errno());
    std::uint8_t head[5];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (got < sizeof head) {
        if (std::ferror(file)) return system_error(last_errno());
        return std::nullopt;
    }
    const std::uint32_t length = get_be32(head);
    // The stored length counts the compression byte and the payload but not its own four bytes,
    // hence the 4. The sum is 64-bit so that a length near 2^32 cannot wrap and pass. Zero must be
    // refused because the payload size below is length - 1.
    if (length == 0 || std::uint64_t(length) + 4 > std::uint64_t(location & 0xFF) * sector_size)
        return std::nullopt;
    // The top bit says the payload lives in a .mcc file and the other seven are the compression
    // id: 0x82 is id 2, stored externally.
    const std::uint8_t id = head[4] & 0x7F;
    if (id < 1 || id > 4) return invalid(fmt::format("unsupported region compression ID {}", id));
    ChunkRecord record;
    record.timestamp = timestamp;
    record.compression = static_cast<ChunkCompression>(id);
    if ((head[4] & 0x80) != 0) {
        const fs::path external = folder / fmt::format("c.{}.{}.mcc", x, z);
        std::error_code ec;
        if (!fs::is_regular_file(external, ec)) return std::nullopt;
        errno = 0;
        const FileHandle in(std::fopen(external.string().c_str(), "rb"), std::fclose);
        if (!in) return system_error(last_errno());
        // One byte above the limit: a file of exactly max_payload bytes passes, a larger one is
        // detected without reading the rest of it.
        constexpr std::size_t cap = max_payload + 1;
        std::size_t have = 0;
        while (have < cap) {
            // The buffer starts at 64 KiB and doubles up to the cap. It is always larger than
            // `have` here, so a read of zero bytes can only mean end of file or an error.
            record.payload.resize(std::min(cap, std::max<std::size_t>(have * 2, 65536)));
            const std::size_t n =
                std::fread(record.payload.data() + have, 1, record.payload.size() - have, in.get());
            have += n;
            if (n == 0) {
                if (std::ferror(in.get())) return system_error(last_errno());
                break;
            }
        }
        record.payload.resize(have);
        if (have > max_payload) return invalid("external chunk compressed limit exceeded");
        return record;
    }
    // The length check above bounds this allocation by the at most 255 sectors the location can
    // claim, whatever the file says.
    record.payload.resize(length - 1);
    const std::size_t n = std::fread(record.payload.data(), 1, record.payload.size(), file);
    if (n < record.payload.size()) {
        if (std::ferror(file)) return system_error(last_errno());
        return std::nullopt;
    }
    return record;
}

// Works on a temporary file in the destination's own folder, because publish links it into place
// and a link cannot cross file systems. `steps` is kept by pointer and must outlive the writer.
std::expected<RegionWriter, IoError> RegionWriter::create(const fs::path& destination,
                                                          platform::DurableSteps& steps) {
    VELMORA_TRY_ASSIGN(const auto coords, parse_region_file_name(destination));
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling symlink at the destination counts
    // as existing.
    const bool exists = fs::exists(fs::symlink_status(destination, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) return system_error(ec);
    if (exists)
        return std::unexpected(
            IoError{IoErrorKind::already_exists, {}, "destination region already exists"});
    const fs::path folder = folder_of(destination);
    fs::create_directories(folder, ec);
    if (ec) return system_error(ec);
    VELMORA_TRY_ASSIGN(auto temporary, create_temporary(steps, folder));
    RegionWriter writer;
    writer.steps_ = &steps;
    writer.temporary_ = std::move(temporary.first);
    writer.file_ = std::move(temporary.second);
    writer.destination_ = destination;
    writer.region_x_ = coords.first;
    writer.region_z_ = coords.second;
    static const std::uint8_t zeros[2 * sector_size] = {};
    // Reserves the header's two sectors so records can be appended behind them. The tables stay
    // zero until publish, so an unfinished file shows no chunks.
    if (auto written = region_files::append(steps, writer.file_, zeros); !written)
        return system_error(written.error());
    return writer;
}

// The source is marked dropped so that its destructor leaves the files alone; otherwise it would
// delete what the new writer still uses.
RegionWriter::RegionWriter(RegionWriter&& other) noexcept
    : temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      external_files_(std::move(other.external_files_)),
      steps_(other.steps_),
      file_(std::move(other.file_)),
      region_x_(other.region_x_),
      region_z_(other.region_z_),
      locations_(other.locations_),
      timestamps_(other.timestamps_),
      next_sector_(other.next_sector_),
      published_(other.published_),
      failed_(other.failed_),
      dropped_(other.dropped_) {
    other.dropped_ = true;
}

RegionWriter::~RegionWriter() {
    drop();
}

// The temporary name goes even after a successful publish, since the destination is by then a
// second name for the same file. Errors are ignored because this runs from the destructor.
void RegionWriter::drop() {
    if (dropped_) return;
    dropped_ = true;
    // Closed first: Windows does not remove the name of a file that is still open.
    (void)file_.close();
    (void)steps_->unlink(temporary_);
    // Without a published region nothing refers to the .mcc files this writer linked, so they go
    // too.
    if (!published_)
        for (const auto& external : external_files_) (void)steps_->unlink(external);
}

// Any failure is final, even a refused argument such as a duplicate chunk: later writes and
// publish are rejected. A failed append may have left part of a record, after which next_sector_
// would no longer match the end of the file.
std::expected<void, IoError> RegionWriter::write_chunk(std::int32_t x, std::int32_t z,
                                                       const ChunkRecord& record) {
    if (failed_) return invalid("region writer failed previously");
    auto written = write_chunk_unchecked(x, z, record);
    if (!written) failed_ = true;
    return written;
}

std::expected<void, IoError> RegionWriter::write_chunk_unchecked(std::int32_t x, std::int32_t z,
                                                                 const ChunkRecord& record) {
    if ((x >> 5) != region_x_ || (z >> 5) != region_z_)
        return invalid("chunk does not belong to this region");
    const std::size_t index = chunk_index(x, z);
    // Zero can stand for "not written" because every written location has a sector count of at
    // least 1 in its low byte.
    if (locations_[index] != 0) return invalid("chunk already written");
    const std::size_t n = record.payload.size();
    if (n > max_payload) return invalid("compressed chunk limit exceeded");
    const bool external = n >= external_payload_threshold;
    // Rounds the five head bytes plus the payload up to 4096-byte sectors: 5 + 4095 = 4100. A
    // payload of 4091 bytes takes one sector, 4092 takes two. The count must fit the location's
    // low byte, so external_payload_threshold may not let more than 1044475 bytes stay inline. An
    // external chunk needs one sector for its head alone.
    const std::uint32_t sectors = external ? 1 : static_cast<std::uint32_t>((n + 4100) >> 12);
    if (std::uint64_t(next_sector_) + sectors > max_sectors)
        return invalid("region sector address limit exceeded");
    const std::uint8_t id = static_cast<std::uint8_t>(record.compression);
    std::vector<std::uint8_t> head(5);
    if (external) {
        // The payload goes to a temporary file first and appears under its .mcc name only
        // once it is complete, so a crash never leaves a half-written chunk file behind.
        const fs::path folder = folder_of(destination_);
        const fs::path target = folder / fmt::format("c.{}.{}.mcc", x, z);
        VELMORA_TRY_ASSIGN(auto temporary, create_temporary(*steps_, folder));
        const fs::path temp_path = temporary.first;
        // Each step runs only if the one before succeeded. The sync comes before the link so that
        // the .mcc name never refers to data that has not reached the disk.
        auto staged = region_files::append(*steps_, temporary.second, record.payload);
        if (staged) staged = steps_->sync(temporary.second);
        if (staged) staged = temporary.second.close();
        if (staged) staged = steps_->link(temp_path, target);
        (void)steps_->unlink(temp_path);
        // Checked only after the unlink, so the temporary name is removed on failure as well.
        if (!staged) return system_error(staged.error());
        // Remembered before the region record is appended, so drop can still remove the file if
        // that append fails.
        external_files_.push_back(target);
        // The length is 1 because only the compression byte follows in the region file;
        // read_chunk_at would treat 0 as damage.
        put_be32(head.data(), 1);
        head[4] = id | 0x80;
    } else {
        put_be32(head.data(), static_cast<std::uint32_t>(n + 1));
        head[4] = id;
        head.insert(head.end(), record.payload.begin(), record.payload.end());
    }
    // Records go back to back, each padded to its last sector, so the file only ever grows
    // by appending.
    head.resize(std::size_t(sectors) * sector_size, 0);
    if (auto written = region_files::append(*steps_, file_, head); !written)
        return system_error(written.error());
    // Set only after the append succeeded. Three sectors written at sector 2 give 0x203, the form
    // RegionReader::open takes apart.
    locations_[index] = next_sector_ << 8 | sectors;
    timestamps_[index] = record.timestamp;
    next_sector_ += sectors;
    return {};
}

// Takes the writer by value, so it is used up whatever the result: on each return its destructor
// runs drop, which removes the temporary name and, if the link was not reached, the .mcc files.
std::expected<void, IoError> RegionWriter::publish(RegionWriter writer) {
    if (writer.failed_) return invalid("cannot publish a failed region writer");
    std::vector<std::uint8_t> header(2 * sector_size);
    for (std::size_t i = 0; i < slots; ++i) {
        put_be32(header.data() + 4 * i, writer.locations_[i]);
        put_be32(header.data() + sector_size + 4 * i, writer.timestamps_[i]);
    }
    // The order matters: the header is filled in and synced before the link, otherwise a crash
    // could leave the destination with empty tables.
    auto done = region_files::overwrite_start(writer.temporary_, header);
    if (done) done = writer.steps_->sync(writer.file_);
    if (done) done = writer.steps_->link(writer.temporary_, writer.destination_);
    if (!done) return system_error(done.error());
    // From the link on, the destination names the finished file: the external chunk files it
    // refers to must stay even if the folder sync below fails.
    writer.published_ = true;
    // Makes the new names in the folder durable. An error here still leaves the region in place,
    // so a new create for the same destination would report that it already exists.
    if (auto synced = writer.steps_->sync_folder(folder_of(writer.destination_)); !synced)
        return system_error(synced.error());
    return {};
}

}  // namespace velmora::world::region
