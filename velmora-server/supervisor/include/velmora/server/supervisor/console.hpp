// The operator's console: a reader thread passes each line of standard input into a channel,
// and whoever runs the game reads it (the game session while the game runs, the waiting room
// while it is stopped). A channel whose reader went away refuses lines, so the console
// thread ends; a channel whose sender ended reads as empty.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "velmora/server/server_state.hpp"
#include "velmora/server/supervisor/line_reader.hpp"

namespace velmora::server::supervisor {

class ConsoleChannel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::string> lines;  // guarded by mutex
        bool sender_gone = false;       // guarded by mutex
        bool receiver_gone = false;     // guarded by mutex
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender();
        // False when the receiver is gone.
        [[nodiscard]] bool send(std::string line);

      private:
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver();
        // A waiting line, without blocking.
        [[nodiscard]] std::optional<std::string> try_receive();
        [[nodiscard]] bool sender_gone() const;
        // Waits on `clock` until a line is waiting or `deadline`; a plain sleep once the
        // sender has gone.
        void wait_for_line(platform::Clock& clock, platform::Clock::time_point deadline);

      private:
        std::shared_ptr<Shared> shared_;
    };

    [[nodiscard]] static std::pair<Sender, Receiver> create();
};

// Console lines are capped like the game's.
inline constexpr std::size_t max_console_line = 1024 * 1024;

// Reads standard input (or `input`) line by line into the channel until it ends, fails, or
// nobody listens any more.
void console_thread(ReadSome input, ConsoleChannel::Sender sender);

// A console line as a command word: Unicode white space trimmed at both ends and every
// leading "/" removed (the game's own commands may be typed with their slash).
[[nodiscard]] std::string_view console_word(std::string_view line);

inline constexpr std::string_view stopped_hint =
    "The game is stopped: type `start` to start it, `stop` to end the server";

// The game loop's waiting room while the game is stopped: true when the game should start
// again, false when the server should end. Polls every 50 ms on `clock`; `stop_signals` gives
// the count of console control events (Ctrl-C and the like) so far.
[[nodiscard]] bool wait_while_stopped(ServerState& state, ConsoleChannel::Receiver& console,
                                      const std::function<std::uint64_t()>& stop_signals);

}  // namespace velmora::server::supervisor
