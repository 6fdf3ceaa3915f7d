// The proxy's housekeeping: keep-alives to held clients, hold time-outs and resume starts.
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/proxy_session.hpp"

namespace velmora::proxy {

void PlayerProxy::keep_alive_pass(platform::Clock::time_point) {}

void PlayerProxy::keep_alive_loop() {
    for (;;) {
        clock().sleep_for(std::chrono::seconds(1));
        keep_alive_pass(clock().now());
    }
}

}  // namespace velmora::proxy
