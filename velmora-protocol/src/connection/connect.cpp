// Connecting to every address of a host name in turn, spaced out, the first to answer wins.
#include "velmora/protocol/connection/connect.hpp"
#include "velmora/platform/detached_thread.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace velmora::protocol {
namespace {

using Outcome = std::expected<platform::Socket, std::error_code>;

// The channel attempts report on. It outlives the caller when attempts are still running;
// an outcome sent after the caller left is dropped, which closes its socket.
struct Reports {
    std::mutex mutex;
    std::condition_variable cv;                         // with mutex: an outcome arrived
    std::deque<std::pair<std::size_t, Outcome>> queue;  // guarded by mutex
    bool receiver_gone = false;                         // guarded by mutex

    // Runs on the attempt's thread. The flag is tested under the same lock as the push, so an
    // outcome is either queued before the receiver leaves or dropped.
    void send(std::size_t index, Outcome outcome) {
        {
            std::lock_guard guard(mutex);
            if (receiver_gone) return;
            queue.emplace_back(index, std::move(outcome));
        }
        cv.notify_all();
    }
};

// Marks the receiver as gone on every way out of connect_parallel, error returns included.
struct ReceiverGuard {
    std::shared_ptr<Reports> reports;
    ~ReceiverGuard() {
        // Declared outside the locked scope, so sockets of late successes are closed after the
        // mutex is released and do not hold up a sender.
        std::deque<std::pair<std::size_t, Outcome>> late;
        {
            std::lock_guard guard(reports->mutex);
            reports->receiver_gone = true;
            late.swap(reports->queue);
        }
    }
};

}  // namespace

ConnectEnvironment ConnectEnvironment::system() {
    ConnectEnvironment env;
    env.resolve = [](const std::string& host, std::uint16_t port) {
        return platform::resolve_tcp(host, port);
    };
    env.connect = [](const platform::SocketAddress& address, std::chrono::milliseconds timeout) {
        return platform::Socket::connect(address, timeout);
    };
    // The thread is detached and nothing joins it: an attempt that lost the race runs on until its
    // connect returns.
    env.spawn = [](std::function<void()> attempt, std::size_t) -> std::error_code {
        auto started = platform::start_detached_thread(
            "velmora-connect", platform::standard_thread_stack, std::move(attempt));
        return started ? std::error_code() : started.error();
    };
    env.clock = &platform::Clock::system();
    return env;
}

DecodeResult<Connection> connect_parallel(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds timeout) {
    return connect_parallel(host, port, timeout, ConnectEnvironment::system());
}

DecodeResult<Connection> connect_parallel(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds timeout,
                                          const ConnectEnvironment& env) {
    auto resolved = env.resolve(host, port);
    if (!resolved)
        return std::unexpected(
            DecodeError::from_str(fmt::format("Unknown host {}: {}", host, resolved.error())));
    std::vector<platform::SocketAddress> addresses = std::move(*resolved);
    // IPv4 addresses go first, with the resolver's order kept within each family: v6a, v4a, v6b,
    // v4b becomes v4a, v4b, v6a, v6b.
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const auto& a) { return a.is_ipv4(); });
    if (addresses.empty())
        return std::unexpected(DecodeError::from_str(fmt::format("Unknown host {}", host)));

    auto reports = std::make_shared<Reports>();
    ReceiverGuard receiver{reports};
    // One slot per address, filled when its thread fails to start or its connect fails.
    std::vector<std::optional<std::error_code>> errors(addresses.size());
    std::size_t next = 0;
    std::size_t in_flight = 0;
    platform::Clock& clock = *env.clock;
    std::optional<platform::Socket> winner;

    // Each pass starts at most one address, then takes at most one outcome. A failure that arrives
    // early therefore starts the next address at once instead of after the full spacing.
    while (!winner) {
        if (next < addresses.size()) {
            const std::size_t index = next++;
            // Everything is captured by value, since the attempt can outlive this call and its
            // locals; the shared pointer keeps the channel alive for it.
            auto attempt = [reports, connect = env.connect, address = addresses[index], timeout,
                            index] { reports->send(index, connect(address, timeout)); };
            // An attempt that never started sends no report, so its error is recorded here and it
            // is not counted in flight.
            if (auto ec = env.spawn(std::move(attempt), index)) {
                errors[index] = ec;
            } else {
                ++in_flight;
            }
        }
        // With nothing running there is no report to wait for, and waiting would block for good.
        if (in_flight == 0) {
            if (next < addresses.size()) continue;
            // Here every address has failed, so an error is found. The one reported belongs to the
            // earliest address in the order tried, not the earliest failure.
            const auto first = std::find_if(errors.begin(), errors.end(),
                                            [](const auto& e) { return e.has_value(); });
            return std::unexpected(
                DecodeError::from_str(fmt::format("Connection refused: {}", (*first)->message())));
        }
        std::unique_lock lock(reports->mutex);
        if (next < addresses.size()) {
            const auto deadline = clock.now() + connect_attempt_spacing;
            // Looped because a wait can end without an outcome or before the deadline.
            while (reports->queue.empty() && clock.now() < deadline)
                clock.wait_until(reports->cv, lock, deadline);
            if (reports->queue.empty()) continue;  // start the next address
        } else {
            // No deadline is needed once all addresses are started: at least one attempt is in
            // flight, and each was given the timeout.
            reports->cv.wait(lock, [&] { return !reports->queue.empty(); });
        }
        auto [index, outcome] = std::move(reports->queue.front());
        reports->queue.pop_front();
        // Released before the outcome is handled, so other attempts can report meanwhile.
        lock.unlock();
        --in_flight;
        if (outcome) {
            winner = std::move(*outcome);
        } else {
            errors[index] = outcome.error();
        }
    }
    // A failure to configure the winning socket is returned as it is; the other addresses are not
    // tried again.
    return Connection::configure_socket(std::move(*winner));
}

}  // namespace velmora::protocol
