// The player proxy's shared runtime record, the accept loop on the game port and one
// connection's way from the handshake to the status relay or the login.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packets/game_profile.hpp"
#include "velmora/protocol/rsa.hpp"
#include "velmora/server/proxy/client_workers.hpp"
#include "velmora/server/proxy/deadline_timer.hpp"
#include "velmora/server/proxy/game_handshake.hpp"
#include "velmora/server/proxy/game_state.hpp"
#include "velmora/server/proxy/login_deadline.hpp"
#include "velmora/server/proxy/player_login.hpp"
#include "velmora/server/proxy/session_admission.hpp"
#include "velmora/server/proxy_life.hpp"

namespace velmora::server::proxy {

inline constexpr std::size_t handshake_host_max = 32767;
// A burst of players joining at once (after a restart announcement, say) must not overflow
// the accept queue, or their connects wait out the system's SYN retries.
inline constexpr int game_port_backlog = 1024;

// Every wait of the proxy's front door; tests shorten them.
struct ProxyTimeouts {
    std::chrono::milliseconds login_deadline{30000};
    std::chrono::milliseconds client_read{30000};
    std::chrono::milliseconds client_send{2000};
    std::chrono::milliseconds game_login_read{25000};
    std::chrono::milliseconds status_connect{3000};
    std::chrono::milliseconds status_read{3000};
    std::chrono::milliseconds game_connect{3000};
    std::chrono::milliseconds session_request{15000};  // each request to the account service
    // After a failed accept (out of descriptors, say), so the loop does not spin.
    std::chrono::milliseconds accept_backoff{75};
};

// Front-door workers kept waiting for the next connection once theirs is served.
inline constexpr std::size_t waiting_client_workers = 16;

// Connections that have not finished their login yet cost a thread until their deadline, and
// a player admitted while the game cannot take them is held with a thread of their own for as
// long as the hold lasts; so both are capped, in total and per client address (an IPv6
// address counts by its /64, the block one host is given).
struct ProxyLimits {
    std::size_t pending_total = 512;
    std::size_t pending_per_address = 16;
    std::size_t held_total = 512;
    std::size_t held_per_address = 16;
};

using ProxyLogSink = std::function<void(std::string_view level, std::string_view message)>;

struct PlayerProxyConfig {
    std::string forwarding_secret{};
    std::optional<RsaLoginKey> key_pair{};
    std::chrono::seconds hold_limit{60};
    platform::SocketAddress game_addr{};  // 127.0.0.1 and the game's port
    std::int32_t compression_threshold = 256;
    bool enable_status = true;
    ProxyLogSink log_sink{};
    ProxyTimeouts timeouts{};
    ProxyLimits limits{};
    // The account service's discovery document; empty: VELMORA_API_DISCOVERY or the public one.
    std::string discovery_url{};
    platform::Clock* clock = nullptr;
};

class PlayerProxy : public std::enable_shared_from_this<PlayerProxy>, public server::ProxyLife {
  public:
    explicit PlayerProxy(PlayerProxyConfig config);

    [[nodiscard]] const std::string& forwarding_secret() const { return config_.forwarding_secret; }
    [[nodiscard]] const std::optional<RsaLoginKey>& key_pair() const { return config_.key_pair; }
    [[nodiscard]] const platform::SocketAddress& game_addr() const { return config_.game_addr; }
    [[nodiscard]] std::int32_t compression_threshold() const {
        return config_.compression_threshold;
    }
    [[nodiscard]] bool enable_status() const { return config_.enable_status; }
    [[nodiscard]] std::chrono::seconds hold_limit() const { return config_.hold_limit; }
    [[nodiscard]] const ProxyTimeouts& timeouts() const { return config_.timeouts; }
    [[nodiscard]] const std::string& discovery_url() const { return config_.discovery_url; }
    [[nodiscard]] platform::Clock& clock() const { return *config_.clock; }

    [[nodiscard]] GameState game_state() const;
    void set_game_state(GameState state);

    // The game state's lock, for callers that must hold it across a session's own lock.
    [[nodiscard]] std::unique_lock<std::mutex> lock_game_state() const {
        return std::unique_lock(game_state_mutex_);
    }
    // Only with lock_game_state() held.
    [[nodiscard]] const GameState& game_state_locked() const { return game_state_; }

    void add_session(std::shared_ptr<ProxySession> session);
    void remove_session(const ProxySession* session);
    // A copy of the session list, in list order; mass operations walk it while sessions
    // come and go.
    [[nodiscard]] std::vector<std::shared_ptr<ProxySession>> sessions_snapshot() const;

    // The game's life as the supervisor reports it.
    // A new game run with process `pid` is the one the proxy forwards to.
    void game_started(std::uint32_t pid) override;
    // The run is up: Waiting becomes Accepting in a new epoch and every held player gets a
    // resume; Accepting and Stopping are left alone.
    void game_up() override;
    // The coming end of the game is a real stop.
    void expect_stop() override;
    // Holds every player attached in the current epoch and goes back to Waiting; with `pid`,
    // only while that process is the current game.
    void hold_for_restart(std::optional<std::uint32_t> pid) override;
    // The game process has ended: hold the players for the next run, or on `stop` send them
    // all away with the stop notice.
    void game_ended(bool stop) override;

    // One housekeeping pass at `now`: keep-alives to held clients, hold time-outs, resume
    // starts.
    void keep_alive_pass(platform::Clock::time_point now);
    // Body of "Proxy keep-alive": a pass every second, for the life of the process.
    [[noreturn]] void keep_alive_loop();

    void log(std::string_view level, std::string_view message);

    // Body of "Proxy listener": takes connections from `accept` until it reports the
    // listener closed (EBADF/EINVAL), starting one "Proxy client" per connection.
    void accept_loop(
        const std::function<std::expected<platform::Socket, std::error_code>()>& accept);
    // Body of one "Proxy client": the accepted socket and its peer's address as
    // platform::ip_text gives it, whose pending slot the caller has taken.
    void serve_client(platform::Socket socket, std::string client_ip);

    // Connections still before the end of their login, for tests and metrics.
    [[nodiscard]] std::size_t pending_connections() const;

    // Slot bookkeeping for the pre-login caps; false when the address or the total is full.
    [[nodiscard]] bool take_pending_slot(const std::string& ip);
    void release_pending_slot(const std::string& ip);
    // Whether a player from `ip` may be admitted held: every session in the list counts
    // against the caps, but only the held are refused, as the game caps the players it takes.
    // Logins under way when it is asked may pass it together, at most the pending cap.
    [[nodiscard]] bool has_room_to_hold(const std::string& ip);

  private:
    [[nodiscard]] std::expected<void, core::Error> serve_connection(platform::Socket socket,
                                                                    const std::string& client_ip,
                                                                    bool& handed_on);
    [[nodiscard]] std::expected<void, core::Error> start_login(
        protocol::Connection connection, const std::string& client_ip, std::int32_t intent,
        std::shared_ptr<LoginDeadline> deadline);

    PlayerProxyConfig config_;
    LoginSettings login_;                       // of config_
    AdmissionContext admission_;                // of config_, its hooks into this proxy
    std::shared_ptr<DeadlineTimer> deadlines_;  // every connection's login deadline
    // Each serves one connection up to its status answer or its login's start. One per
    // pending connection, and as many again for those on their way back from a connection
    // whose slot is already free (a login frees it on its own thread): the pending cap, not
    // this one, is what refuses connections.
    ClientWorkers workers_;

    mutable std::mutex game_state_mutex_;
    GameState game_state_;  // guarded by game_state_mutex_

    mutable std::mutex sessions_mutex_;
    std::vector<std::shared_ptr<ProxySession>> sessions_;  // guarded by sessions_mutex_

    std::mutex log_mutex_;  // held for each call of config_.log_sink

    // Connections or sessions per address group, and their sum.
    struct SlotCount {
        std::map<std::string, std::size_t> by_group;
        std::size_t total = 0;
        [[nodiscard]] bool take(const std::string& ip, std::size_t total_max,
                                std::size_t per_group_max);
        void release(const std::string& ip);
    };
    mutable std::mutex pending_mutex_;
    SlotCount pending_;  // guarded by pending_mutex_

    std::mutex session_slots_mutex_;
    SlotCount session_slots_;  // of the sessions in sessions_; guarded by session_slots_mutex_
};

// What the per-address caps count by: an IPv4 address itself, an IPv6 address by its /64
// ("2001:db8:0:1::/64"); text that is no address stands for itself.
[[nodiscard]] std::string address_group(std::string_view client_ip);

}  // namespace velmora::server::proxy
