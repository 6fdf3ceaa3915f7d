// The last 2000 log lines of supervisor and game, numbered from the start of the process so
// a reader can ask for "the lines after the Nth" across the ring's turnover.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velmora::server {

class LogRing {
  public:
    static constexpr std::size_t capacity = 2000;

    struct Page {
        std::uint64_t next = 0;  // the number of the newest line
        std::vector<std::string> lines;
    };

    // Guards the held lines and the count of dropped ones.
    mutable std::mutex mutex;

    // Takes `mutex` itself; drops the oldest line when 2000 are held.
    void append(std::string line);
    void append(std::shared_ptr<const std::string> line);
    void append(std::span<const std::shared_ptr<const std::string>> lines);

    // The caller holds `mutex`. Copies of the lines numbered after `since`, oldest first (all
    // held lines when `since` is at or before the first held one).
    [[nodiscard]] Page lines_since(std::uint64_t since) const;

  private:
    std::deque<std::shared_ptr<const std::string>>
        lines_;                  // guarded by mutex; line i is number dropped_ + i + 1
    std::uint64_t dropped_ = 0;  // guarded by mutex
};

}  // namespace velmora::server
