// Reading the keep files and collecting every chunk they name, whatever their own layout.
#include "velmora/server/prune/keep_lists.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "velmora/platform/file.hpp"
#include "velmora/world/io_error.hpp"

namespace velmora::server::prune {
namespace {

using nlohmann::json;
// The outermost value has depth 0, so 128 nested levels pass and the 129th is refused. This also
// bounds the recursion of collect_listed_chunks.
constexpr int max_depth = 128;

std::optional<std::int32_t> parse_int32(std::string_view text) {
    // from_chars takes a minus sign but no plus sign, so a plus is stripped first. "+12" gives 12,
    // while "+-12" is refused and not read as -12.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-') || (text.front() == '-' && text.size() == 1))
        return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used and the value must fit: "12a" and "2147483648" both give
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A block coordinate to the chunk that holds it: floor, saturate to 32 bits, shift by 4.
std::int32_t chunk_of(const json& number) {
    // Floor and not truncation: -0.5 becomes block -1 in chunk -1, where truncation would give
    // block 0 in chunk 0.
    const double v = std::floor(number.get<double>());
    std::int32_t block = 0;
    // The limits are tested before the cast because converting a double that is NaN or out of
    // range to an integer is undefined.
    if (std::isnan(v))
        block = 0;
    else if (v <= double(std::numeric_limits<std::int32_t>::min()))
        block = std::numeric_limits<std::int32_t>::min();
    else if (v >= double(std::numeric_limits<std::int32_t>::max()))
        block = std::numeric_limits<std::int32_t>::max();
    else
        block = static_cast<std::int32_t>(v);
    // The shift rounds down for negative blocks too: -17 gives chunk -2, where dividing by 16
    // would give -1.
    return block >> 4;
}

}  // namespace

std::size_t ListedChunkHash::operator()(const ListedChunk& chunk) const noexcept {
    const std::size_t h = std::hash<std::string>{}(chunk.dimension);
    // Each coordinate goes through an unsigned 32-bit type first. Otherwise a negative z would be
    // sign-extended and overwrite the bits of x.
    const std::uint64_t xz = std::uint64_t(std::uint32_t(chunk.x)) << 32 | std::uint32_t(chunk.z);
    return h ^ (std::hash<std::uint64_t>{}(xz) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Reads "dimension x z" with single spaces, where x and z are already chunk coordinates. Every
// string and key of a keep file comes through here, so text of another shape is ignored without an
// error.
void parse_listed_chunk_text(std::string_view text, ListedChunks& chunks) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t space = text.find(' ', start);
        parts.push_back(text.substr(
            start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
        // Stops at the fourth part, so a long sentence is not split to its end. Two spaces in a
        // row make an empty part and lead to refusal as well.
        if (parts.size() > 3) return;
    }
    if (parts.size() != 3 || parts[0].find(':') == std::string_view::npos) return;
    const auto x = parse_int32(parts[1]);
    const auto z = parse_int32(parts[2]);
    if (!x || !z) return;
    chunks.insert({std::string(parts[0]), *x, *z});
}

void collect_listed_chunks(const json& value, ListedChunks& chunks) {
    if (value.is_string()) {
        parse_listed_chunk_text(value.get_ref<const std::string&>(), chunks);
    } else if (value.is_array()) {
        for (const auto& element : value) collect_listed_chunks(element, chunks);
    } else if (value.is_object()) {
        const auto dimension = value.find("dimension");
        const auto x = value.find("x");
        const auto z = value.find("z");
        // In this form x and z are block coordinates, unlike in the text form. x = -20 and z = 35
        // give chunk (-2, 2).
        if (dimension != value.end() && dimension->is_string() && x != value.end() &&
            x->is_number() && z != value.end() && z->is_number())
            chunks.insert({dimension->get<std::string>(), chunk_of(*x), chunk_of(*z)});
        // The walk goes on even after the object itself named a chunk, since keys and nested
        // values may name more.
        for (const auto& [key, member] : value.items()) {
            parse_listed_chunk_text(key, chunks);
            collect_listed_chunks(member, chunks);
        }
    }
}

// Only a missing file is passed over, with a note. Any other read error, and bad JSON or too deep
// nesting, fails the whole call, because going on without the file would lose the chunks it
// protects.
std::expected<KeepLists, core::Error> read_keep_files(const std::filesystem::path& world,
                                                      const std::vector<std::string>& keep_files) {
    KeepLists lists;
    for (const auto& entry : keep_files) {
        const std::filesystem::path path = world / entry;
        auto bytes = platform::read_whole_file(path);
        if (!bytes && platform::is_missing_file_error(bytes.error())) {
            lists.notes.push_back(fmt::format("{}: not there, nothing kept from it", entry));
            continue;
        }
        if (!bytes)
            return std::unexpected(core::Error(fmt::format(
                "{}: {}", path.string(), world::IoError::system(bytes.error()).message)));
        bool too_deep = false;
        const json::parser_callback_t depth_check = [&](int depth, json::parse_event_t event,
                                                        json&) {
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                depth >= max_depth)
                too_deep = true;
            // Returning false discards values but does not stop the parser, so the flag has to be
            // checked once parsing ends.
            return !too_deep;
        };
        json document;
        try {
            document = json::parse(*bytes, depth_check);
        } catch (const json::parse_error& error) {
            return std::unexpected(core::Error(fmt::format("{}: {}", path.string(), error.what())));
        }
        if (too_deep)
            return std::unexpected(core::Error(
                fmt::format("{}: nested more than {} levels deep", path.string(), max_depth)));
        // The set is shared by all keep files, so the note counts only new chunks. If it grows
        // from 10 to 12, the note says 2, even if the file named more.
        const std::size_t before = lists.chunks.size();
        collect_listed_chunks(document, lists.chunks);
        lists.notes.push_back(
            fmt::format("{}: {} chunks kept", entry, lists.chunks.size() - before));
    }
    return lists;
}

}  // namespace velmora::server::prune
