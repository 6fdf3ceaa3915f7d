// Notifications to management clients: every producer goes through
// ServerState::notify_management, which queues one serialized message; one "management-notify"
// thread writes each to every connected client, so each client sees them in queue order.
// Also the status heartbeat and the change of its interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/platform/clock.hpp"
#include "velmora/server/management/rpc_error.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

class ManagementClients;

// {"jsonrpc":"2.0","method":"minecraft:" + name[,"params":[value]]}, compact.
[[nodiscard]] std::string notification_text(std::string_view name,
                                            const std::optional<nlohmann::json>& value);

// Unbounded, first in first out, many senders and one receiver. Closing it ends the receiver
// once what was queued before has been taken.
class NotificationQueue {
  public:
    void send(std::string text);
    // The next text, or none once the queue is closed and empty.
    [[nodiscard]] std::optional<std::string> receive();
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> texts_;  // mutex_
    bool closed_ = false;            // mutex_
};

// Makes `queue` the state's notification target, replacing any earlier one.
void install_notifications(ServerState& state, std::shared_ptr<NotificationQueue> queue);

// Writes every queued text to every client until the queue is closed. A client whose write
// fails gets a 1008 close and is shut down; its own thread then removes it.
void management_notify_thread(std::shared_ptr<NotificationQueue> queue,
                              std::shared_ptr<const ManagementClients> clients);

// The status heartbeat's period and the writing of a new one.
class Heartbeat {
  public:
    explicit Heartbeat(std::int32_t seconds) : interval_(seconds) {}

    [[nodiscard]] std::int32_t interval() const { return interval_.load(); }
    [[nodiscard]] std::uint64_t generation() const { return generation_.load(); }

    // Writes the new interval to server.properties and server.toml, and only then puts it in
    // force; a failed write changes nothing and is -32603 with its message. An interval can
    // be changed again after the heartbeat was switched off.
    [[nodiscard]] std::expected<std::int32_t, RpcError> set(ServerState& state,
                                                            std::int32_t seconds);

  private:
    std::mutex change_mutex_;  // one change at a time, held while the files are written
    std::atomic<std::int32_t> interval_;
    std::atomic<std::uint64_t> generation_{0};
};

// Every `interval` one-second ticks, with at least one client connected, queues
// "notification/server/status". Runs until `stop` is set.
void management_heartbeat_thread(std::shared_ptr<ServerState> state,
                                 std::shared_ptr<const Heartbeat> heartbeat,
                                 std::shared_ptr<const ManagementClients> clients,
                                 const std::atomic<bool>& stop);

}  // namespace velmora::server::management
