// UDP sockets: one datagram each way, oversized datagrams dropped whole, and the address forms
// servers key their peers by.
#include <gtest/gtest.h>

#include "velmora/platform/udp_socket.hpp"

namespace velmora::platform {
namespace {

TEST(UdpSocket, ADatagramEachWayAndAnOversizedOneDropped) {
    auto server = UdpSocket::bind(*SocketAddress::from_literal("127.0.0.1", 0));
    auto client = UdpSocket::bind(*SocketAddress::from_literal("127.0.0.1", 0));
    ASSERT_TRUE(server && client);
    // These calls return an error code, so false means success. The timeout turns a lost datagram
    // into a failed test instead of an endless wait.
    ASSERT_FALSE(server->set_receive_timeout(10'000));
    ASSERT_FALSE(client->set_receive_timeout(10'000));
    const auto to = *server->local_address();
    const std::vector<std::uint8_t> big(100, 1);
    const std::vector<std::uint8_t> small = {1, 2, 3};
    ASSERT_FALSE(client->send_to(big, to));
    ASSERT_FALSE(client->send_to(small, to));
    // 64 bytes lie between the two datagrams: the 3 bytes fit, the 100 don't.
    std::array<std::uint8_t, 64> buffer{};
    SocketAddress from;
    auto first = server->receive_from(buffer, from);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), std::make_error_code(std::errc::message_size));
    auto second = server->receive_from(buffer, from);
    ASSERT_TRUE(second);
    // The oversized datagram was used up by the failed call. Were its rest kept, this read would
    // return the 36 bytes left over instead of the 3.
    EXPECT_EQ(*second, 3U);
    EXPECT_EQ(from.port(), client->local_address()->port());
    // Answers the address that receive_from filled in, which shows it can be used as a destination
    // as it is.
    ASSERT_FALSE(server->send_to(std::span(buffer.data(), 3), from));
    auto answer = client->receive_from(buffer, from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 3U);
}

TEST(UdpSocket, MappedAddressesAreTheirIpv4Form) {
    struct Case {
        const char* literal;
        const char* text;
        bool ipv4;
    };
    // The last literal ends in the same bits as the first, since ffff:a01:203 is ffff and then
    // 10.1.2.3. It isn't a mapped address, because the 80 bits before them aren't zero, and so it
    // must stay IPv6.
    for (const auto& c : {Case{"::ffff:10.1.2.3", "10.1.2.3", true},
                          Case{"10.1.2.3", "10.1.2.3", true}, Case{"::1", "::1", false},
                          Case{"2001:db8::ffff:a01:203", "2001:db8::ffff:a01:203", false}}) {
        const auto address = *SocketAddress::from_literal(c.literal, 25565);
        EXPECT_EQ(ip_text(address), c.text) << c.literal;
        const auto plain = without_ipv4_mapping(address);
        EXPECT_EQ(plain.is_ipv4(), c.ipv4) << c.literal;
        EXPECT_EQ(plain.port(), 25565) << c.literal;
    }
    // A default address holds neither family, so there is no IP to print and a placeholder comes
    // back instead of an error.
    EXPECT_EQ(ip_text(SocketAddress()), "?");
}

}  // namespace
}  // namespace velmora::platform
