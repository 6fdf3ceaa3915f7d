// The last 2000 events of the server (log lines, phase changes, the game's own events), each
// stamped with a running id that never restarts while the process lives. Followers wait on
// `pushed` and then read what came after the last id they saw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::server {

// One event: a JSON object with at least "id" (number) and "type" (string).
using Event = nlohmann::json;

// The type of an event as its predicate sees it: "" when "type" is missing or not a string.
[[nodiscard]] std::string_view event_type(const Event& event);

class EventLog {
  public:
    static constexpr std::size_t capacity = 2000;

    struct Page {
        std::uint64_t next = 0;  // the id of the newest event pushed so far
        std::vector<Event> events;
    };
    using TypePredicate = std::function<bool(std::string_view type)>;

    // Guards the held events and the running id; `pushed` is notified after every push.
    mutable std::mutex mutex;
    std::condition_variable pushed;

    // Stamps "id" (the next running id) and "type" onto `members` and stores the event; a null
    // value stands for no members, and a value that is not an object is kept under "value".
    // Takes `mutex` itself and wakes every follower after releasing it.
    void push(std::string_view type, nlohmann::json members = nullptr);
    // Pushes {"type": "log", "line": line}; the same as push("log", {{"line", line}}), kept
    // compact because every line of the game's output comes this way.
    void push_log_line(std::shared_ptr<const std::string> line);
    // The same for lines read together: one lock and one wake-up for all of them.
    void push_log_lines(std::span<const std::shared_ptr<const std::string>> lines);

    // The caller holds `mutex`. Copies of the held events after `since` that `wanted` lets
    // through, oldest first; `next` is the current last id. A position older than the oldest
    // held event starts the page at the oldest one; nothing marks the gap.
    [[nodiscard]] Page events_since(std::uint64_t since, const TypePredicate& wanted) const;
    [[nodiscard]] Page events_since(std::uint64_t since) const;

    // The caller holds `mutex`.
    [[nodiscard]] std::uint64_t last_id() const { return last_id_; }

  private:
    // A held event: log lines keep only their text and are turned into JSON when read.
    struct Held {
        std::uint64_t id = 0;
        std::shared_ptr<const std::string> line;  // for "log" events, shared with the log ring
        nlohmann::json event;  // every other event, "id" and "type" stamped; null for a log line
    };
    void store(Held held);
    void store_locked(Held held);
    [[nodiscard]] static Event to_event(const Held& held);
    [[nodiscard]] static std::string_view type_of(const Held& held);

    std::deque<Held> events_;    // guarded by mutex; ids last_id_ - size + 1 ... last_id_
    std::uint64_t last_id_ = 0;  // guarded by mutex
};

}  // namespace velmora::server
