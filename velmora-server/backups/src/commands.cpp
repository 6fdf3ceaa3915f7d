// The backup commands' texts and their work on the folder: they read server.toml for the
// world's name, do the work and print one line on what happened.
#include "velmora/server/backups/commands.hpp"

#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;

// Seconds since 1970 of the archive's last change; none before 1970 or when unreadable.
nlohmann::json modified_seconds(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return nullptr;
    // The file clock may count from another epoch than 1970, so the time is converted to the
    // system clock before its seconds are taken.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    if (since_epoch.count() < 0) return nullptr;
    return since_epoch.count();
}

// Accepts y or yes in any ASCII case with white space around it, so " YES " counts; anything else,
// an empty line included, is a no.
bool is_yes(std::string_view answer) {
    answer = core::trim_unicode_white_space(answer);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    std::string folded;
    for (char c : answer) folded += lower(c);
    return folded == "y" || folded == "yes";
}

}  // namespace

std::string backed_up_text(std::string_view file_name) {
    return fmt::format("Backed up to backups/{}\n", file_name);
}

std::expected<int, core::Error> backup_command(const std::filesystem::path& dir,
                                               const std::optional<std::string>& name_given) {
    // Stays empty when no name was given, which manual_backup_name turns into "manual". An empty
    // string that was given still counts as a label and is refused there.
    std::optional<std::string_view> label;
    if (name_given) label = *name_given;
    // Settings and name are checked before create_backup, so a failure in either leaves the
    // backups folder untouched.
    VELMORA_TRY_ASSIGN(const auto settings, server_launch::Settings::load(dir));
    VELMORA_TRY_ASSIGN(const std::string name,
                       manual_backup_name(std::chrono::system_clock::now(), label));
    VELMORA_TRY(create_backup(dir, settings.world.name, name));
    fmt::print("{}", backed_up_text(name));
    return 0;
}

// Uses decimal units. Kilobytes round up, so 1 byte shows as 1 kB and only an empty file as 0 kB;
// 1,500,000 bytes show as 1.5 MB.
std::string backup_size_text(std::uint64_t bytes) {
    if (bytes < 1'000'000) return fmt::format("{} kB", (bytes + 999) / 1000);
    if (bytes < 1'000'000'000) return fmt::format("{:.1f} MB", double(bytes) / 1e6);
    return fmt::format("{:.2f} GB", double(bytes) / 1e9);
}

std::expected<int, core::Error> backups_command(const std::filesystem::path& dir, bool json) {
    const auto all = list_backups(dir);
    if (json) {
        // Starting from an explicit array makes an empty list print as [] instead of null.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& backup : all)
            list.push_back({{"bytes", backup.bytes},
                            {"modified", modified_seconds(dir / "backups" / backup.name)},
                            {"name", backup.name}});
        fmt::print("{}\n", list.dump());
        return 0;
    }
    if (all.empty()) {
        fmt::print("No backups yet: `velmora-server backup` makes one.\n");
        return 0;
    }
    for (const auto& backup : all)
        fmt::print("{:>10}  {}\n", backup_size_text(backup.bytes), backup.name);
    return 0;
}

// Settles what the user typed into a full archive name and a dimension id, so that confirm_restore
// and restore_command speak of and act on the same target. It changes nothing on disk.
std::expected<RestoreTarget, core::Error> resolve_restore(const std::filesystem::path& dir,
                                                          const RestoreArgs& args) {
    RestoreTarget target;
    VELMORA_TRY_ASSIGN(target.backup, find_backup(dir, args.backup));
    if (args.dimension) {
        VELMORA_TRY_ASSIGN(const auto folder, dimension_folder(*args.dimension));
        // Keeps the id that dimension_folder returned, not the argument as typed; restore_command
        // passes it on to restore_dimension.
        target.dimension = folder.id;
        target.description = fmt::format("the dimension {} with {}'s", folder.id, target.backup);
    } else {
        target.description = fmt::format("the world with {}", target.backup);
    }
    return target;
}

// True means go ahead and false means the user declined, which is not an error. Without a terminal
// to ask on, a missing yes is an error, so a script does not take it for a refusal.
std::expected<bool, core::Error> confirm_restore(const RestoreTarget& target, bool yes,
                                                 bool interactive, std::istream& input) {
    if (yes) return true;
    if (!interactive)
        return std::unexpected(core::Error("restore replaces the world: pass --yes to confirm"));
    fmt::print("Replace {}? What it replaces is kept in backups/. [y/N] ", target.description);
    // The prompt has no newline, so a buffered stdout could hold it back while getline already
    // waits.
    std::fflush(stdout);
    std::string answer;
    // End of input makes getline fail and counts as a no.
    if (std::getline(input, answer) && is_yes(answer)) return true;
    fmt::print("Nothing changed.\n");
    return false;
}

// Does not ask for confirmation itself, so confirm_restore has to return true before this is
// called.
std::expected<int, core::Error> restore_command(const std::filesystem::path& dir,
                                                const RestoreTarget& target) {
    VELMORA_TRY_ASSIGN(const auto settings, server_launch::Settings::load(dir));
    const RestoreOptions options{std::chrono::system_clock::now()};
    // Receives the path where the replaced data was put, or stays empty; the final message names
    // the path only when there is one.
    std::optional<std::filesystem::path> aside;
    if (target.dimension) {
        VELMORA_TRY_ASSIGN(
            aside, restore_dimension(dir, settings, target.backup, *target.dimension, options));
    } else {
        VELMORA_TRY_ASSIGN(aside, restore_world(dir, settings, target.backup, options));
    }
    if (aside)
        fmt::print("Restored {}; the world it replaced is in {}\n", target.description,
                   aside->string());
    else
        fmt::print("Restored {}\n", target.description);
    return 0;
}

}  // namespace velmora::server::backups
