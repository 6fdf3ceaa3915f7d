// Unpacking a backup archive with libzip: names decoded as UTF-8 or else code page 437,
// integrity (CRC) checked by the library while reading, bytes counted as they are written.
#include "velmora/server/backups/archive_extract.hpp"

#include <fmt/format.h>
#include <zip.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>

#include "raw_entry_names.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/backups/safe_path.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

struct EntryFile {
    zip_file_t* file;
    ~EntryFile() {
        if (file != nullptr) zip_fclose(file);
    }
};

std::unexpected<ExtractFailure> fail(ExtractFailure::Kind kind, std::string text) {
    return std::unexpected(ExtractFailure{kind, core::Error(std::move(text))});
}

bool below(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
        if (p == path.end() || *p != *q) return false;
    return true;
}

// True when `ours` is `library`'s name, where the library may show a NUL as something else.
bool same_name_but_nul(std::string_view ours, std::string_view library) {
    if (ours.size() != library.size()) return false;
    for (std::size_t k = 0; k < ours.size(); ++k)
        if (ours[k] != library[k] && ours[k] != '\0') return false;
    return true;
}

bool is_link_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

// The sizes the entries to unpack declare, against the cap and the space free where they go,
// before a byte is written: a restore that cannot fit fails at once, not with a full disk.
std::expected<void, ExtractFailure> check_room(zip_t* archive, zip_uint64_t count,
                                               const ExtractRequest& request) {
    std::uint64_t declared = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0)
            continue;  // the unpacking names what is wrong with it
        if (!request.prefixes.empty()) {
            const auto safe = safe_relative_path(stat.name);
            if (!safe || std::none_of(request.prefixes.begin(), request.prefixes.end(),
                                      [&](const fs::path& prefix) { return below(*safe, prefix); }))
                continue;
        }
        declared = stat.size > UINT64_MAX - declared ? UINT64_MAX : declared + stat.size;
    }
    if (declared > request.limits.max_bytes)
        return fail(ExtractFailure::Kind::archive,
                    fmt::format("{}: unpacks to more than {} bytes, more than a restore unpacks",
                                request.file_name, request.limits.max_bytes));
    std::uint64_t free = 0;
    if (request.free_bytes) {
        free = *request.free_bytes;
    } else {
        std::error_code ec;
        const auto space = fs::space(request.staging, ec);
        if (ec) return {};  // unknown: the writes will tell
        free = space.available;
    }
    if (declared > free)
        return fail(ExtractFailure::Kind::unpack,
                    fmt::format("{}: unpacks to {} bytes, but only {} bytes are free in {}",
                                request.file_name, declared, free, request.staging.string()));
    return {};
}

}  // namespace

std::expected<std::vector<std::uint64_t>, ExtractFailure> extract_archive(
    const ExtractRequest& request) {
    using Kind = ExtractFailure::Kind;
    platform::DurableSteps& steps = *request.steps;
    {
        errno = 0;
        std::ifstream probe(request.archive, std::ios::binary);
        if (!probe)
            return std::unexpected(ExtractFailure{
                Kind::open_file, core::file_error(request.archive, {errno != 0 ? errno : EIO,
                                                                    std::generic_category()})});
    }
    int code = 0;
    Archive archive(zip_open(request.archive.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code),
                    zip_discard);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = fmt::format("{}: {}", request.file_name, zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(Kind::archive, std::move(text));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > request.limits.max_entries)
        return fail(Kind::archive,
                    fmt::format("{}: holds {} entries, more than the {} a restore unpacks",
                                request.file_name, count, request.limits.max_entries));
    const bool everything = request.prefixes.empty();
    VELMORA_TRY(check_room(archive.get(), static_cast<zip_uint64_t>(count), request));
    const auto raw_names = raw_entry_names(request.archive);
    std::vector<std::uint64_t> files(everything ? 1 : request.prefixes.size(), 0);
    std::uint64_t unpacked = 0;
    std::set<fs::path> folders;  // that received files, synced once all are written
    // Larger than the 8 KiB the archive reader needs, to keep write calls few.
    std::vector<std::byte> buffer(64 * 1024);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        const char* decoded = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
        if (raw == nullptr || decoded == nullptr)
            return fail(Kind::archive,
                        fmt::format("{}: {}", request.file_name, zip_strerror(archive.get())));
        const std::string_view raw_name(raw);
        // The library does not show a NUL in a name as it is; our own reading of the directory
        // finds them, and must agree with the library's names on everything else, or the NUL
        // check would look at another archive's names.
        if (!raw_names || raw_names->size() != static_cast<std::uint64_t>(count) ||
            !same_name_but_nul((*raw_names)[i], raw_name))
            return fail(Kind::archive,
                        fmt::format("{}: the names in its central directory cannot be read",
                                    request.file_name));
        // A control byte in the stored name is refused as such: the library's code page 437
        // reading would show it as a printable sign.
        const bool has_control = std::ranges::any_of((*raw_names)[i], [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        const auto safe = has_control ? std::nullopt : safe_relative_path(decoded);
        const bool link = is_link_entry(archive.get(), i);
        if (!safe || link) {
            if (!everything) continue;
            return fail(
                Kind::archive,
                fmt::format(
                    "{}: entry {} {}", request.file_name, server_launch::quote_text(decoded),
                    link
                        ? "is a link, which a restore does not unpack"
                        : "has an unsafe path (outside the folder, or a name the system refuses)"));
        }
        std::size_t counted = 0;
        if (!everything) {
            while (counted < request.prefixes.size() && !below(*safe, request.prefixes[counted]))
                ++counted;
            if (counted == request.prefixes.size()) continue;
        }
        const fs::path out = request.staging / *safe;
        std::error_code ec;
        if (raw_name.ends_with('/') || raw_name.ends_with('\\')) {
            fs::create_directories(out, ec);
            if (ec) return fail(Kind::unpack, core::system_error_text(ec));
            continue;
        }
        fs::create_directories(out.parent_path(), ec);
        if (ec) return fail(Kind::unpack, core::system_error_text(ec));
        // A later entry of the same name replaces an earlier one; nothing already at the path
        // is followed.
        if (fs::is_symlink(fs::symlink_status(out, ec)) ||
            fs::is_regular_file(fs::symlink_status(out, ec)))
            (void)steps.unlink(out);
        auto created = steps.create_exclusive(out, std::nullopt);
        if (!created)
            return std::unexpected(
                ExtractFailure{Kind::unpack, core::file_error(out, created.error())});
        // An entry holds no more than its declared size, whatever its data inflates to.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
            return fail(Kind::archive,
                        fmt::format("{}: {}", request.file_name, zip_strerror(archive.get())));
        std::uint64_t entry_bytes = 0;
        EntryFile entry{zip_fopen_index(archive.get(), i, 0)};
        if (entry.file == nullptr)
            return fail(Kind::archive,
                        fmt::format("{}: {}", request.file_name, zip_strerror(archive.get())));
        for (;;) {
            const zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
            if (got < 0)
                return fail(Kind::archive,
                            fmt::format("{}: {}", request.file_name,
                                        zip_error_strerror(zip_file_get_error(entry.file))));
            if (got == 0) break;
            entry_bytes += static_cast<std::uint64_t>(got);
            if (entry_bytes > stat.size)
                return fail(
                    Kind::archive,
                    fmt::format("{}: entry {} unpacks to more than the {} bytes it declares",
                                request.file_name, server_launch::quote_text(decoded), stat.size));
            unpacked += static_cast<std::uint64_t>(got);
            if (unpacked > request.limits.max_bytes)
                return fail(
                    Kind::archive,
                    fmt::format("{}: unpacks to more than {} bytes, more than a restore unpacks",
                                request.file_name, request.limits.max_bytes));
            if (auto written =
                    steps.write(*created, std::span(buffer).first(static_cast<std::size_t>(got)));
                !written)
                return fail(Kind::unpack, fmt::format("{}: {}", request.file_name,
                                                      core::system_error_text(written.error())));
        }
        // The unpacked files reach storage before the renames that put them in place.
        if (auto synced = steps.sync(*created); !synced)
            return fail(Kind::unpack, fmt::format("{}: {}", request.file_name,
                                                  core::system_error_text(synced.error())));
        if (auto closed = created->close(); !closed)
            return fail(Kind::unpack, fmt::format("{}: {}", request.file_name,
                                                  core::system_error_text(closed.error())));
        folders.insert(out.parent_path());
        ++files[counted];
    }
    for (const auto& folder : folders)
        if (auto synced = steps.sync_folder(folder); !synced)
            return fail(Kind::unpack, fmt::format("{}: {}", folder.string(),
                                                  core::system_error_text(synced.error())));
    return files;
}

}  // namespace velmora::server::backups
