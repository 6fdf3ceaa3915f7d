// The console channel, its reader thread and the waiting room of a stopped game.
#include "velmora/server/supervisor/console.hpp"

#include <algorithm>
#include <chrono>

#include "velmora/core/unicode_space.hpp"

namespace velmora::server::supervisor {

// Tells the receiver that no more lines can come. A moved-from sender has no shared state and does
// nothing. The flag is set under the mutex, so a receiver between its check and its wait can't
// miss the wake-up.
ConsoleChannel::Sender::~Sender() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_gone = true;
    }
    shared_->arrived.notify_all();
}

// Queues one line, or returns false and drops it once the receiver is gone. The queue has no upper
// limit here, so a sender does not block on a slow reader.
bool ConsoleChannel::Sender::send(std::string line) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->receiver_gone) return false;
        shared_->lines.push_back(std::move(line));
    }
    shared_->arrived.notify_all();
    return true;
}

// Nobody is woken: a sender doesn't wait for the receiver, it just finds the flag at its next
// send.
ConsoleChannel::Receiver::~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
}

std::optional<std::string> ConsoleChannel::Receiver::try_receive() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->lines.empty()) return std::nullopt;
    std::string line = std::move(shared_->lines.front());
    shared_->lines.pop_front();
    return line;
}

bool ConsoleChannel::Receiver::sender_gone() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sender_gone;
}

// Takes no line itself: the caller follows with try_receive, which may still find nothing if the
// deadline came first.
void ConsoleChannel::Receiver::wait_for_line(platform::Clock& clock,
                                             platform::Clock::time_point deadline) {
    {
        std::unique_lock lock(shared_->mutex);
        // The conditions are tested again after each wake-up, as a condition variable can wake for
        // no reason.
        while (shared_->lines.empty() && !shared_->sender_gone && clock.now() < deadline)
            clock.wait_until(shared_->arrived, lock, deadline);
        if (!shared_->lines.empty()) return;
    }
    // Nobody can send any more (no console): only the time is left to wait for.
    if (clock.now() < deadline) clock.sleep_until(deadline);
}

std::pair<ConsoleChannel::Sender, ConsoleChannel::Receiver> ConsoleChannel::create() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
}

// Ends on a read error, at the end of the input or once the receiver is gone. Returning destroys
// `sender`, which is what sets sender_gone for the other side.
void console_thread(ReadSome input, ConsoleChannel::Sender sender) {
    LineReader reader(std::move(input), max_console_line);
    for (;;) {
        auto line = reader.next();
        if (!line || !*line) return;
        if (!sender.send(repair_utf8(std::move(**line)))) return;
    }
}

// The result is a view into `line`, which must outlive it. Both "/stop" and " //stop " give
// "stop"; a space after the slash stays.
std::string_view console_word(std::string_view line) {
    std::string_view word = core::trim_unicode_white_space(line);
    while (word.starts_with('/')) word.remove_prefix(1);
    return word;
}

// True means start the game again, false means end the server. Queued lines are all taken before
// the flags are looked at, so "start" and "stop" typed together end the server: shutdown is tested
// first.
bool wait_while_stopped(ServerState& state, ConsoleChannel::Receiver& console,
                        const std::function<std::uint64_t()>& stop_signals) {
    for (;;) {
        auto line = console.try_receive();
        if (!line) {
            if (state.shutdown_requested.load()) return false;
            if (stop_signals && stop_signals() != 0) {
                state.shutdown_requested.store(true);
                return false;
            }
            // The exchange uses the request up, so one request gives one start.
            if (state.restart_requested.exchange(false)) return true;
            state.clock().sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const std::string_view word = console_word(*line);
        if (word == "start") {
            state.restart_requested.store(true);
        } else if (word == "stop") {
            state.shutdown_requested.store(true);
        } else {
            state.log("INFO", stopped_hint);
        }
    }
}

}  // namespace velmora::server::supervisor
