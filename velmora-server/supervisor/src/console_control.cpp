// The console control handler and the process-wide stop counter it feeds.
#include "velmora/server/supervisor/console_control.hpp"

#include <cstdlib>

#include "velmora/platform/console_signals.hpp"
#include "velmora/platform/process.hpp"

namespace velmora::server::supervisor {

std::atomic<std::uint32_t> STOP_SIGNALS{0};
std::atomic<bool> SHUTDOWN_DONE{false};
std::atomic<std::uint32_t> GAME_PROCESS_GROUP{0};

// Zero means the handler returns without waiting, which is also the answer for an interrupt and
// for an unknown event.
std::chrono::milliseconds console_grace_period(std::uint32_t event) {
    using std::chrono::seconds;
    switch (event) {
        case platform::console_close:
            return seconds(4);
        case platform::console_logoff:
        case platform::console_shutdown:
            return seconds(15);
        default:
            return std::chrono::milliseconds(0);
    }
}

// Every event adds to the count, but only an interrupt can force the exit: a close event that
// brings the count to the limit still gets its grace period.
ConsoleOutcome handle_console_event(ConsoleCounters counters, std::uint32_t event,
                                    platform::Clock* clock) {
    // fetch_add gives the value before the addition, so the 1 makes `count` include this event.
    const std::uint32_t count = counters.stop_signals.fetch_add(1) + 1;
    const bool interrupt =
        event == platform::console_ctrl_c || event == platform::console_ctrl_break;
    if (interrupt && count >= forced_exit_event_count) return ConsoleOutcome::force_exit;
    const auto grace = console_grace_period(event);
    if (grace.count() == 0 || clock == nullptr) return ConsoleOutcome::handled;
    // Windows may end the process as soon as the handler returns from a close, logoff or shutdown
    // event. Staying here gives the other threads time to finish, until shutdown_done is set or
    // the grace period runs out.
    const auto deadline = clock->now() + grace;
    for (;;) {
        if (counters.shutdown_done.load()) return ConsoleOutcome::handled;
        if (clock->now() >= deadline) return ConsoleOutcome::handled;
        clock->sleep_for(std::chrono::milliseconds(50));
    }
}

bool console_ctrl_handler(std::uint32_t event) {
    // Outside Windows this runs in a signal handler: only interrupts arrive there, so no
    // grace period (no clock, no sleep) is ever reached, and _Exit is safe to call.
    platform::Clock* clock =
        console_grace_period(event).count() > 0 ? &platform::Clock::system() : nullptr;
    if (handle_console_event({STOP_SIGNALS, SHUTDOWN_DONE}, event, clock) ==
        ConsoleOutcome::force_exit) {
        // The game's group goes first: _Exit runs no destructors and no exit handlers, so no later
        // code of this process could end the game.
        platform::kill_process_group(GAME_PROCESS_GROUP.load());
        std::_Exit(forced_exit_code);
    }
    return true;
}

// On failure the system's error text is returned with a prefix naming the handler, and the caller
// decides whether to go on.
std::expected<void, core::Error> install_console_ctrl_handler() {
    if (auto installed = platform::install_console_event_handler(console_ctrl_handler); !installed)
        return std::unexpected(core::Error("the console control handler: " +
                                           core::system_error_text(installed.error())));
    return {};
}

}  // namespace velmora::server::supervisor
