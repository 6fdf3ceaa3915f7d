// The bounded ring of recent log lines.
#include "velmora/server/state/log_ring.hpp"

namespace velmora::server {

void LogRing::append(std::string line) {
    append(std::make_shared<const std::string>(std::move(line)));
}

void LogRing::append(std::shared_ptr<const std::string> line) {
    std::lock_guard lock(mutex);
    if (lines_.size() >= capacity) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.push_back(std::move(line));
}

void LogRing::append(std::span<const std::shared_ptr<const std::string>> lines) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
        if (lines_.size() >= capacity) {
            lines_.pop_front();
            ++dropped_;
        }
        lines_.push_back(line);
    }
}

LogRing::Page LogRing::lines_since(std::uint64_t since) const {
    Page page;
    page.next = dropped_ + lines_.size();
    const std::uint64_t first = since <= dropped_ ? 0 : since - dropped_;
    for (std::uint64_t i = first; i < lines_.size(); ++i) page.lines.push_back(*lines_[i]);
    return page;
}

}  // namespace velmora::server
