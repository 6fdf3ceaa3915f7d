// The "events" thread: while the game runs it asks the engine for its new events every 250 ms
// on one kept control connection, records each in the event log and turns those management
// clients care about into notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "velmora/server/engine_control.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

inline constexpr std::chrono::milliseconds events_poll_period{250};
inline constexpr std::chrono::seconds activity_window{30};

// The follower's own state, one cycle at a time; the thread body is a loop of cycles.
class EventsFollower {
  public:
    explicit EventsFollower(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}

    // One poll: nothing while the game isn't running. A failed request drops the connection
    // but keeps the cursor while the engine process stays the same, so nothing kept by the
    // engine is recorded or notified twice.
    void cycle();
    // One element of a reply's "events": recorded, and notified when the table has it.
    void handle(const nlohmann::json& element);

    [[nodiscard]] std::uint64_t cursor() const { return cursor_; }

  private:
    [[nodiscard]] bool activity_allowed();

    std::shared_ptr<ServerState> state_;
    std::optional<EngineControl> control_;
    std::optional<std::uint32_t> pid_;  // the engine process the cursor belongs to
    std::uint64_t cursor_ = 0;
    bool first_reply_ = false;  // no reply handled yet for this engine process
    std::optional<platform::Clock::time_point> last_activity_;
};

// Runs cycles every events_poll_period until `stop` is set.
void events_thread(std::shared_ptr<ServerState> state, const std::atomic<bool>& stop);

}  // namespace velmora::server::management
