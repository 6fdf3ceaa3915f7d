// The offline backup commands: they read server.toml for the world's name, do the work and
// print one line on what happened.
#include "velmora/server/backups/commands.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "velmora/core/try.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"
#include "velmora/server_launch/quoted_text.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::backups {
namespace {

std::expected<server_launch::Settings, core::Error> load_settings(
    const std::filesystem::path& dir) {
    return server_launch::Settings::load(dir);
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < (1u << 20)) return fmt::format("{:.1f} KiB", double(bytes) / 1024);
    if (bytes < (1u << 30)) return fmt::format("{:.1f} MiB", double(bytes) / (1 << 20));
    return fmt::format("{:.2f} GiB", double(bytes) / (1 << 30));
}

}  // namespace

std::expected<int, core::Error> backup_command(const std::filesystem::path& dir,
                                               const std::optional<std::string>& name_given) {
    std::optional<std::string_view> label;
    if (name_given) label = *name_given;
    VELMORA_TRY_ASSIGN(const auto settings, load_settings(dir));
    VELMORA_TRY_ASSIGN(const std::string name,
                       manual_backup_name(std::chrono::system_clock::now(), label));
    VELMORA_TRY_ASSIGN(const std::filesystem::path path,
                       create_backup(dir, settings.world.name, name));
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    fmt::print("Backed up {} to {} ({})\n", settings.world.name, path.string(),
               size_text(ec ? 0 : bytes));
    return 0;
}

std::expected<int, core::Error> backups_command(const std::filesystem::path& dir, bool json) {
    const auto all = list_backups(dir);
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& backup : all)
            list.push_back({{"name", backup.name}, {"bytes", backup.bytes}});
        fmt::print("{}\n", list.dump());
        return 0;
    }
    if (all.empty()) {
        fmt::print("No backups in {}\n", (dir / "backups").string());
        return 0;
    }
    for (const auto& backup : all)
        fmt::print("{:<48} {:>10}\n", backup.name, size_text(backup.bytes));
    return 0;
}

std::expected<int, core::Error> restore_command(const std::filesystem::path& dir,
                                                const RestoreArgs& args) {
    const auto& dimension = args.dimension;
    std::optional<DimensionFolder> folder;
    if (dimension) {
        VELMORA_TRY_ASSIGN(folder, dimension_folder(*dimension));
    }
    VELMORA_TRY_ASSIGN(const auto settings, load_settings(dir));
    VELMORA_TRY_ASSIGN(const std::string name, find_backup(dir, args.backup));
    if (!args.yes) {
        fmt::print(
            "Put {} of {} in place of the current one? The current one is kept in backups/. [y/N] ",
            folder ? folder->id : std::string("the world"), name);
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer) ||
            (answer != "y" && answer != "Y" && answer != "yes")) {
            fmt::print("Nothing restored\n");
            return 1;
        }
    }
    const RestoreOptions options{std::chrono::system_clock::now()};
    std::optional<std::filesystem::path> aside;
    if (folder) {
        VELMORA_TRY_ASSIGN(aside, restore_dimension(dir, settings, name, *dimension, options));
    } else {
        VELMORA_TRY_ASSIGN(aside, restore_world(dir, settings, name, options));
    }
    const std::string what = folder ? folder->id : settings.world.name;
    if (aside)
        fmt::print("Restored {} from {}; the one it replaced is in {}\n", what, name,
                   aside->string());
    else
        fmt::print("Restored {} from {}\n", what, name);
    return 0;
}

}  // namespace velmora::server::backups
