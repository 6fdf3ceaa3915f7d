// The restore request taken at a game start and put in place while no game runs.
#include "velmora/server/supervisor/pending_restore.hpp"

#include <fmt/format.h>

#include "velmora/server/backups/restore.hpp"

namespace velmora::server::supervisor {

// Carries out a requested restore of a whole world or of one dimension, and logs how it went.
// Without a request it does nothing. It returns success even when the restore fails, so the error
// reaches the log and not the caller. It replaces world files, so it has to run while no game has
// them open.
std::expected<void, core::Error> apply_pending_restore(ServerState& state,
                                                       const server_launch::Settings& settings) {
    auto request = state.take_restore_request();
    if (!request) return {};
    backups::RestoreOptions options;
    options.now = state.clock().wall_now();
    std::string work = request->backup;
    std::expected<std::optional<std::filesystem::path>, core::Error> restored;
    if (request->dimension) {
        // `work` is only the wording for the log, as in "name (dimension)"; the restore itself
        // uses the request's own fields.
        work = fmt::format("{} ({})", request->backup, *request->dimension);
        restored = backups::restore_dimension(state.folder(), settings, request->backup,
                                              *request->dimension, options);
    } else {
        restored = backups::restore_world(state.folder(), settings, request->backup, options);
    }
    if (!restored) {
        state.log("ERROR", fmt::format("Could not restore {}: {}", work, restored.error().message));
    } else if (*restored) {
        state.log("INFO", fmt::format("Restored {}; the world it replaced is in {}", work,
                                      (*restored)->string()));
    } else {
        state.log("INFO", fmt::format("Restored {}", work));
    }
    return {};
}

}  // namespace velmora::server::supervisor
