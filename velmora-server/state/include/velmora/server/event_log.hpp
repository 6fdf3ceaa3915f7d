// The last 2000 events of the server (log lines, phase changes, the game's own events), each
// stamped with a running id that never restarts while the process lives. Followers wait on
// `pushed` and then read what came after the last id they saw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/server/text_ring.hpp"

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

    // The events of a page copied out under the lock and made JSON after it: a log line is
    // only its bytes here, so a reader of a full log holds the pushers up for a copy of the
    // text, not for building 2000 JSON objects.
    class Copies {
      public:
        [[nodiscard]] std::uint64_t next() const { return next_; }
        // The page; call it after releasing the lock.
        [[nodiscard]] Page page() &&;

      private:
        friend class EventLog;
        struct Copy {
            std::uint64_t id = 0;
            std::size_t offset = 0;  // a log line's text in `lines_`
            std::size_t size = 0;
            nlohmann::json event;  // every other event; null for a log line
        };
        std::uint64_t next_ = 0;
        std::vector<Copy> copies_;
        std::string lines_;
    };

    // Guards the held events and the running id; `pushed` is notified after every push.
    mutable std::mutex mutex;
    std::condition_variable pushed;

    // Stamps "id" (the next running id) and "type" onto `members` and stores the event; a null
    // value stands for no members, and a value that is not an object is kept under "value".
    // Takes `mutex` itself and wakes every follower after releasing it.
    void push(std::string_view type, nlohmann::json members = nullptr);
    // Pushes {"type": "log", "line": line}; the same as push("log", {{"line", line}}), kept
    // compact because every line of the game's output comes this way.
    void push_log_line(std::string_view line);
    // The same for lines read together: one lock and one wake-up for all of them.
    void push_log_lines(std::span<const std::string_view> lines);

    // The caller holds `mutex`. Copies of the held events after `since` that `wanted` lets
    // through, oldest first; `next` is the current last id. A position older than the oldest
    // held event starts the page at the oldest one; nothing marks the gap.
    [[nodiscard]] Page events_since(std::uint64_t since, const TypePredicate& wanted) const;
    [[nodiscard]] Page events_since(std::uint64_t since) const;
    // The same page, copied now and made JSON by Copies::page after the lock.
    [[nodiscard]] Copies copy_since(std::uint64_t since, const TypePredicate& wanted) const;

    // The caller holds `mutex`.
    [[nodiscard]] std::uint64_t last_id() const { return last_id_; }

  private:
    // A held event: log lines keep only their text, in `lines_`, and become JSON when read.
    struct Held {
        std::uint64_t id = 0;
        std::uint64_t line = 0;  // a log line's number among those pushed, from 0
        nlohmann::json event;    // every other event, "id" and "type" stamped; null for a line
    };
    // The caller holds `mutex`.
    Held& make_room();
    void store_line(std::string_view line);
    [[nodiscard]] const Held& held(std::size_t i) const;
    [[nodiscard]] std::string_view line_of(const Held& held) const;
    [[nodiscard]] static std::string_view type_of(const Held& held);

    // All guarded by mutex. A circular array: held(0) is the oldest event, and the events have
    // the ids last_id_ - count_ + 1 ... last_id_.
    std::vector<Held> events_ = std::vector<Held>(capacity);
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::uint64_t last_id_ = 0;
    TextRing lines_{capacity};  // the texts of the log lines among the held events
    std::uint64_t lines_pushed_ = 0;
};

}  // namespace velmora::server
