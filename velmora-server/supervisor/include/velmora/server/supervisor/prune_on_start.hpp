// The chunk prune before each game start: an interrupted prune is finished or rolled back,
// and when server.toml asks for it the little-visited chunks are pruned once (the mode is set
// back to "off" first), inline for "delete", beside the starting game for "dry-run".
#pragma once

#include <expected>
#include <memory>

#include "velmora/core/error.hpp"
#include "velmora/server/prune/prune_runs.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::supervisor {

// Holds the dry run that goes on beside the game; dropping it stops that run.
class StartupPrune {
  public:
    // Fails only when an interrupted prune can't be recovered: the game must not start then.
    [[nodiscard]] std::expected<void, core::Error> operator()(
        ServerState& state, const server_launch::Settings& settings);

    // Waits until a dry run started here has written its report.
    void wait_for_dry_run();

  private:
    std::unique_ptr<prune::BackgroundPrune> dry_run_;
};

}  // namespace velmora::server::supervisor
