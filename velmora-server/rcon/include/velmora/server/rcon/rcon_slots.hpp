// The RCON connection limits: at most 16 connections open at once, at most 4 of them from
// one IP address. A connection holds its share from acceptance until its thread ends.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::server::rcon {

class RconSlots;

// One connection's share; gives it back when dropped, also when its thread never started.
class RconSlot {
  public:
    RconSlot(RconSlots& slots, std::string address)
        : slots_(&slots), address_(std::move(address)) {}
    RconSlot(RconSlot&& other) noexcept
        : slots_(other.slots_), address_(std::move(other.address_)) {
        other.slots_ = nullptr;
    }
    RconSlot& operator=(RconSlot&&) = delete;
    RconSlot(const RconSlot&) = delete;
    ~RconSlot();

    [[nodiscard]] const std::string& address() const { return address_; }

  private:
    RconSlots* slots_;
    std::string address_;
};

class RconSlots {
  public:
    RconSlots(int total, int per_address) : total_(total), per_address_(per_address) {}
    // None when the address or the whole listener is at its limit.
    [[nodiscard]] std::optional<RconSlot> try_take(const std::string& address);
    [[nodiscard]] int open() const { return open_.load(); }

  private:
    friend class RconSlot;
    void release(const std::string& address);

    const int total_;
    const int per_address_;
    std::atomic<int> open_{0};
    std::mutex mutex_;
    std::map<std::string, int> per_address_open_;  // guarded by mutex_; only counts of 1 or more
};

}  // namespace velmora::server::rcon
