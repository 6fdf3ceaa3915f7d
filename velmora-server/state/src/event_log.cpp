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

void EventLog::push(std::string_view type, nlohmann::json members) {
    if (members.is_null()) {
        members = nlohmann::json::object();
    } else if (!members.is_object()) {
        members = nlohmann::json{{"value", std::move(members)}};
    }
    {
        std::lock_guard lock(mutex);
        ++last_id_;
        members["id"] = last_id_;
        members["type"] = std::string(type);
        if (events_.size() >= capacity) events_.pop_front();
        events_.push_back(std::move(members));
    }
    pushed.notify_all();
}

EventLog::Page EventLog::events_since(std::uint64_t since, const TypePredicate& wanted) const {
    Page page;
    page.next = last_id_;
    if (since >= last_id_) return page;
    const auto after = std::min<std::uint64_t>(events_.size(), last_id_ - since);
    for (auto it = events_.end() - static_cast<std::ptrdiff_t>(after); it != events_.end(); ++it) {
        if (!wanted || wanted(event_type(*it))) page.events.push_back(*it);
    }
    return page;
}

EventLog::Page EventLog::events_since(std::uint64_t since) const {
    return events_since(since, nullptr);
}

}  // namespace velmora::server
