// The bounded ring of recent log lines.
#include "velmora/server/log_ring.hpp"

namespace velmora::server {

void LogRing::append_locked(std::string_view line) {
    if (lines_.full()) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.push_back(line);
}

void LogRing::append(std::string_view line) {
    std::lock_guard lock(mutex);
    append_locked(line);
}

void LogRing::append(std::span<const std::string_view> lines) {
    std::lock_guard lock(mutex);
    for (const auto line : lines) append_locked(line);
}

LogRing::Page LogRing::lines_since(std::uint64_t since) const {
    Page page;
    page.next = dropped_ + lines_.size();
    const std::uint64_t first = since <= dropped_ ? 0 : since - dropped_;
    for (std::uint64_t i = first; i < lines_.size(); ++i) page.lines.emplace_back(lines_[i]);
    return page;
}

}  // namespace velmora::server
