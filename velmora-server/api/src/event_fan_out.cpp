// One shared mirror of the event log feeding every event stream of a listener.
#include "velmora/server/api/event_fan_out.hpp"

#include <algorithm>
#include <system_error>

#include "velmora/platform/joinable_thread.hpp"
#include "velmora/server/api/sse.hpp"

namespace velmora::server::api {
namespace {

// How long the mirror waits on the log before it looks whether it should stop.
constexpr auto follow_wait = std::chrono::milliseconds(500);
constexpr auto gather_time = std::chrono::milliseconds(2);

}  // namespace

EventFanOut::EventFanOut(std::shared_ptr<ServerState> state, platform::Clock& clock)
    : state_(std::move(state)), clock_(clock) {
    auto started = platform::start_joinable_thread("api", [this] { follow(); });
    if (!started) throw std::system_error(started.error());
    thread_ = std::move(*started);
}

EventFanOut::~EventFanOut() {
    {
        // Under the log's lock, so the mirror can't miss the wake-up between its check and its
        // wait.
        std::lock_guard lock(state_->events().mutex);
        stopping_.store(true);
    }
    state_->events().pushed.notify_all();
    { std::lock_guard lock(mutex_); }
    woken_.notify_all();
    thread_.join();
}

void EventFanOut::follow() {
    auto& log = state_->events();
    std::uint64_t position = 0;
    while (!stopping_.load()) {
        if (followers_.load() == 0) {
            // Nobody to format for: the log keeps the events until somebody comes, and its
            // pushes wake nobody here meanwhile.
            std::unique_lock lock(mutex_);
            if (followers_.load() == 0 && !stopping_.load())
                clock_.wait_until(woken_, lock, clock_.now() + follow_wait);
            continue;
        }
        EventLog::Copies copies;
        {
            std::unique_lock lock(log.mutex);
            if (position == log.last_id() && !stopping_.load())
                clock_.wait_until(log.pushed, lock, clock_.now() + follow_wait);
            copies = log.copy_since(position, nullptr);
        }
        const auto page = std::move(copies).page();
        if (page.next == position) continue;
        position = page.next;
        std::vector<Block> fresh;
        fresh.reserve(page.events.size());
        for (const auto& event : page.events) {
            std::string text;
            append_sse_event(text, event);
            fresh.push_back(Block{page.next - page.events.size() + fresh.size() + 1,
                                  std::string(event_type(event)),
                                  std::make_shared<const std::string>(std::move(text))});
        }
        {
            std::lock_guard lock(mutex_);
            for (auto& block : fresh) {
                if (blocks_.size() >= EventLog::capacity) blocks_.pop_front();
                blocks_.push_back(std::move(block));
            }
            last_id_ = page.next;
        }
        changed_.notify_all();
        // Gathering for a moment before the next look lets a burst of pushes go out as one
        // batch, and spares each push a wake-up of this thread.
        std::unique_lock lock(mutex_);
        clock_.wait_until(woken_, lock, clock_.now() + gather_time);
    }
}

EventFanOut::Following::Following(EventFanOut& fan_out) : fan_out_(fan_out) {
    if (fan_out_.followers_.fetch_add(1) != 0) return;
    // Under the mirror's lock, so it can't miss the wake-up between its check and its wait.
    { std::lock_guard lock(fan_out_.mutex_); }
    fan_out_.woken_.notify_all();
}

EventFanOut::Following::~Following() {
    fan_out_.followers_.fetch_sub(1);
}

EventFanOut::Batch EventFanOut::wait_after(std::uint64_t since, platform::Clock::time_point wake,
                                           const TypeWanted& wanted) {
    Batch batch;
    std::unique_lock lock(mutex_);
    // A position past the mirror is one it has not caught up with yet.
    if (since >= last_id_) clock_.wait_until(changed_, lock, wake);
    batch.next = std::max(since, last_id_);
    if (since >= last_id_) return batch;
    const auto after = std::min<std::uint64_t>(blocks_.size(), last_id_ - since);
    for (auto it = blocks_.end() - static_cast<std::ptrdiff_t>(after); it != blocks_.end(); ++it)
        if (!wanted || wanted(it->type)) batch.blocks.push_back(it->text);
    return batch;
}

}  // namespace velmora::server::api
