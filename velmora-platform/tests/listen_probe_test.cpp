// The listen probe: a port counts as taken only while something listens on it, on its own
// address or on the wildcard beside it, and probing never takes it.
#include <gtest/gtest.h>

#include <optional>

#include "velmora/platform/socket.hpp"

namespace velmora::platform {
namespace {

TEST(ListenProbe, APortIsTakenOnlyWhileSomethingListensOnIt) {
    std::optional<Listener> listener =
        *Listener::bind(*SocketAddress::from_literal("127.0.0.1", 0));
    const std::uint16_t port = listener->local_address()->port();
    const auto loopback = *SocketAddress::from_literal("127.0.0.1", port);
    const auto wildcard = *SocketAddress::from_literal("0.0.0.0", port);

    EXPECT_TRUE(probe_listen(loopback) == std::errc::address_in_use);
    EXPECT_TRUE(probe_listen(wildcard) == std::errc::address_in_use);

    listener.reset();
    EXPECT_FALSE(probe_listen(loopback));
    // Two probes at once, as two servers starting side by side would make.
    EXPECT_FALSE(probe_listen(wildcard));
    EXPECT_TRUE(Listener::bind(loopback).has_value()) << "the probe left the port taken";
}

}  // namespace
}  // namespace velmora::platform
