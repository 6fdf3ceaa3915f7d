// The automatic backups: a pass every 30 s that backs up once `every` has passed while the
// game runs, then deletes the oldest automatic backups beyond `keep`.
#include <fmt/format.h>
#include <algorithm>
#include <string_view>
#include <system_error>

#include "velmora/server/backups/backup.hpp"
#include "velmora/server/supervisor/hot_backup.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_validation.hpp"

namespace velmora::server::supervisor {
namespace {

// Exactly a 19-character time stamp, "-auto" and ".zip": other names were made by hand.
bool is_automatic(std::string_view name) {
    constexpr std::string_view tail = "-auto.zip";
    return name.size() == 19 + tail.size() && name.ends_with(tail);
}

void delete_beyond_keep(ServerState& state, std::uint64_t keep) {
    std::vector<std::string> deleted;
    std::uint64_t kept = 0;
    for (const auto& backup : backups::list_backups(state.folder())) {
        if (!is_automatic(backup.name)) continue;
        if (kept < keep) {
            ++kept;
            continue;
        }
        std::error_code failed;
        if (std::filesystem::remove(state.folder() / "backups" / backup.name, failed))
            deleted.push_back(backup.name);
    }
    if (!deleted.empty())
        state.log("INFO", fmt::format("Deleted older backups: {}", fmt::join(deleted, ", ")));
}

}  // namespace

void auto_backup_pass(ServerState& state, AutoBackupTimer& timer) {
    const auto settings = server_launch::Settings::load(state.folder());
    if (!settings) return;
    const auto every = server_launch::parse_backup_interval(settings->backups.every);
    if (!every || !*every) return;
    auto& clock = state.clock();
    const std::chrono::seconds interval(**every);
    if (clock.now() - timer.last < interval) return;
    if (timer.retry_at && clock.now() < *timer.retry_at) return;
    // The time of the last backup stays, so the backup follows as soon as the game runs.
    if (state.phase() != Phase::running) return;

    auto name = backups::backup_file_name(clock.wall_now(), "auto");
    if (!name) return;
    auto written = hot_backup(state, *name);
    if (!written) {
        // Not counted as done: tried again well before a whole `every`, but backing off, as
        // each try flushes the whole world.
        if (written.error().message != timer.last_failure) {
            timer.last_failure = written.error().message;
            state.log("WARN",
                      fmt::format("The automatic backup failed: {}", written.error().message));
        }
        timer.retry_delay = timer.retry_delay.count() == 0
                                ? std::min(first_backup_retry, interval)
                                : std::min(timer.retry_delay * 2, interval);
        timer.retry_at = clock.now() + timer.retry_delay;
        return;
    }
    timer.retry_at.reset();
    timer.retry_delay = std::chrono::seconds(0);
    timer.last_failure.clear();
    timer.last = clock.now();
    state.log("INFO", fmt::format("Backed up to {}", written->string()));
    delete_beyond_keep(state, static_cast<std::uint64_t>(settings->backups.keep));
}

void auto_backups_thread(std::shared_ptr<ServerState> state) {
    AutoBackupTimer timer{state->clock().now()};
    for (;;) {
        state->clock().sleep_for(auto_backup_pass_interval);
        auto_backup_pass(*state, timer);
    }
}

}  // namespace velmora::server::supervisor
