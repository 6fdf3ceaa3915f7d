// The start-up chunk prune: recovery before every start, then one requested prune.
#include "velmora/server/supervisor/prune_on_start.hpp"

#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "velmora/core/try.hpp"
#include "velmora/server/prune/transaction.hpp"
#include "velmora/server_launch/settings_edit.hpp"

namespace velmora::server::supervisor {
namespace {

// Prepares the world's chunks before a game start. It first recovers prunes that were left
// pending, then carries out the mode set in the settings: nothing, a deletion that finishes before
// the game starts, or a dry run on a background thread. The setting goes back to "off" before the
// work begins, so one request gives one prune. A dry run is kept in `dry_run_`, where
// wait_for_dry_run can find it.
std::uint64_t processors() {
    const unsigned reported = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown, and the prune needs a usable
    // count.
    return reported == 0 ? 2 : reported;
}

}  // namespace

std::expected<void, core::Error> StartupPrune::operator()(ServerState& state,
                                                          const server_launch::Settings& settings) {
    const auto world = state.folder() / settings.world.name;
    // Comes before the mode check, so a pending prune is recovered even when pruning is off. A
    // failure here is returned to the caller.
    VELMORA_TRY(prune::recover_pending_prunes(world));
    const auto mode = settings.prune_chunks.mode;
    if (mode == server_launch::PruneMode::off) return {};

    const server_launch::PruneChunksConfig config = settings.prune_chunks;
    // Back to "off" before anything runs, so a prune happens once per request.
    if (auto off = server_launch::edit_server_toml_key(state.folder(), "prune_chunks", "mode",
                                                       server_launch::toml::Value("off"));
        !off) {
        // The prune is skipped on purpose: with the mode still set, it would run again at every
        // start.
        state.log("WARN", fmt::format("Chunk prune not run: server.toml's prune_chunks.mode "
                                      "can't be set back to \"off\" ({})",
                                      off.error().message));
        return {};
    }
    // Captures `state` by reference, and the background prune gets this log too, so `state` must
    // outlive the dry run.
    const prune::PruneLog log = [&state](std::string_view level, std::string_view line) {
        state.log(level, line);
    };

    if (mode == server_launch::PruneMode::delete_chunks) {
        state.log("INFO",
                  "Chunk prune: deleting barely visited chunks before the game starts "
                  "(server.toml [prune_chunks])");
        prune::PruneOptions options;
        options.clock = &state.clock();
        const auto result = prune::prune_chunks(world, config, true, processors(), options);
        // Written before the result is tested, so a failed prune is reported as well.
        prune::write_prune_report(log, state.folder(), result, state.clock());
        if (!result) {
            // Recovers at once, so the game doesn't start on a half-finished prune. If this fails
            // too, the error goes to the caller; if it works, the failed prune is only a warning.
            VELMORA_TRY(prune::recover_pending_prunes(world));
            state.log("WARN", fmt::format("Chunk prune failed, the server starts without the "
                                          "rest of it: {}",
                                          result.error()));
        }
        return {};
    }

    state.log("INFO",
              "Chunk prune: dry run in the background, nothing is deleted (server.toml "
              "[prune_chunks])");
    // Ends the earlier dry run before a new one is made. It also leaves the pointer null if the
    // constructor throws, so wait_for_dry_run then returns at once.
    dry_run_.reset();
    try {
        dry_run_ = std::make_unique<prune::BackgroundPrune>(world, config, state.folder(), log,
                                                            processors(), state.clock());
    } catch (const std::system_error& failure) {
        // The game starts anyway; the dry run is only advice.
        state.log("WARN", fmt::format("Chunk prune dry run skipped: its thread could not be "
                                      "started ({})",
                                      failure.code().message()));
    }
    return {};
}

void StartupPrune::wait_for_dry_run() {
    if (dry_run_) dry_run_->wait();
}

}  // namespace velmora::server::supervisor
