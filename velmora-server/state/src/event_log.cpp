// The bounded event log with running ids.
#include "velmora/server/state/event_log.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::server {

std::string_view event_type(const Event& event) {
    if (!event.is_object()) return {};
    const auto found = event.find("type");
    if (found == event.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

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

Event EventLog::to_event(const Held& held) const {
    if (!held.event.is_null()) return held.event;
    const auto text = lines_[held.line - (lines_pushed_ - lines_.size())];
    return Event{{"id", held.id}, {"type", "log"}, {"line", std::string(text)}};
}

std::string_view EventLog::type_of(const Held& held) {
    return held.event.is_null() ? std::string_view("log") : event_type(held.event);
}

EventLog::Page EventLog::events_since(std::uint64_t since, const TypePredicate& wanted) const {
    Page page;
    page.next = last_id_;
    if (since >= last_id_) return page;
    const auto after = std::min<std::uint64_t>(count_, last_id_ - since);
    for (std::size_t i = count_ - after; i < count_; ++i) {
        const Held& event = held(i);
        if (!wanted || wanted(type_of(event))) page.events.push_back(to_event(event));
    }
    return page;
}

EventLog::Page EventLog::events_since(std::uint64_t since) const {
    return events_since(since, nullptr);
}

}  // namespace velmora::server
