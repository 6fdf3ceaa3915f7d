// The open-connection count of one listener: a connection holds a slot from acceptance until
// its socket is closed, and a listener never serves more than `limit` at once.
#pragma once

#include <atomic>
#include <optional>

namespace velmora::server::api {

inline constexpr int connection_limit = 64;

class ConnectionSlots;

// Gives its slot back when dropped, also when the connection's thread never started.
class SlotGuard {
  public:
    explicit SlotGuard(ConnectionSlots& slots) : slots_(&slots) {}
    SlotGuard(SlotGuard&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    SlotGuard& operator=(SlotGuard&&) = delete;
    SlotGuard(const SlotGuard&) = delete;
    ~SlotGuard();

  private:
    ConnectionSlots* slots_;
};

class ConnectionSlots {
  public:
    explicit ConnectionSlots(int limit = connection_limit) : limit_(limit) {}
    // None when `limit` slots are taken.
    [[nodiscard]] std::optional<SlotGuard> try_take();
    [[nodiscard]] int open() const { return open_.load(); }

  private:
    friend class SlotGuard;
    const int limit_;
    std::atomic<int> open_{0};
};

}  // namespace velmora::server::api
