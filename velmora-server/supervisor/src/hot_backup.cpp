// A backup made while the game may be running, with its saving paused through the engine's
// control endpoint.
#include "velmora/server/supervisor/hot_backup.hpp"

#include <fmt/format.h>
#include <optional>

#include "velmora/core/try.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/engine_control.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::supervisor {
namespace {

using namespace std::chrono_literals;

// Over the connection that turned saving off, else once more on a new one; false when the
// game never took it.
bool save_on_again(const std::filesystem::path& folder, platform::Clock& clock,
                   EngineControl* connection) {
    if (connection != nullptr && connection->request("console save-on")) return true;
    auto fresh = EngineControl::connect(folder, clock);
    return fresh && fresh->request("console save-on");
}

void save_on_or_warn(ServerState& state, EngineControl* connection) {
    if (!save_on_again(state.folder(), state.clock(), connection))
        state.log("WARN",
                  "The game didn't take \"save-on\" after the backup: its world saving "
                  "may still be off");
}

std::expected<void, ControlError> pause_saving(EngineControl& connection) {
    VELMORA_TRY(connection.request("console save-off"));
    if (auto raised = connection.set_read_timeout(save_all_timeout); !raised) return raised;
    VELMORA_TRY(connection.request("console save-all flush"));
    (void)connection.set_read_timeout(EngineControl::default_read_timeout);
    return {};
}

}  // namespace

std::expected<std::filesystem::path, core::Error> hot_backup(ServerState& state,
                                                             const std::string& file_name) {
    std::lock_guard backing_up(state.backup_mutex);
    VELMORA_TRY_ASSIGN(auto settings, server_launch::Settings::load(state.folder()));
    const std::string& world = settings.world.name;

    const StatusRecord status = state.status();
    const bool engine_runs = status.engine_pid.has_value();
    switch (status.phase) {
        case Phase::starting:
        case Phase::stopping:
            return std::unexpected(
                core::Error("the game is starting or stopping: try again in a moment"));
        case Phase::stopped:
        case Phase::restarting:
            // "restarting" also covers a game still saving on its way out: copy only once it
            // is gone, else ask it like a running one.
            if (!engine_runs) return backups::create_backup(state.folder(), world, file_name);
            break;
        case Phase::running:
            break;
    }

    auto connected = EngineControl::connect(state.folder(), state.clock());
    if (!connected) {
        return std::unexpected(
            core::Error(fmt::format("the game didn't answer: {}", connected.error().message)));
    }
    std::optional<EngineControl> connection(std::move(*connected));
    if (auto paused = pause_saving(*connection); !paused) {
        // This connection may be out of step: closed before saving is switched back on.
        connection.reset();
        save_on_or_warn(state, nullptr);
        return std::unexpected(
            core::Error(fmt::format("the game didn't save: {}", paused.error().message)));
    }
    auto written = backups::create_backup(state.folder(), world, file_name);
    save_on_or_warn(state, &*connection);
    return written;
}

}  // namespace velmora::server::supervisor
