// Backup names, labels, the list of archives and finding one by what a person types.
#include <fmt/format.h>
#include <algorithm>

#include "lossy_utf8.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;
using server_launch::quote_text;

// Compares explicit ranges, so the result does not depend on the locale and each byte of a
// multi-byte UTF-8 character fails.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Builds the 19-character UTC prefix of a backup name, for example 2024-05-01_12-00-00.
// Zero-padded fields running from year to second make text order equal time order, which the
// sorting in list_backups and the length check in find_backup depend on.
std::string backup_timestamp(WallTime time) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // A time before 1970 is written as 1970-01-01_00-00-00, which keeps the divisions below free
    // of negative remainders.
    const std::int64_t seconds = since_epoch < 0 ? 0 : since_epoch;
    const std::int64_t days = seconds / 86400;
    const std::int64_t of_day = seconds % 86400;
    // Days since 1970-01-01 to a proleptic Gregorian date, by eras of 400 years.
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = shifted / 146097;
    const std::int64_t day_of_era = shifted - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    // Years are counted from 1 March here, so a leap day falls at the end of a year. Day 0 of 1970
    // gives era 4, year_of_era 369 and day_of_year 306.
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // mp counts months from March as 0. For day_of_year 306 it is 10, which gives day 1 and month
    // 1; January and February belong to the next calendar year, hence 369 + 1600 + 1 = 1970.
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", year, month, day, of_day / 3600,
                       (of_day / 60) % 60, of_day % 60);
}

std::expected<std::string, core::Error> backup_file_name(WallTime time, std::string_view label) {
    // Neither a dot nor a path separator passes, so the result stays a single file name directly
    // under backups/.
    const bool valid =
        !label.empty() && label.size() <= 64 && std::all_of(label.begin(), label.end(), [](char c) {
            return is_ascii_alnum(c) || c == '-' || c == '_';
        });
    if (!valid)
        return std::unexpected(core::Error(fmt::format(
            "backup names use letters, digits, - and _ only (got {})", quote_text(label))));
    return fmt::format("{}-{}.zip", backup_timestamp(time), label);
}

std::expected<std::string, core::Error> manual_backup_name(WallTime time,
                                                           std::optional<std::string_view> label) {
    if (!label) return backup_file_name(time, "manual");
    // backup_file_name itself accepts "auto", so the reserved label has to be refused here, before
    // the call.
    if (*label == "auto")
        return std::unexpected(
            core::Error(fmt::format("{} is the name of the automatic backups, which are deleted "
                                    "beyond `keep`: use another name",
                                    quote_text("auto"))));
    return backup_file_name(time, *label);
}

// Turns free text into a label that backup_file_name accepts: "1.21 é" becomes "before-1-21--".
// The prefix and at most 48 characters make 55 bytes, under the limit of 64.
std::string before_backup_label(std::string_view text) {
    std::string label = "before-";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size() && characters < 48; ++characters) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // One character: an ASCII byte, or a lead byte with its continuation bytes.
        std::size_t length = 1;
        // Taking the continuation bytes along makes "é" one dash and one counted character instead
        // of two.
        if (lead >= 0xC0)
            while (i + length < text.size() &&
                   (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
                ++length;
        label += length == 1 && is_ascii_alnum(text[i]) ? text[i] : '-';
        i += length;
    }
    return label;
}

// Lists the newest first. A folder that is missing or cannot be opened gives an empty list, not an
// error.
std::vector<BackupInfo> list_backups(const fs::path& server_dir) {
    std::vector<BackupInfo> found;
    std::error_code ec;
    fs::directory_iterator it(server_dir / "backups", ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = file_name_text(it->path().filename());
        // This also leaves out the .zip.part files that create_backup writes before the final
        // rename.
        if (!name.ends_with(".zip")) continue;
        std::error_code size_error;
        const std::uintmax_t size = it->file_size(size_error);
        // An archive whose size cannot be read is still listed, with 0 bytes.
        found.push_back({std::move(name), size_error ? 0 : static_cast<std::uint64_t>(size)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupInfo& a, const BackupInfo& b) { return a.name > b.name; });
    return found;
}

// Tries the full name with or without .zip, then a prefix that fits exactly one backup, then a
// label. An ambiguous prefix is an error and does not go on to the label step.
std::expected<std::string, core::Error> find_backup(const fs::path& server_dir,
                                                    std::string_view query) {
    const auto all = list_backups(server_dir);
    for (const auto& backup : all)
        if (backup.name == query || backup.name == std::string(query) + ".zip") return backup.name;
    std::vector<const BackupInfo*> prefixed;
    for (const auto& backup : all)
        if (backup.name.starts_with(query)) prefixed.push_back(&backup);
    if (prefixed.size() == 1) return prefixed.front()->name;
    if (prefixed.size() > 1)
        return std::unexpected(core::Error(fmt::format("{} matches {} backups: be more precise",
                                                       quote_text(query), prefixed.size())));
    // For "manual" the suffix is "-manual.zip", and 19 more characters leave room for just the
    // timestamp. Without the length check "x" would also find a backup labelled "pre-x". The list
    // is newest first, so the newest backup with that label wins.
    const std::string suffix = fmt::format("-{}.zip", query);
    for (const auto& backup : all)
        if (backup.name.size() == 19 + suffix.size() && backup.name.ends_with(suffix))
            return backup.name;
    return std::unexpected(
        core::Error(fmt::format("no backup {} in {}/ (`velmora-server backups` lists them)",
                                quote_text(query), "backups")));
}

}  // namespace velmora::server::backups
