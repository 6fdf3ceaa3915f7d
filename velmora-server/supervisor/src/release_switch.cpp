// Making, confirming and rolling back a release switch between two game runs.
#include "velmora/server/supervisor/release_switch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"
#include "velmora/server/supervisor/pending_restore.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/prepared_files.hpp"

namespace velmora::server::supervisor {

// Moves an installed server to another release between two game runs, and back again if the game
// doesn't come up. apply_pending_switch backs up the world, switches, checks that the game program
// starts and returns a ReleaseSwitch with all that is needed to go back. The next session watches
// the deadline in that record. confirm_switch ends the update once the game is up;
// roll_back_failed_switch puts back the old release first and then the world from the backup.
std::optional<ReleaseSwitch> apply_pending_switch(ServerState& state,
                                                  const server_launch::Settings& settings) {
    auto request = state.take_pending_switch();
    if (!request) return std::nullopt;
    // The request may ask for less than the cap but not for more.
    const auto limit = std::min<std::chrono::nanoseconds>(request->uptime_limit, switch_limit_cap);
    // Ends the update as failed and returns nullopt, which tells the caller that no switch is in
    // progress.
    const auto fail = [&](std::string text) -> std::optional<ReleaseSwitch> {
        state.finish_update(false, std::move(text));
        return std::nullopt;
    };
    const auto& layout = state.release();
    if (!layout) return fail("Not updated: this velmora-server wasn't installed");
    const auto from = layout->current_version();
    if (!from) return fail("Not updated: `current` points at no release");

    auto name = backups::backup_file_name(state.clock().wall_now(),
                                          backups::before_backup_label(request->version));
    if (!name) {
        return fail(
            fmt::format("Stayed on {}: the backup failed: {}", *from, name.error().message));
    }
    // Must succeed before the release changes: a rollback restores the world from this backup,
    // because the new release may have altered it by then.
    if (auto made = backups::create_backup(state.folder(), settings.world.name, *name); !made) {
        return fail(
            fmt::format("Stayed on {}: the backup failed: {}", *from, made.error().message));
    }
    state.log("INFO", fmt::format("Backed up the world to {}/{}; switching from {} to {}",
                                  "backups", *name, *from, request->version));

    // Read before switch_to, since switching can change which release counts as the previous one,
    // and switch_back needs the old value.
    auto previous = layout->previous_version();
    if (auto switched = layout->switch_to(request->version); !switched) {
        return fail(fmt::format("Stayed on {}: {}", *from, switched.error()));
    }
    std::expected<void, core::Error> checked;
    if (auto program = server_launch::find_game_program(settings, state.folder(), layout->root))
        // Real time: the check waits for a child process, which no test clock moves.
        checked = server_launch::check_game_starts(*program);
    else
        checked = std::unexpected(std::move(program.error()));
    if (!checked) {
        std::string note;
        // Puts back only the release. The world is not restored here, and the backup just made
        // stays where it is. A failed switch back is added to the message and does not replace the
        // reason for the failure.
        if (auto back = layout->switch_back(*from, previous); !back)
            note = fmt::format(" ({})", back.error());
        return fail(fmt::format("Stayed on {}{}: {}", *from, note, checked.error()));
    }
    state.change_update_status([&](UpdateStatus& update) {
        update.busy = fmt::format("Starting the game on {}", request->version);
    });
    // The deadline counts from here, after the backup and the check. With a limit of 120 s and a
    // backup that took 60 s, the game still has the full 120 s to come up.
    return ReleaseSwitch{.from = *from,
                         .to = request->version,
                         .backup = std::move(*name),
                         .previous = std::move(previous),
                         .limit = limit,
                         .deadline = state.clock().now() + limit,
                         .keep = settings.updates.keep};
}

std::optional<ReleaseSwitch> apply_pending_restore_or_switch(
    ServerState& state, const server_launch::Settings& settings) {
    // A restore never fails the start; its outcome is logged.
    (void)apply_pending_restore(state, settings);
    // Runs after the restore, so the backup made for a switch holds the restored world, and a
    // rollback returns to that one.
    return apply_pending_switch(state, settings);
}

void confirm_switch(ServerState& state, const ReleaseSwitch& release_switch) {
    auto text =
        fmt::format("Now on {} (was {}): the game is up", release_switch.to, release_switch.from);
    // The new release is up, so the old ones beyond `keep` can go.
    if (const auto& layout = state.release()) {
        // Waits until the game is up, because a rollback would need the old release that pruning
        // might remove.
        const auto pruned = layout->prune_old(release_switch.keep);
        if (auto note = update::log_release_prune(pruned); !note.empty()) {
            text = fmt::format("{}. {}", text, note);
        }
    }
    state.finish_update(true, std::move(text));
}

// Call it only after the game has exited, as it replaces the world's files. `settings` has to name
// the same world that was backed up for the switch.
void roll_back_failed_switch(ServerState& state, const server_launch::Settings& settings,
                             const ReleaseSwitch& release_switch, std::string_view reason) {
    const auto& s = release_switch;
    state.log("ERROR", fmt::format("The game on {} didn't come up ({}): going back to {}", s.to,
                                   reason, s.from));
    const auto& layout = state.release();
    if (!layout) return;
    // If the old release can't be put back, the world is left alone too: it may already have been
    // changed by the new release, which is still the one in place.
    if (auto back = layout->switch_back(s.from, s.previous); !back) {
        state.finish_update(
            false, fmt::format("{} didn't come up ({}), and going back to {} failed: {}", s.to,
                               reason, s.from, back.error()));
        return;
    }
    backups::RestoreOptions options;
    options.now = state.clock().wall_now();
    const auto restored = backups::restore_world(state.folder(), settings, s.backup, options);
    std::string note;
    // A failed restore doesn't undo the return to the old release. It only changes the note, which
    // names the backup so that the world can be put back by hand.
    if (!restored) {
        note = fmt::format("; the world couldn't be put back from {}: {}", s.backup,
                           restored.error().message);
    } else if (*restored) {
        note = fmt::format(
            "; the world is back as it was before the switch (the one {} left is in {})", s.to,
            (*restored)->string());
    } else {
        note = "; the world is back as it was before the switch";
    }
    // Reported as false even when the rollback worked, because the update that was asked for did
    // not happen.
    state.finish_update(false, fmt::format("Rolled back to {}: {} didn't come up ({}){}", s.from,
                                           s.to, reason, note));
}

}  // namespace velmora::server::supervisor
