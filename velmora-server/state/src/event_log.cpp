// The bounded event log with running ids.
#include "velmora/server/state/event_log.hpp"

#include <algorithm>
#include <string>

namespace velmora::server {

std::string_view event_type(const Event& event) {
    if (!event.is_object()) return {};
    const auto found = event.find("type");
    if (found == event.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

void EventLog::store_locked(Held held) {
    held.id = ++last_id_;
    if (!held.event.is_null()) held.event["id"] = held.id;
    if (events_.size() >= capacity) events_.pop_front();
    events_.push_back(std::move(held));
}

void EventLog::store(Held held) {
    {
        std::lock_guard lock(mutex);
        store_locked(std::move(held));
    }
    pushed.notify_all();
}

void EventLog::push(std::string_view type, nlohmann::json members) {
    if (members.is_null()) {
        members = nlohmann::json::object();
    } else if (!members.is_object()) {
        members = nlohmann::json{{"value", std::move(members)}};
    }
    members["type"] = std::string(type);
    store(Held{0, {}, std::move(members)});
}

void EventLog::push_log_line(std::shared_ptr<const std::string> line) {
    store(Held{0, std::move(line), nullptr});
}

void EventLog::push_log_lines(std::span<const std::shared_ptr<const std::string>> lines) {
    if (lines.empty()) return;
    {
        std::lock_guard lock(mutex);
        for (const auto& line : lines) store_locked(Held{0, line, nullptr});
    }
    pushed.notify_all();
}

Event EventLog::to_event(const Held& held) {
    if (!held.event.is_null()) return held.event;
    return Event{{"id", held.id}, {"type", "log"}, {"line", *held.line}};
}

std::string_view EventLog::type_of(const Held& held) {
    return held.event.is_null() ? std::string_view("log") : event_type(held.event);
}

EventLog::Page EventLog::events_since(std::uint64_t since, const TypePredicate& wanted) const {
    Page page;
    page.next = last_id_;
    if (since >= last_id_) return page;
    const auto after = std::min<std::uint64_t>(events_.size(), last_id_ - since);
    for (auto it = events_.end() - static_cast<std::ptrdiff_t>(after); it != events_.end(); ++it) {
        if (!wanted || wanted(type_of(*it))) page.events.push_back(to_event(*it));
    }
    return page;
}

EventLog::Page EventLog::events_since(std::uint64_t since) const {
    return events_since(since, nullptr);
}

}  // namespace velmora::server
