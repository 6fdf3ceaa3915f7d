// One game run, watched from launch to exit.
#include "velmora/server/supervisor/game_session.hpp"
#include "velmora/platform/detached_thread.hpp"

#include <fmt/format.h>
#include <system_error>

namespace velmora::server::supervisor {
namespace {

using Clock = platform::Clock;

// Watches one game process until it exits and reports how it ended. Session::run hands the output
// pipes to detached reader threads, then loops: pass handles the pending release switch, console
// lines, signals and the stop and restart requests, try_wait looks for the exit, and a short wait
// ends early on a console line. Other threads reach the loop through flags in the shared
// ServerState. The stop and restart flags that the passes set decide how finish turns the exit
// code into a GameExitKind. The exchange here lets a stop be announced once however many paths
// begin it.
void announce_stop(ServerState& state) {
    if (!state.stop_announced.exchange(true))
        state.notify_management("notification/server/stopping");
}

void start_reader(const std::shared_ptr<ServerState>& state, platform::PipeReader pipe,
                  std::uint32_t pid, GameStream stream, const SessionOptions& options) {
    if (!pipe.is_open()) return;
    EngineLogHooks hooks;
    if (options.echo) hooks.echo = options.echo;
    // The read callback shares ownership of the pipe, and the thread's lambda holds its own
    // `state` pointer. The thread is never joined, so it must not depend on anything owned by the
    // session.
    auto source = std::make_shared<platform::PipeReader>(std::move(pipe));
    ReadSome read = [source](std::span<std::byte> buffer) { return source->read_some(buffer); };
    // Without a reader the game's output goes unread; the pipe closes with `source`.
    (void)platform::start_detached_thread(
        "engine-log", platform::standard_thread_stack,
        [state, read = std::move(read), pid, stream, hooks = std::move(hooks)]() mutable {
            engine_log_thread(std::move(state), std::move(read), pid, stream, std::move(hooks));
        });
}

// The exit code as the loop counts it; a signal shows as the shell shows it, 128 + signal.
std::uint32_t exit_code_of(const platform::ExitStatus& status) {
    if (status.code) return static_cast<std::uint32_t>(*status.code);
    return 128u + static_cast<std::uint32_t>(status.signal);
}

// Keeps references to the child, the console receiver and the options, so it must not outlive the
// call that made it. Its own fields are used by the session loop alone and need no lock.
class Session {
  public:
    // A caller that passes `signals_seen` sets the baseline itself, so a signal that came after it
    // read the count still counts as new here. Without it, only signals after construction do.
    Session(const std::shared_ptr<ServerState>& state, platform::Child& game,
            ConsoleChannel::Receiver& console, const SessionOptions& options,
            std::optional<ReleaseSwitch>* active_switch, std::optional<std::uint32_t> signals_seen)
        : state_(*state),
          active_switch_(active_switch),
          game_(game),
          console_(console),
          options_(options),
          clock_(state->clock()),
          signals_seen_(signals_seen ? *signals_seen : signal_count()) {}

    GameExit run(const std::shared_ptr<ServerState>& handle) {
        const std::uint32_t pid = game_.pid();
        state_.proxy().game_started(pid);
        start_reader(handle, std::move(game_.stdout_pipe), pid, GameStream::standard_output,
                     options_);
        start_reader(handle, std::move(game_.stderr_pipe), pid, GameStream::standard_error,
                     options_);
        for (;;) {
            // The requests are handled before the exit check, so a stop or restart taken in this
            // pass already counts when finish classifies an exit found right after it.
            const std::uint32_t signals = pass();
            auto ended = game_.try_wait();
            if (!ended) return finish_lost(ended.error());
            if (*ended) return finish(exit_code_of(**ended));
            // A console line ends the wait early: a typed "stop" reaches the game at once.
            console_.wait_for_line(clock_, clock_.now() + session_poll_period);
            // Stores the count that pass read instead of reading it again. If pass read 1 and a
            // signal raises the count to 2 during the wait, the next pass sees 2 > 1; a fresh read
            // here would swallow that signal.
            signals_seen_ = signals;
        }
    }

  private:
    std::uint32_t signal_count() const {
        return options_.stop_signals != nullptr ? options_.stop_signals->load() : 0;
    }

    void to_game(std::string_view line) {
        if (!game_.stdin_pipe.is_open()) return;
        std::string text(line);
        text.push_back('\n');
        // A failed write closes the pipe, so later lines are dropped at the check above. The loop
        // learns that the game has ended from try_wait, not from here.
        if (!game_.stdin_pipe.write_all(text)) game_.stdin_pipe.close();
    }

    // The whole process group: what the game started goes with it.
    void kill() { (void)game_.kill_group(); }

    // Sets no phase and announces nothing, because a restart, a kill and an ordinary stop differ
    // in that. Calling it again gives the game a fresh stop_limit.
    void begin_stop_clock() {
        stopping_ = true;
        stop_begun_ = clock_.now();
    }

    void begin_stop() {
        begin_stop_clock();
        state_.set_phase(Phase::stopping);
        announce_stop(state_);
    }

    // One pass; returns the console event count it read.
    std::uint32_t pass() {
        // `up_seen_` makes this a single report per session, though the game stays up for many
        // passes.
        if (!up_seen_ && state_.game_is_up()) {
            up_seen_ = true;
            state_.proxy().game_up();
        }
        watch_switch();

        while (auto line = console_.try_receive()) {
            if (console_word(*line) == "stop") {
                state_.shutdown_requested.store(true);
                expect_stop();
                // A typed "stop" overrides a restart under way: finish then reports `stopped`. The
                // clock of a stop already begun is left running, so repeated stops don't extend
                // the limit.
                restart_begun_ = false;
                if (!stopping_) begin_stop();
            }
            // Forwarded as typed, "stop" too: that is what ends the game.
            to_game(*line);
        }

        const std::uint32_t signals = signal_count();
        const bool signalled = signals > signals_seen_;
        bool stop = false;
        if (signalled) {
            stop = true;
            state_.shutdown_requested.store(true);
        } else {
            stop = state_.stop_requested.exchange(false);
        }
        // The request is consumed even while stopping, so a restart asked for during a stop is
        // dropped.
        const bool restart = state_.restart_requested.exchange(false);

        // Handled before the stop below. If a restart and a plain stop request arrive in one pass,
        // "stop" is sent once from here, and the block below only clears `restart_begun_`, so the
        // run ends as stopped.
        if (restart && !stopping_) {
            state_.log("INFO", "Restarting the server");
            // The proxy is told to hold before the game gets its "stop", so it knows of the
            // restart before the game begins to leave.
            state_.proxy().hold_for_restart(std::nullopt);
            begin_stop_clock();
            state_.set_phase(Phase::restarting);
            announce_stop(state_);
            restart_begun_ = true;
            to_game("stop");
        }

        if (stop) {
            expect_stop();
            // A signal during a stop already under way means "now": the process group is killed. A
            // plain stop request at that point sends nothing more.
            if (stopping_ && signalled) {
                state_.log("WARN", "Stopping the game at once, without saving");
                kill();
            } else if (!stopping_) {
                state_.log("INFO", "Stopping the server");
                begin_stop();
                to_game("stop");
            }
            restart_begun_ = false;
        }

        if (stopping_ && clock_.now() - stop_begun_ > stop_limit) {
            state_.log("WARN", fmt::format("The game did not stop within {} s: killing it",
                                           stop_limit.count()));
            kill();
            // Starting the clock again spaces out the kills: if the game still hasn't been seen to
            // exit, the next attempt comes after another stop_limit, not on the next pass.
            begin_stop_clock();
        }
        return signals;
    }

    void watch_switch() {
        if (active_switch_ == nullptr || !*active_switch_) return;
        const auto& pending = **active_switch_;
        if (state_.game_is_up()) {
            confirm_switch(state_, pending);
            // Emptying the caller's optional keeps the switch from being confirmed twice and turns
            // off the deadline check for the rest of the session.
            active_switch_->reset();
        } else if (clock_.now() > pending.deadline && !stopping_) {
            state_.log("WARN",
                       fmt::format("The game on {} isn't up in time: stopping it", pending.to));
            // Marks the session as stopping, so later passes don't enter this branch again and a
            // restart request no longer starts.
            begin_stop_clock();
            not_up_in_time_ = true;
            kill();
        }
    }

    void expect_stop() { state_.proxy().expect_stop(); }

    // Used when try_wait itself fails. No exit code is known, so the 0 here is a filler and does
    // not mean the game ended well.
    GameExit finish_lost(std::error_code error) {
        state_.log("ERROR", fmt::format("Lost track of the game: {}", error.message()));
        game_.stdin_pipe.close();
        return {GameExitKind::stopped, 0};
    }

    // The order of the tests matters. A missed deadline comes first, since its kill also sets
    // `stopping_`, and a begun restart counts whatever the code. After that, code 1 with no stop
    // begun is a crash, while the same code during a stop is `stopped`.
    GameExit finish(std::uint32_t code) {
        game_.stdin_pipe.close();
        if (not_up_in_time_) return {GameExitKind::not_up_in_time, code};
        if (restart_begun_) return {GameExitKind::restart, code};
        // A game that answers a stop with 75 has not asked for anything: the stop goes on.
        if (code == restart_exit_code && !state_.shutdown_requested.load() && !stopping_) {
            state_.log("INFO", "Restarting the server");
            state_.set_phase(Phase::restarting);
            return {GameExitKind::restart, code};
        }
        if (!stopping_ && code != 0) return {GameExitKind::crashed, code};
        return {GameExitKind::stopped, code};
    }

    ServerState& state_;
    std::optional<ReleaseSwitch>* active_switch_;
    platform::Child& game_;
    ConsoleChannel::Receiver& console_;
    const SessionOptions& options_;
    Clock& clock_;
    std::uint32_t signals_seen_;
    bool up_seen_ = false;
    bool restart_begun_ = false;
    bool not_up_in_time_ = false;
    // When the current stop began; meaningful only while `stopping_`.
    bool stopping_ = false;
    Clock::time_point stop_begun_{};
};

}  // namespace

// `active_switch` may be null. If it still holds a value on return, the game was never seen up, so
// the switch was not confirmed.
GameExit run_game_session(const std::shared_ptr<ServerState>& state, platform::Child& game,
                          ConsoleChannel::Receiver& console, const SessionOptions& options,
                          std::optional<ReleaseSwitch>* active_switch,
                          std::optional<std::uint32_t> signals_seen) {
    Session session(state, game, console, options, active_switch, signals_seen);
    return session.run(state);
}

}  // namespace velmora::server::supervisor
