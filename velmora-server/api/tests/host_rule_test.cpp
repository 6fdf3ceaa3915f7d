// Host header rules and local addresses.
#include <gtest/gtest.h>

#include "velmora/platform/socket_address.hpp"
#include "velmora/server/api/host_rule.hpp"

namespace velmora::server::api {
namespace {

// Dereferences the parse result directly, so the text must be a valid address with its port, and
// IPv6 needs brackets.
platform::SocketAddress address(std::string_view text) {
    return *platform::parse_socket_address(text);
}

TEST(HostRule, AllowsOnlyNamesThatCantBeRebound) {
    struct Case {
        const char* bound;
        const char* host;
        bool allowed;
    };
    const std::string tail = std::string("box") + std::string(tailnet_dns_suffix());
    const Case cases[] = {
        {"127.0.0.1:8131", "127.0.0.1:8131", true},
        {"127.0.0.1:8131", "localhost:8131", true},
        {"127.0.0.1:8131", "LocalHost:8131", true},
        {"127.0.0.1:8131", "myhost", true},
        {"127.0.0.1:8131", "my-host-2:8131", true},
        {"127.0.0.1:8131", "localhost", false},
        {"127.0.0.1:8131", "127.0.0.1", false},
        {"127.0.0.1:8131", "localhost:8132", false},
        {"127.0.0.1:8131", "localhost:08131", false},
        {"127.0.0.1:8131", "[::1]:8131", false},
        {"127.0.0.1:8131", "evil.example.com:8131", false},
        {"127.0.0.1:8131", "myhost:9999", false},
        {"127.0.0.1:8131", "my_host", false},
        {"127.0.0.1:8131", ":8131", false},
        {"127.0.0.1:8131", "", false},
        {"[::1]:8131", "[::1]:8131", true},
        {"[::1]:8131", "localhost:8131", true},
        {"0.0.0.0:8130", "192.168.1.20:8130", true},
        {"0.0.0.0:8130", "192.168.1.20:8131", false},
        {"0.0.0.0:8130", "localhost:8130", true},
        {"100.101.102.103:8131", "localhost:8131", false},
        {"100.101.102.103:8131", "100.101.102.103:8131", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bound) + " / " + c.host);
        EXPECT_EQ(host_allowed(c.host, address(c.bound)), c.allowed);
    }
    // Names under the tailnet suffix are the dotted exception: they pass without a port, with the
    // bound port and with extra labels, but not with a different port.
    EXPECT_TRUE(host_allowed(tail, address("127.0.0.1:8131")));
    EXPECT_TRUE(host_allowed("a.b." + tail + ":8131", address("127.0.0.1:8131")));
    EXPECT_FALSE(host_allowed(tail + ":1", address("127.0.0.1:8131")));
}

TEST(HostRule, LocalAddressesAreLoopbackAndTheTailnet) {
    struct Case {
        const char* address;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1:1", true},
        {"127.255.0.9:1", true},
        {"100.64.0.0:1", true},
        {"100.127.255.255:1", true},
        {"100.63.255.255:1", false},
        {"100.128.0.0:1", false},
        {"0.0.0.0:1", false},
        {"192.168.0.1:1", false},
        {"[::1]:1", true},
        {"[fd7a:115c:a1e0::5]:1", true},
        {"[fd7a:115c:a1e1::5]:1", false},
        {"[::]:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_local_address(address(c.address)), c.local);
    }
}

}  // namespace
}  // namespace velmora::server::api
