// The last 2000 log lines of supervisor and game, numbered from the start of the process so
// a reader can ask for "the lines after the Nth" across the ring's turnover.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server/text_ring.hpp"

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

    // Take `mutex` themselves; drop the oldest line when 2000 are held.
    void append(std::string_view line);
    void append(std::span<const std::string_view> lines);

    // The caller holds `mutex`. Copies of the lines numbered after `since`, oldest first (all
    // held lines when `since` is at or before the first held one).
    [[nodiscard]] Page lines_since(std::uint64_t since) const;

  private:
    void append_locked(std::string_view line);

    TextRing lines_{capacity};   // guarded by mutex; line i is number dropped_ + i + 1
    std::uint64_t dropped_ = 0;  // guarded by mutex
};

}  // namespace velmora::server
