// `run` as far as this build goes: it takes the folder's instance lock, builds the shared
// state, starts the control API, the console and the sampler, and waits in the stopped game's
// waiting room until `stop`. Launching the game and the game loop come with the engine launch.
#include "run_command.hpp"

#include <fmt/format.h>
#include <thread>

#include "velmora/platform/standard_input.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/api/control_api.hpp"
#include "velmora/server/console.hpp"
#include "velmora/server/console_control.hpp"
#include "velmora/server/instance_lock.hpp"
#include "velmora/server/sampler.hpp"
#include "velmora/server/state/server_state.hpp"

namespace velmora::server {

std::expected<int, core::Error> run_command(const std::filesystem::path& dir,
                                            std::span<const std::string>) {
    VELMORA_TRY(install_console_ctrl_handler());
    // Declared first, so destroyed last: a console close or logoff waits for this flag before
    // the system ends the process, and by then the lock is free.
    struct ShutdownDone {
        ~ShutdownDone() { SHUTDOWN_DONE.store(true); }
    } shutdown_done;
    auto lock = InstanceLock::try_acquire(dir);
    if (!lock) return std::unexpected(core::Error(lock.error()));
    auto state = ServerState::create_for_dir(dir);
    auto api = api::start_control_api(state);
    if (!api) return std::unexpected(api.error());

    auto [sender, receiver] = ConsoleChannel::create();
    // Both threads outlive `run`: the console blocks on standard input and the sampler never
    // ends; the process ends under them.
    std::thread(console_thread, ReadSome(platform::read_standard_input), std::move(sender))
        .detach();
    std::thread(sampler_thread, state).detach();

    state->log("INFO", fmt::format("Supervising {}", dir.string()));
    state->set_phase(Phase::stopped);
    state->log("INFO",
               "Launching the game is not in this build of velmora-server; the supervisor waits");
    state->log("INFO", stopped_hint);
    while (wait_while_stopped(*state, receiver, [] { return std::uint64_t{STOP_SIGNALS.load()}; })) {
        state->log(
            "WARN",
            "the game can't be started: launching it is not in this build of velmora-server");
    }
    state->log("INFO", "Stopped");
    return 0;
}

}  // namespace velmora::server
