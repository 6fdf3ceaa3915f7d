// Putting a held player back in the game: the "Proxy resume" thread and its start.
#include <fmt/format.h>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/game_login.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"
#include "velmora/server/proxy/reason_component.hpp"

namespace velmora::server::proxy {

namespace {

// How long the client may take to finish a move between configuration and play.
constexpr auto settle_time = std::chrono::seconds(10);
// Also decides whether one more try still fits before the hold runs out.
constexpr auto retry_interval = std::chrono::milliseconds(500);

}  // namespace

// Starts at most one resume thread for a hold. It does nothing unless the game accepts, the player
// is held and no connection attempt is under way. The epoch and generation read here tell the
// thread later whether it still serves the same game run and the same hold.
void ProxySession::spawn_resume() {
    std::uint64_t epoch = 0;
    {
        auto game_lock = proxy_.lock_game_state();
        const auto& game = proxy_.game_state_locked();
        if (game.mode != ProxyMode::Accepting) return;
        epoch = game.epoch;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard state_lock(state_mutex);
        if (!state.held || state.connecting || state.closed) return;
        // Set under the same lock as the test above, so two callers cannot both get past it.
        state.connecting = true;
        generation = state.generation;
    }
    // The thread is detached, so it owns a reference to the session, and one to the proxy that the
    // session uses.
    auto started = platform::start_detached_thread(
        "Proxy resume", platform::small_thread_stack,
        [self = shared_from_this(), keep = proxy_.weak_from_this().lock(), epoch, generation] {
            self->resume(epoch, generation);
        });
    if (!started) {
        std::lock_guard state_lock(state_mutex);
        // With no thread to clear it, the flag would block each later attempt.
        state.connecting = false;
    }
}

void ProxySession::resume(std::uint64_t epoch, std::uint64_t generation) {
    auto& clock = proxy_.clock();
    const auto settle_deadline = clock.now() + settle_time;
    // Reads the state, so state_mutex must be held around each call.
    const auto same_hold = [&] {
        return state.held && !state.closed && state.generation == generation;
    };
    const auto give_up = [&](std::string_view why) {
        proxy_.log("WARN", fmt::format("{} can't be put back in the game: {}", profile_.name, why));
        kick_if_held(play_disconnect_component(
                         "velmora.proxy.unavailable",
                         "The server is not available right now. Try again in a moment."),
                     epoch, generation);
    };
    // Takes state_mutex itself, so the waiting loop unlocks before calling it.
    const auto stop = [&] {
        std::lock_guard state_lock(state_mutex);
        state.connecting = false;
    };

    // The client must be settled in configuration before a new game can take it.
    {
        std::unique_lock state_lock(state_mutex);
        while (state.start_configuration_sent || state.finish_configuration_sent) {
            if (!same_hold()) {
                state_lock.unlock();
                return stop();
            }
            if (clock.now() >= settle_deadline) {
                state_lock.unlock();
                give_up("the client did not enter configuration");
                return stop();
            }
            // Read while state_mutex is still held. A transition raised between the unlock and the
            // wait then differs from this value, and the wait does not miss it.
            const auto seen = transition_signal.load();
            state_lock.unlock();
            wait_transition_until(seen, settle_deadline);
            state_lock.lock();
        }
        if (!same_hold()) {
            state_lock.unlock();
            return stop();
        }
    }

    const GameLoginRequest request{profile_.name,
                                   profile_.id,
                                   profile_.properties,
                                   intent_,
                                   client_ip_,
                                   proxy_.game_addr(),
                                   proxy_.forwarding_secret(),
                                   proxy_.timeouts().game_connect,
                                   proxy_.timeouts().game_login_read};
    platform::Clock::time_point hold_deadline{};
    {
        std::lock_guard state_lock(state_mutex);
        // Counted from the start of the hold, not of this thread, so repeated resumes share one
        // limit. With a limit of 60 seconds, a thread that starts 50 seconds in has 10 left.
        hold_deadline = state.hold_began.value_or(clock.now()) + proxy_.hold_limit();
    }

    for (;;) {
        {
            auto game_lock = proxy_.lock_game_state();
            const auto& game = proxy_.game_state_locked();
            // The game went away again: the next run's resume takes over.
            if (game.mode != ProxyMode::Accepting || game.epoch != epoch) return stop();
        }
        bool still_held = false;
        {
            std::lock_guard state_lock(state_mutex);
            still_held = same_hold();
        }
        if (!still_held) return stop();
        // No lock is held during the login, which can take long. The hold may end meanwhile, so
        // attach_game gets the epoch and generation as well.
        auto game = login_to_game(request);
        if (game) {
            if (attach_game(std::move(*game), epoch, generation, true))
                proxy_.log("INFO", fmt::format("{} is back in the game", profile_.name));
            return stop();
        }
        // A refusal is the game's own decision: the player gets its reason and there is no retry.
        if (game.error().kind == GameLoginError::Kind::Refused) {
            kick_if_held(reason_component(game.error().reason_json), epoch, generation);
            return stop();
        }
        // With a 60 second limit, a failure at 59.4 seconds still allows a try at 59.9, while one
        // at 59.5 gives up.
        if (clock.now() + retry_interval < hold_deadline) {
            clock.sleep_for(retry_interval);
            continue;
        }
        give_up(game.error().text);
        return stop();
    }
}

}  // namespace velmora::server::proxy
