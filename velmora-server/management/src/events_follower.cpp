// Following the engine's event feed.
#include "velmora/server/management/events_follower.hpp"

#include <fmt/format.h>

#include "velmora/server/management/value_codecs.hpp"

namespace velmora::server::management {
namespace {

// Polls the engine for events, tells management clients about the ones that have a notification,
// and logs each one. events_thread drives cycle(), which keeps one control connection and asks for
// what came after cursor_; handle() then moves the cursor, maps the type through
// notification_for() and pushes the event to the log. The cursor, the engine's pid and
// first_reply_ belong together: they start over when the pid changes, while a connection lost to
// the same engine resumes at the old cursor.
nlohmann::json member(const nlohmann::json& event, const char* key) {
    const auto it = event.find(key);
    return it == event.end() ? nlohmann::json(nullptr) : *it;
}

// Gives nothing for a missing key and for a value of another type, so a number under "reason" is
// treated like no reason and doesn't throw.
std::optional<std::string> text_member(const nlohmann::json& event, const char* key) {
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json player(const nlohmann::json& event) {
    return {{"id", member(event, "uuid")}, {"name", member(event, "name")}};
}

// The key is "player" or "ip", whichever the ban is about. A missing source becomes an empty text,
// while a missing reason or expiry is passed on as absent.
nlohmann::json ban(const nlohmann::json& event, std::string_view key, nlohmann::json value) {
    std::optional<std::int64_t> expires;
    if (const auto it = event.find("expires"); it != event.end()) {
        if (it->is_number_integer()) expires = it->get<std::int64_t>();
        // is_number_integer() is also true for unsigned numbers, so a value above INT64_MAX would
        // wrap to a negative time. For example 9223372036854775808 is dropped here and the ban
        // counts as one without an expiry.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            expires.reset();
    }
    return management_ban_json(key, std::move(value), text_member(event, "reason"),
                               text_member(event, "source").value_or(""), expires);
}

struct Notified {
    std::string_view name;
    std::optional<nlohmann::json> value;
};

// The notification an event type stands for; none for a type only recorded.
std::optional<Notified> notification_for(std::string_view type, const nlohmann::json& event) {
    if (type == "join") return Notified{"notification/players/joined", player(event)};
    if (type == "leave") return Notified{"notification/players/left", player(event)};
    if (type == "saving") return Notified{"notification/server/saving", std::nullopt};
    if (type == "saved") return Notified{"notification/server/saved", std::nullopt};
    if (type == "login_activity") return Notified{"notification/server/activity", std::nullopt};
    if (type == "gamerule")
        return Notified{"notification/gamerules/updated",
                        nlohmann::json{{"key", member(event, "key")},
                                       {"type", member(event, "valueType")},
                                       {"value", member(event, "value")}}};
    if (type == "allowlist_added") return Notified{"notification/allowlist/added", player(event)};
    if (type == "allowlist_removed")
        return Notified{"notification/allowlist/removed", player(event)};
    // Both operator events share this shape. Being a lambda, it builds the object just for the
    // type that matched.
    const auto op = [&] {
        return nlohmann::json{{"bypassesPlayerLimit", member(event, "bypassesPlayerLimit")},
                              {"permissionLevel", member(event, "level")},
                              {"player", player(event)}};
    };
    if (type == "operators_added") return Notified{"notification/operators/added", op()};
    if (type == "operators_removed") return Notified{"notification/operators/removed", op()};
    if (type == "bans_added")
        return Notified{"notification/bans/added", ban(event, "player", player(event))};
    if (type == "bans_removed") return Notified{"notification/bans/removed", player(event)};
    if (type == "ip_bans_added")
        return Notified{"notification/ip_bans/added", ban(event, "ip", member(event, "ip"))};
    if (type == "ip_bans_removed")
        return Notified{"notification/ip_bans/removed", member(event, "ip")};
    return std::nullopt;
}

}  // namespace

// Asking also starts a new window, so call it when a notification is about to go out and not
// merely to look. A refused call leaves last_activity_ alone, so a steady stream of logins still
// gets one notice per window.
bool EventsFollower::activity_allowed() {
    const auto now = state_->clock().now();
    if (last_activity_ && now - *last_activity_ < activity_window) return false;
    last_activity_ = now;
    return true;
}

void EventsFollower::handle(const nlohmann::json& element) {
    nlohmann::json copy = element;
    std::string type = "game";
    if (copy.is_object()) {
        // Taking the larger value keeps the cursor from going back: with cursor_ at 42, an event
        // numbered 40 leaves it at 42. An event without a usable number is still announced and
        // logged.
        if (const auto seq = copy.find("seq"); seq != copy.end() && seq->is_number_unsigned())
            cursor_ = std::max(cursor_, seq->get<std::uint64_t>());
        if (auto text = text_member(copy, "type")) type = std::move(*text);
        copy.erase("seq");
        // An engine's first reply is asked for from cursor 0, so it can hold saves from before the
        // connection. Those go to the log without a notification; other types in that reply are
        // announced as usual.
        const bool held = first_reply_ && (type == "saving" || type == "saved");
        if (!held)
            if (auto notified = notification_for(type, copy))
                if (type != "login_activity" || activity_allowed())
                    state_->notify_management(notified->name, notified->value);
    }
    // A value that is not an object is kept under "value" by the log.
    state_->events().push(type, std::move(copy));
}

void EventsFollower::cycle() {
    const auto status = state_->status();
    if (status.phase != Phase::running || !status.engine_pid) return;
    if (!control_ || pid_ != status.engine_pid) {
        control_.reset();  // the old one goes first: an engine may serve one at a time
        auto opened = EngineControl::connect(state_->folder());
        // Runs even when the connection failed, so the next try already starts the new engine from
        // cursor 0. Sending it the old engine's cursor could skip its first events.
        if (pid_ != status.engine_pid) {
            cursor_ = 0;
            pid_ = status.engine_pid;
            first_reply_ = true;
        }
        if (!opened) return;
        control_.emplace(std::move(*opened));
    }
    auto reply = control_->request(fmt::format("server-events {}", cursor_));
    // Dropping the connection makes the next cycle open a new one. The cursor stays, so the same
    // events are asked for again.
    if (!reply) {
        control_.reset();
        return;
    }
    const auto events = reply->is_object() ? reply->find("events") : reply->end();
    if (!reply->is_object() || events == reply->end() || !events->is_array()) return;
    for (const auto& element : *events) handle(element);
    // Reached after a well-formed reply, even one with an empty list. A failed or malformed reply
    // leaves the flag set, so saves stay held back until a list has been handled.
    first_reply_ = false;
}

void events_thread(std::shared_ptr<ServerState> state, const std::atomic<bool>& stop) {
    EventsFollower follower(state);
    auto& clock = state->clock();
    // The flag is read once per round, before the sleep, so a stop set during the sleep still lets
    // one more cycle run.
    while (!stop.load()) {
        clock.sleep_for(events_poll_period);
        follower.cycle();
    }
}

}  // namespace velmora::server::management
