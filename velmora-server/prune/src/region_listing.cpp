// The region files of a folder, and the entities and poi files of one region.
#include <algorithm>

#include "velmora/core/try.hpp"
#include "velmora/server/prune/journal.hpp"
#include "velmora/server/prune/scan.hpp"

namespace velmora::server::prune {

namespace fs = std::filesystem;

// Finds the files a prune works on: the region files of a folder, and the entities and poi files
// that share a region's file name. Names that don't parse and folders are passed over. A sibling
// comes with its header already scanned, from which the caller works out the bytes freed.
std::vector<RegionFileEntry> list_region_files(const fs::path& folder) {
    std::vector<RegionFileEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto coords = world::region::parse_region_file_name(it->path());
        if (!coords) continue;
        // A separate error variable, so that a failed look at one file skips that file and leaves
        // the iterator's own error alone.
        std::error_code status_error;
        const auto status = fs::status(it->path(), status_error);
        if (status_error || !fs::exists(status) || fs::is_directory(status)) continue;
        entries.push_back({coords->first, coords->second, it->path()});
    }
    // Two spellings such as r.1.1.mca and r.+1.01.mca can give the same coordinates, so the file
    // name settles ties.
    std::sort(entries.begin(), entries.end(),
              [](const RegionFileEntry& a, const RegionFileEntry& b) {
                  if (a.region_x != b.region_x) return a.region_x < b.region_x;
                  if (a.region_z != b.region_z) return a.region_z < b.region_z;
                  return a.path.filename().native() < b.path.filename().native();
              });
    return entries;
}

// Gives at most two files, entities before poi; a missing one is simply left out. A header that
// can't be read fails the whole call, even when the other file was read.
std::expected<std::vector<SiblingFile>, world::IoError> sibling_region_files(
    const fs::path& dimension, const std::string& name) {
    std::vector<SiblingFile> found;
    for (const std::string_view kind : {kinds[1], kinds[2]}) {
        const fs::path path = dimension / fs::path(kind) / name;
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status) || fs::is_directory(status)) continue;
        VELMORA_TRY_ASSIGN(auto header, scan_region_header(path));
        found.push_back({path, header});
    }
    return found;
}

}  // namespace velmora::server::prune
