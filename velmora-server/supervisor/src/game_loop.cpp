// The game loop of `run` and its crash policy.
#include "velmora/server/supervisor/game_loop.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <optional>

#include "velmora/core/try.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/supervisor/game_record.hpp"
#include "velmora/server/supervisor/release_switch.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/engine_launch.hpp"
#include "velmora/server_launch/settings_properties.hpp"
#include "velmora/server_launch/settings_sync.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;
using Clock = platform::Clock;
using server_launch::Settings;

// Without a counter this is 0 at each call, so comparing it with an earlier count finds no stop.
std::uint32_t stop_signal_count(const SessionOptions& options) {
    return options.stop_signals != nullptr ? options.stop_signals->load() : 0;
}

// `written` is what went into server.properties before the game started, the base for telling what
// the game changed. A failure is just logged, and one sync can report both copied and refused
// keys.
void copy_back(ServerState& state, const server_launch::PropertyPairs& written) {
    auto synced = server_launch::sync_server_toml_from_properties(state.folder(), written);
    if (!synced) {
        state.log("WARN", fmt::format("Could not update server.toml: {}", synced.error().message));
        return;
    }
    if (!synced->copied.empty()) {
        state.log("INFO", fmt::format("Copied into server.toml what the game changed: {}",
                                      fmt::join(synced->copied, ", ")));
    }
    if (!synced->refused.empty()) {
        state.log("WARN", fmt::format("Could not update server.toml: {}", synced->refused_text()));
    }
}

// The game finds a taken port only when it binds, and then crash-loops for minutes: say so,
// with the key to change, before the first start.
std::optional<core::Error> game_port_taken(const Settings& settings) {
    const bool behind_proxy = settings.proxy.enabled && settings.proxy.game_port != 0;
    const std::uint16_t port = behind_proxy ? settings.proxy.game_port : settings.server.port;
    std::string_view host = behind_proxy ? "127.0.0.1" : "0.0.0.0";
    if (!behind_proxy && !settings.server.bind.empty()) host = settings.server.bind;
    const auto address = platform::SocketAddress::from_literal(host, port);
    // A host name is the game's to resolve.
    if (!address) return std::nullopt;
    // Only "address in use" counts as taken. Any other result of the probe lets the start go on,
    // and the game reports its own trouble.
    if (platform::probe_listen(*address) != std::errc::address_in_use) return std::nullopt;
    return core::Error(
        fmt::format("Port {} is in use right now: stop what uses it, or change {} in server.toml",
                    port, behind_proxy ? "proxy.game_port" : "server.port"));
}

// Words the reason given to the roll-back when a switched release did not get confirmed. The last
// return covers a value outside the enumeration.
std::string switch_failure_reason(const GameExit& exit) {
    switch (exit.kind) {
        case GameExitKind::stopped:
            return "the game stopped before it was up";
        case GameExitKind::restart:
            return "the game was restarted before it was up";
        case GameExitKind::crashed:
            return fmt::format("the game stopped ({})", exit_status_text(exit.code));
        case GameExitKind::not_up_in_time:
            return "the game wasn't up in time";
    }
    return "the game stopped before it was up";
}

// Runs one game after another. The crash times, the signal count, the port check and the
// unconfirmed switch live here because they must outlast a single cycle. The state must not be
// null, and the console and the neighbours are held by reference, so they must outlive the loop.
class GameLoop {
  public:
    GameLoop(const std::shared_ptr<ServerState>& state, ConsoleChannel::Receiver& console,
             GameLoopStart start, const GameLoopNeighbours& neighbours)
        : handle_(state),
          state_(*state),
          console_(console),
          start_(std::move(start)),
          neighbours_(neighbours),
          clock_(state->clock()) {}

    // An error from a cycle leaves at once through the macro; an ordinary end gives an empty
    // success.
    std::expected<void, core::Error> run() {
        for (;;) {
            VELMORA_TRY_ASSIGN(const auto next, cycle());
            if (next == Next::end) return {};
        }
    }

  private:
    enum class Next { again, end };

    // One game from its settings to its end. Settings are read anew each time, so an edited
    // server.toml counts from the next game on. The returned Next says whether another cycle
    // follows; an error ends the loop.
    std::expected<Next, core::Error> cycle() {
        const fs::path& folder = state_.folder();
        VELMORA_TRY_ASSIGN(auto settings, Settings::load(folder));
        // A [proxy] changed while the server runs takes effect at its next start.
        settings.proxy.enabled = start_.proxy_port.has_value();
        if (start_.proxy_port) settings.proxy.game_port = *start_.proxy_port;

        if (neighbours_.apply_pending_restore)
            VELMORA_TRY(neighbours_.apply_pending_restore(state_, settings));
        // The assignment happens only when a switch was made. It then stays in active_switch_
        // until the session confirms it or a failure below takes it out for a roll-back.
        if (auto made = apply_pending_switch(state_, settings)) active_switch_ = std::move(made);

        // Must follow the switch, which may have changed which program and files are to be
        // started.
        refresh_paths(settings);

        auto written = server_launch::write_server_properties(settings, folder, clock_);
        if (!written) {
            return std::unexpected(
                core::Error(fmt::format("server.properties: {}", written.error().message)));
        }
        if (neighbours_.prune_on_start) VELMORA_TRY(neighbours_.prune_on_start(state_, settings));

        // A Ctrl-C or SIGTERM since the last game ended (or during the start-up checks) is a
        // stop: no game starts.
        const std::uint32_t signals = stop_signal_count(neighbours_.session);
        if (signals != signals_seen_) {
            state_.log("INFO", "Stopped before the game started");
            proxy_stopped();
            return Next::end;
        }
        // Tested before the first game only. Later cycles skip the probe, so a restart is not
        // refused because of a port that passed at the start.
        if (!port_checked_) {
            if (auto taken = game_port_taken(settings)) {
                proxy_stopped();
                return std::unexpected(std::move(*taken));
            }
            port_checked_ = true;
        }
        // This start is the restart asked for (a switch raises the flag too): a flag raised
        // while no game ran must not end the game it starts.
        state_.restart_requested.store(false);
        state_.log("INFO", fmt::format("Starting {} with the game files in {}",
                                       start_.program.string(), start_.resources.string()));
        state_.set_phase(Phase::starting);
        auto game = server_launch::launch_engine(
            server_launch::engine_launch_from(settings, start_.program, start_.resources, folder));
        if (!game) {
            // Without a switch, a launch failure ends the loop with its error. With one, the new
            // release gets the blame: it is rolled back and the next cycle starts what that left.
            // The exchange empties active_switch_ first, so the next cycle doesn't take the failed
            // switch for a live one.
            if (!active_switch_) return std::unexpected(game.error());
            const auto failed = std::exchange(active_switch_, std::nullopt);
            roll_back_failed_switch(state_, settings, *failed, game.error().message);
            return state_.shutdown_requested.load() ? Next::end : Next::again;
        }

        // The pid must be in the status before the game's output is acted on: the log reader
        // ignores a "Done (" or stop line whose pid is not the status's engine_pid.
        state_.update_status([&](StatusRecord& status) {
            status.engine_pid = game->process.pid();
            status.engine_started = clock_.now();
        });
        const std::uint32_t pid = game->process.pid();
        // Holds the pid just for the length of the session. It goes back to 0 afterwards, since
        // the system may give an ended game's pid to another process.
        if (neighbours_.session.game_group != nullptr) neighbours_.session.game_group->store(pid);
        if (auto recorded = record_running_game(folder, pid); !recorded)
            state_.log("WARN", recorded.error());
        // The time limit counts from the launch, not from the switch, so writing settings and
        // pruning don't use it up.
        if (active_switch_) active_switch_->deadline = clock_.now() + active_switch_->limit;
        // The session gets the address of active_switch_ so that it can clear it. If it still
        // holds a value afterwards, the new release was not confirmed.
        const GameExit exit = run_game_session(handle_, game->process, console_,
                                               neighbours_.session, &active_switch_, signals);
        // Signals that came during the session count as dealt with. If the count went from 0 to 1
        // while the game ran, signals_seen_ becomes 1 and the next cycle doesn't take that signal
        // for a new stop.
        signals_seen_ = stop_signal_count(neighbours_.session);
        forget_running_game(folder);
        if (neighbours_.session.game_group != nullptr) neighbours_.session.game_group->store(0);
        // True sends the players away, so it is kept for a plain stop. A crash, a restart or a
        // coming roll-back passes false because another game may follow; a requested shutdown
        // makes a stop final even with a switch open.
        state_.proxy().game_ended(exit.kind == GameExitKind::stopped &&
                                  (!active_switch_ || state_.shutdown_requested.load()));
        state_.update_status([](StatusRecord& status) {
            status.engine_pid.reset();
            status.engine_started.reset();
        });
        // Must happen before the next cycle, which loads server.toml and writes server.properties
        // from it: changes the game made would otherwise be overwritten.
        copy_back(state_, *written);

        // Comes before the crash policy: a game that fails on an unconfirmed release is rolled
        // back whatever its exit kind, without the crash count, the delay or the restart_on_crash
        // setting having a say.
        if (auto unconfirmed = std::exchange(active_switch_, std::nullopt)) {
            roll_back_failed_switch(state_, settings, *unconfirmed, switch_failure_reason(exit));
            if (exit.kind == GameExitKind::stopped && state_.shutdown_requested.load())
                return Next::end;
            return Next::again;
        }

        switch (exit.kind) {
            case GameExitKind::stopped:
                // A stop without a shutdown request keeps the server up with no game, waiting for
                // a "start" or a restart request.
                if (state_.shutdown_requested.load()) return Next::end;
                state_.set_phase(Phase::stopped);
                if (wait_while_stopped(state_, console_, [this]() -> std::uint64_t {
                        return stop_signal_count(neighbours_.session);
                    }))
                    return Next::again;
                return Next::end;
            case GameExitKind::restart:
            case GameExitKind::not_up_in_time:
                return Next::again;
            case GameExitKind::crashed:
                return after_crash(settings, exit.code);
        }
        return Next::again;
    }

    // The game program and its files found again; the previous ones when that fails.
    void refresh_paths(const Settings& settings) {
        // Both look-ups must succeed before either path is replaced, so the program and its
        // resources stay a matching pair.
        std::optional<fs::path> release_root;
        if (state_.release()) release_root = state_.release()->root;
        auto program = server_launch::find_game_program(settings, state_.folder(), release_root);
        if (!program) return;
        auto resources = server_launch::find_resources(settings, state_.folder(), *program);
        if (!resources) return;
        start_.program = std::move(*program);
        start_.resources = std::move(*resources);
    }

    // The server ends with no game running: the proxy sends its players away.
    void proxy_stopped() { state_.proxy().game_ended(true); }

    // Decides between a delayed restart and giving up. The crash is entered in the status first,
    // so it is counted there even when the server then ends.
    std::expected<Next, core::Error> after_crash(const Settings& settings, std::uint32_t code) {
        const std::string status_text = exit_status_text(code);
        state_.update_status([&](StatusRecord& status) {
            ++status.crashes;
            status.last_crash = status_text;
        });
        if (!settings.engine.restart_on_crash) {
            proxy_stopped();
            return std::unexpected(core::Error(
                fmt::format("the game stopped unexpectedly ({}); engine.restart_on_crash is off",
                            status_text)));
        }
        const auto now = clock_.now();
        // Old crashes go before the count, and this one is added after it, so `earlier` is the
        // number of other recent crashes.
        forget_old_crashes(crash_times_, now);
        const std::size_t earlier = crash_times_.size();
        crash_times_.push_back(now);
        // With four earlier crashes in the window this is the fifth, and the loop ends with an
        // error.
        if (earlier >= 4) {
            proxy_stopped();
            return std::unexpected(core::Error(fmt::format(
                "the game stopped unexpectedly {} times in {} minutes: not restarting it. See "
                "logs/latest.log and crash-reports/",
                5, 10)));
        }
        // Doubles with each recent crash: `earlier` is 0 to 3 here, giving 5, 10, 20 and 40
        // seconds. The limit above also keeps the shift small.
        const std::chrono::seconds delay(5 << earlier);
        state_.log("WARN", fmt::format("The game stopped unexpectedly ({}); restarting in {} s",
                                       status_text, delay.count()));
        state_.set_phase(Phase::restarting);
        // The wait runs in short steps because a signal or a stop request doesn't wake the console
        // wait; each is seen at the next turn.
        const auto deadline = clock_.now() + delay;
        while (clock_.now() < deadline) {
            if (stop_signal_count(neighbours_.session) != signals_seen_ ||
                state_.stop_requested.load() || console_stop()) {
                proxy_stopped();
                return Next::end;
            }
            // A typed line ends the wait at once, so a "stop" is not held to the delay's end.
            console_.wait_for_line(clock_, std::min(deadline, clock_.now() + crash_delay_poll));
        }
        return Next::again;
    }

    // Reads the lines typed while no game runs: a "stop" ends the server; the others have no
    // game to go to.
    bool console_stop() {
        // Empties the queue up to the first "stop". Anything else, "start" included, gets the hint
        // and is dropped, so it doesn't reach the next game.
        while (auto line = console_.try_receive()) {
            if (console_word(*line) == "stop") {
                state_.shutdown_requested.store(true);
                return true;
            }
            state_.log("INFO", "The game is not running: only \"stop\" is taken until it restarts");
        }
        return false;
    }

    // Shares ownership of the state, which keeps the references state_ and clock_ valid as long as
    // the loop exists. The session is given this handle too.
    std::shared_ptr<ServerState> handle_;
    ServerState& state_;
    ConsoleChannel::Receiver& console_;
    GameLoopStart start_;
    const GameLoopNeighbours& neighbours_;
    Clock& clock_;
    // Oldest first, and at most five entries, since the fifth recent crash ends the loop.
    std::vector<Clock::time_point> crash_times_;
    // The console event count the last game session acted on.
    std::uint32_t signals_seen_ = 0;
    bool port_checked_ = false;
    // A switch made at this start and not yet confirmed by the game session.
    std::optional<ReleaseSwitch> active_switch_;
};

}  // namespace

// Blocks until the server is to end. Success means an asked-for stop; an error says why no further
// game is started.
std::expected<void, core::Error> game_loop(const std::shared_ptr<ServerState>& state,
                                           ConsoleChannel::Receiver& console, GameLoopStart start,
                                           const GameLoopNeighbours& neighbours) {
    GameLoop loop(state, console, std::move(start), neighbours);
    return loop.run();
}

// A crash exactly crash_window old is already forgotten. Times later than `now` are kept, as their
// age is negative.
void forget_old_crashes(std::vector<platform::Clock::time_point>& crash_times,
                        platform::Clock::time_point now) {
    std::erase_if(crash_times,
                  [&](platform::Clock::time_point t) { return now - t >= crash_window; });
}

}  // namespace velmora::server::supervisor
