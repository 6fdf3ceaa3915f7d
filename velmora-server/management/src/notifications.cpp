// The notification queue, its sender thread, and the status heartbeat.
#include "velmora/server/management/notifications.hpp"

#include <fmt/format.h>

#include "velmora/server/management/game_methods.hpp"
#include "velmora/server/management/management_clients.hpp"
#include "velmora/server/management/websocket.hpp"
#include "velmora/server_files/random_source.hpp"
#include "velmora/server_files/server_properties.hpp"
#include "velmora/server_launch/settings_edit.hpp"

namespace velmora::server::management {
namespace {

// The state's notifier holds the queue through this; when the notifier is replaced and the
// last copy goes, the queue closes and its sender thread ends.
struct SendingEnd {
    std::shared_ptr<NotificationQueue> queue;
    SendingEnd(std::shared_ptr<NotificationQueue> q) : queue(std::move(q)) {}
    // A second copy would close the queue when it went, while the first was still in use; sharing
    // goes through a shared_ptr instead.
    SendingEnd(const SendingEnd&) = delete;
    SendingEnd& operator=(const SendingEnd&) = delete;
    ~SendingEnd() { queue->close(); }
};

// Sent with write_all as it stands, not through the websocket text writer, as the last bytes
// before the stream is shut down.
constexpr std::array<std::uint8_t, 4> policy_close{0x88, 0x02, 0x03, 0xF0};

}  // namespace

// The value becomes the single element of a params array, and without a value the member is left
// out altogether. For "notification/server/status" with value V the text is
// {"jsonrpc":"2.0","method":"minecraft:notification/server/status","params":[V]}.
std::string notification_text(std::string_view name, const std::optional<nlohmann::json>& value) {
    nlohmann::json message{{"jsonrpc", "2.0"}, {"method", fmt::format("minecraft:{}", name)}};
    if (value) message["params"] = nlohmann::json::array({*value});
    return compact_json(message);
}

// Only queues the text, so the caller does not wait for any socket. After close() the text is
// dropped silently. The lock is released before the notify so that the woken thread does not run
// straight into a held mutex.
void NotificationQueue::send(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        texts_.push_back(std::move(text));
    }
    ready_.notify_one();
}

// Blocks until there is a text or the queue is closed. The test after the wait is for emptiness,
// not for closed_, so texts queued before close() are still handed out; nullopt means closed and
// drained.
std::optional<std::string> NotificationQueue::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !texts_.empty(); });
    if (texts_.empty()) return std::nullopt;
    auto text = std::move(texts_.front());
    texts_.pop_front();
    return text;
}

// Calling it again does no harm. It wakes all waiters, since each has to see closed_ for itself.
void NotificationQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

void install_notifications(ServerState& state, std::shared_ptr<NotificationQueue> queue) {
    // The lambda has to be copyable and SendingEnd is not, so the copies share one end and the
    // queue closes only when the last of them goes.
    auto end = std::make_shared<SendingEnd>(std::move(queue));
    state.set_management_notifier(
        [end](std::string_view name, const std::optional<nlohmann::json>& value) {
            end->queue->send(notification_text(name, value));
        });
}

// A single thread sends all notifications, so clients get them in queue order. The snapshot is
// taken anew for each text and therefore includes clients that joined while the thread was
// waiting. The loop ends when receive() returns nullopt.
void management_notify_thread(std::shared_ptr<NotificationQueue> queue,
                              std::shared_ptr<const ManagementClients> clients) {
    while (auto text = queue->receive()) {
        for (const auto& [number, client] : clients->snapshot()) {
            if (websocket::write_text(*client->stream, *text)) continue;
            (void)client->stream->write_all(policy_close);
            // The close bytes before this are a last attempt whose result is ignored. The client
            // is not taken out of the list here; only its stream is ended.
            client->stream->shutdown();
        }
    }
}

// Saves the interval to server.toml, then to server.properties, and only then puts it in force.
// Each failure returns before the store, so the running heartbeat keeps its old interval.
std::expected<std::int32_t, RpcError> Heartbeat::set(ServerState& state, std::int32_t seconds) {
    // Held across both file edits so that two callers cannot interleave their load, change and
    // save. Readers of the interval do not take it; they use the atomics.
    std::lock_guard lock(change_mutex_);
    const std::int32_t old = interval_.load();
    const auto failed = [](const core::Error& error) {
        return std::unexpected(RpcError{internal_error, error.message});
    };
    // Written first: an interval in force that the next start would forget is no change.
    if (auto saved = server_launch::edit_server_toml_key(
            state.folder(), "properties", "status-heartbeat-interval",
            server_launch::toml::Value(static_cast<std::int64_t>(seconds)));
        !saved)
        return failed(saved.error());
    const auto properties_path = state.folder() / "server.properties";
    auto rng = server_files::SplitMix64::from_os();
    auto properties = server_files::ServerProperties::load(properties_path, rng);
    if (!properties) return failed(properties.error());
    auto changed = properties->with_value("status-heartbeat-interval", std::to_string(seconds));
    if (!changed) return failed(changed.error());
    if (auto saved = changed->save(properties_path); !saved) return failed(saved.error());

    interval_.store(seconds);
    // Raised after the interval is stored, while the heartbeat thread reads the generation first:
    // a thread that sees the new generation also sees the new interval. It rises even when the
    // value is unchanged, which restarts the count.
    generation_.fetch_add(1);
    state.log("INFO", fmt::format("Updated status heartbeat interval from {} to {}", old, seconds));
    return seconds;
}

// Wakes once a second and counts ticks up to the interval, rather than sleeping for the whole
// interval, so a change of interval or a stop is noticed within about a second.
void management_heartbeat_thread(std::shared_ptr<ServerState> state,
                                 std::shared_ptr<const Heartbeat> heartbeat,
                                 std::shared_ptr<const ManagementClients> clients,
                                 const std::atomic<bool>& stop) {
    auto& clock = state->clock();
    std::uint64_t seen = heartbeat->generation();
    std::int64_t ticks = 0;
    auto next = clock.now();
    while (!stop.load()) {
        // The deadline is moved on from the last deadline, not from the current time, so the time
        // spent on a status does not add up to drift.
        next += std::chrono::seconds(1);
        clock.sleep_until(next);
        const auto generation = heartbeat->generation();
        const auto interval = heartbeat->interval();
        // Zero or less turns the heartbeat off. The generation is still noted, so that only a
        // later change counts as new.
        if (interval <= 0) {
            ticks = 0;
            seen = generation;
            continue;
        }
        // The second just slept counts as the first after a change. With an interval of 5 the
        // ticks run 1, 2, 3, 4, 5 and the fifth sends.
        ticks = generation != seen ? 1 : ticks + 1;
        seen = generation;
        if (ticks < interval) continue;
        ticks = 0;
        // Spares building a status nobody would receive. The count is already back at zero, so a
        // client that joins now waits for the next full round.
        if (clients->snapshot().empty()) continue;
        state->notify_management("notification/server/status", server_status(*state));
    }
}

}  // namespace velmora::server::management
