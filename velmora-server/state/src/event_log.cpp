// The bounded event log with running ids.
#include "velmora/server/event_log.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::server {

// The view points into the event's own string, so it lasts only while that event stays alive and
// unchanged.
std::string_view event_type(const Event& event) {
    if (!event.is_object()) return {};
    const auto found = event.find("type");
    if (found == event.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

// Drops the oldest event when full, then hands out the next slot with a fresh id. A null `event`
// marks a log line, whose text is the front of `lines_` because both keep the same order. The slot
// still holds its old `event`, which the caller must replace. With first_ 5 and 2000 held, first_
// becomes 6 and slot (6 + 1999) % 2000 = 5 is reused.
EventLog::Held& EventLog::make_room() {
    if (count_ == capacity) {
        if (events_[first_].event.is_null()) lines_.pop_front();
        if (++first_ == capacity) first_ = 0;
        --count_;
    }
    Held& slot = events_[(first_ + count_) % capacity];
    ++count_;
    slot.id = ++last_id_;
    return slot;
}

void EventLog::store_line(std::string_view line) {
    Held& slot = make_room();
    // A reused slot may hold a JSON event, which would hide the new line from every null test.
    if (!slot.event.is_null()) slot.event = nullptr;
    slot.line = lines_pushed_++;
    lines_.push_back(line);
}

const EventLog::Held& EventLog::held(std::size_t i) const {
    return events_[(first_ + i) % capacity];
}

void EventLog::push(std::string_view type, nlohmann::json members) {
    if (members.is_null()) {
        members = nlohmann::json::object();
    } else if (!members.is_object()) {
        members = nlohmann::json{{"value", std::move(members)}};
    }
    members["type"] = std::string(type);
    nlohmann::json dropped;
    {
        std::lock_guard lock(mutex);
        Held& slot = make_room();
        // The id is known only under the lock; it replaces any "id" the caller passed.
        members["id"] = slot.id;
        // The members of the event it replaces are freed after the lock.
        dropped = std::exchange(slot.event, std::move(members));
    }
    pushed.notify_all();
}

void EventLog::push_log_line(std::string_view line) {
    {
        std::lock_guard lock(mutex);
        store_line(line);
    }
    pushed.notify_all();
}

void EventLog::push_log_lines(std::span<const std::string_view> lines) {
    if (lines.empty()) return;
    {
        std::lock_guard lock(mutex);
        for (const auto line : lines) store_line(line);
    }
    pushed.notify_all();
}

std::string_view EventLog::line_of(const Held& held) const {
    return lines_[held.line - (lines_pushed_ - lines_.size())];
}

std::string_view EventLog::type_of(const Held& held) {
    return held.event.is_null() ? std::string_view("log") : event_type(held.event);
}

namespace {

// A log line's event, built in place: a JSON initializer list copies every member once more.
Event log_event(std::uint64_t id, std::string_view line) {
    Event event(nlohmann::json::value_t::object);
    auto& members = event.get_ref<nlohmann::json::object_t&>();
    members.emplace("id", id);
    members.emplace("line", line);
    members.emplace("type", "log");
    return event;
}

}  // namespace

EventLog::Copies EventLog::copy_since(std::uint64_t since, const TypePredicate& wanted) const {
    Copies copies;
    copies.next_ = last_id_;
    // Also keeps the unsigned subtraction below from wrapping when `since` is ahead of the log.
    if (since >= last_id_) return copies;
    // Ids have no gaps, so the difference counts the newer events: last id 5000 and since 4990
    // give the last 10, since 100 all 2000.
    const auto after = std::min<std::uint64_t>(count_, last_id_ - since);
    copies.copies_.reserve(after);
    for (std::size_t i = count_ - after; i < count_; ++i) {
        const Held& event = held(i);
        if (wanted && !wanted(type_of(event))) continue;
        if (!event.event.is_null()) {
            copies.copies_.push_back({event.id, 0, 0, event.event});
            continue;
        }
        const auto line = line_of(event);
        // An offset stays right when `lines_` reallocates as it grows; a view would not.
        copies.copies_.push_back({event.id, copies.lines_.size(), line.size(), nullptr});
        copies.lines_ += line;
    }
    return copies;
}

EventLog::Page EventLog::Copies::page() && {
    Page page;
    page.next = next_;
    page.events.reserve(copies_.size());
    for (auto& copy : copies_) {
        if (copy.event.is_null()) {
            page.events.push_back(
                log_event(copy.id, std::string_view(lines_).substr(copy.offset, copy.size)));
        } else {
            page.events.push_back(std::move(copy.event));
        }
    }
    return page;
}

EventLog::Page EventLog::events_since(std::uint64_t since, const TypePredicate& wanted) const {
    // Builds the JSON while the caller still holds the lock.
    return copy_since(since, wanted).page();
}

EventLog::Page EventLog::events_since(std::uint64_t since) const {
    return events_since(since, nullptr);
}

}  // namespace velmora::server
