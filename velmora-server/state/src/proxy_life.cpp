// The state's link to the player proxy: every event under one lock, nothing without a proxy.
#include "velmora/server/proxy_life.hpp"

namespace velmora::server {

void ProxyLink::set(std::shared_ptr<ProxyLife> proxy) {
    std::lock_guard lock(mutex_);
    proxy_ = std::move(proxy);
}

std::shared_ptr<ProxyLife> ProxyLink::get() const {
    std::lock_guard lock(mutex_);
    return proxy_;
}

void ProxyLink::game_started(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    if (proxy_) proxy_->game_started(pid);
}

void ProxyLink::game_up() {
    std::lock_guard lock(mutex_);
    if (proxy_) proxy_->game_up();
}

void ProxyLink::hold_for_restart(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mutex_);
    if (proxy_) proxy_->hold_for_restart(pid);
}

void ProxyLink::expect_stop() {
    std::lock_guard lock(mutex_);
    if (proxy_) proxy_->expect_stop();
}

void ProxyLink::game_ended(bool stop) {
    std::lock_guard lock(mutex_);
    if (proxy_) proxy_->game_ended(stop);
}

}  // namespace velmora::server
