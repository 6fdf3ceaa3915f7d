// The one shared state of a running `velmora-server run`: built once at start-up and held by
// every long-lived thread (game session, output readers, console, sampler, API, proxy,
// backups) through a shared handle for the life of the process.
//
// Each group of members has its own mutex, held only to copy or update that group. Two are
// held at once in three places only, each in one order: the status report takes the update
// lock inside the status lock (status first, so the object it answers is one instant's), the
// proxy lock stays held through each call into the proxy (and so around the proxy's own locks
// and the log's), and set_phase alone takes the phase lock, with the status lock and then the
// event log's inside it. No code takes the status lock while it holds the update lock. The
// request flags are atomic so a console control handler, the API threads and the game session
// never wait on each other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/platform/clock.hpp"
#include "velmora/server/event_log.hpp"
#include "velmora/server/log_ring.hpp"
#include "velmora/server/phase.hpp"
#include "velmora/server/proxy_life.hpp"
#include "velmora/server/update/release_layout.hpp"

namespace velmora::server {

// How the game does, as the status report shows it.
struct StatusRecord {
    Phase phase = Phase::starting;
    std::optional<std::uint32_t> engine_pid;
    std::optional<platform::Clock::time_point> engine_started;
    std::uint32_t crashes = 0;
    std::optional<std::string> last_crash;
    nlohmann::json sample;  // null until the sampler stores one
};

// A restore asked for through the control API, taken at the next game start.
struct RestoreRequest {
    std::string backup;  // the backup's file name
    std::optional<std::string> dimension;
};

// A release switch waiting for the next game start, with how long the new release has to
// come up.
struct PendingSwitch {
    std::string version;
    std::chrono::nanoseconds uptime_limit{0};
};

struct UpdateStatus {
    std::optional<std::string> available;  // a newer release an update check announced
    std::optional<std::string> busy;       // what a running update is doing
    std::optional<std::string> last_text;  // the last finished update
    bool last_ok = false;
    std::uint64_t finished = 0;
    std::optional<PendingSwitch> pending_switch;
};

struct ServerStateOptions {
    // The clock for the start instant and for the log lines' time; the system's when null.
    platform::Clock* clock = nullptr;
    // Where log lines go before they are recorded (a line without its line feed);
    // standard output, flushed, when empty.
    std::function<void(std::string_view line)> print;
};

class ServerState {
  public:
    static constexpr std::size_t history_capacity = 600;

    using Options = ServerStateOptions;

    // The state with its initial values: phase starting, no game process, no crashes.
    [[nodiscard]] static std::shared_ptr<ServerState> create(
        std::filesystem::path folder, std::optional<update::ReleaseLayout> release,
        Options options = {});
    // `create` with the release layout the running program sits in.
    [[nodiscard]] static std::shared_ptr<ServerState> create_for_dir(std::filesystem::path folder,
                                                                     Options options = {});

    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] const std::optional<update::ReleaseLayout>& release() const { return release_; }
    [[nodiscard]] platform::Clock::time_point started() const { return started_; }
    [[nodiscard]] platform::Clock& clock() const { return *clock_; }

    // Status record.
    [[nodiscard]] Phase phase() const;
    // Stores the phase and then pushes a "phase" event, even when the phase is unchanged.
    void set_phase(Phase phase);
    // set_phase when `when` holds for the status record (checked under the status lock);
    // whether it did.
    bool set_phase_if(Phase phase, const std::function<bool(const StatusRecord&)>& when);
    [[nodiscard]] StatusRecord status() const;
    // Runs `change` on the status record under the status lock; keep it short.
    template <class Change>
    void update_status(Change&& change) {
        std::lock_guard lock(status_mutex_);
        std::forward<Change>(change)(status_);
    }
    void set_sample(nlohmann::json sample);
    // The phase is running, a game process is known, and the latest sample is of that process
    // and carries the game's own answer.
    [[nodiscard]] bool game_is_up() const;

    // Log lines and events.
    // Prints one supervisor log line and records it; `level` is "INFO", "WARN", "ERROR" or
    // "DEBUG".
    void log(std::string_view level, std::string_view message);
    // Pushes the "log" event for the whole line, then appends it to the log ring; both copy
    // the text.
    void record_log_line(std::string_view line);
    // The same for lines read together, in their order, each record taking its lock once.
    void record_log_lines(std::span<const std::string_view> lines);
    [[nodiscard]] EventLog& events() { return events_; }
    [[nodiscard]] const EventLog& events() const { return events_; }
    [[nodiscard]] LogRing& log_ring() { return log_ring_; }
    [[nodiscard]] const LogRing& log_ring() const { return log_ring_; }

    // Restore request (one-shot).
    void set_restore_request(RestoreRequest request);
    [[nodiscard]] std::optional<RestoreRequest> take_restore_request();

    // Update status.
    [[nodiscard]] UpdateStatus update_status_snapshot() const;
    template <class Change>
    void change_update_status(Change&& change) {
        std::lock_guard lock(update_mutex_);
        std::forward<Change>(change)(update_);
    }
    [[nodiscard]] std::optional<PendingSwitch> take_pending_switch();
    // Hands a switch to an installed release to the game loop: `busy` says so, the switch
    // waits for the next game start, and the game is asked to restart.
    void request_switch(std::string version, std::chrono::nanoseconds uptime_limit);
    // Clears `busy` (and on success `available`), records the outcome, then logs the text at
    // INFO on success and ERROR otherwise.
    void finish_update(bool ok, std::string text);

    // The player proxy, once the proxy set-up has stored it in the link: every event of the
    // game's life reaches the proxy through here, and none does without a proxy.
    [[nodiscard]] ProxyLink& proxy() { return proxy_; }

    // Sample history: one point a second, the last 600.
    void push_history_point(nlohmann::json point);
    // Copies of the points whose "t" lies after `since_seconds`, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> history_since(std::uint64_t since_seconds) const;

    // Management notifications ("notification/server/started", ...): queued for every
    // connected management client by the notifier the management service installs; nothing
    // happens while none is installed.
    using ManagementNotifier =
        std::function<void(std::string_view name, const std::optional<nlohmann::json>& params)>;
    void set_management_notifier(ManagementNotifier notifier);
    void notify_management(std::string_view name,
                           const std::optional<nlohmann::json>& params = std::nullopt);

    // Held for the whole of one backup so backups never overlap.
    std::mutex backup_mutex;

    // Requests to the game session; read and written with sequentially consistent exchanges.
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> restart_requested{false};
    std::atomic<bool> shutdown_requested{false};
    std::atomic<bool> stop_announced{false};

  private:
    struct Key {};

  public:
    ServerState(Key, std::filesystem::path folder, std::optional<update::ReleaseLayout> release,
                Options options);

  private:
    const std::filesystem::path folder_;
    const std::optional<update::ReleaseLayout> release_;
    platform::Clock* const clock_;
    const std::function<void(std::string_view)> print_;
    const platform::Clock::time_point started_;

    mutable std::mutex status_mutex_;
    // Held by set_phase alone, around the status lock and then the event log's, so phase
    // events are logged in the order the phases were set.
    std::mutex phase_mutex_;
    StatusRecord status_;  // guarded by status_mutex_

    EventLog events_;   // has its own mutex
    LogRing log_ring_;  // has its own mutex

    mutable std::mutex restore_mutex_;
    std::optional<RestoreRequest> restore_request_;  // guarded by restore_mutex_

    mutable std::mutex update_mutex_;
    UpdateStatus update_;  // guarded by update_mutex_

    ProxyLink proxy_;  // has its own mutex

    mutable std::mutex notifier_mutex_;
    ManagementNotifier notifier_;  // guarded by notifier_mutex_

    mutable std::mutex history_mutex_;
    std::deque<nlohmann::json> history_;  // guarded by history_mutex_
};

}  // namespace velmora::server
