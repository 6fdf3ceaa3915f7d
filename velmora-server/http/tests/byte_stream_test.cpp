// The socket stream's write time-out bounds the whole write, so a reader that takes a little
// now and then can't hold an event-stream slot for longer than the time-out.
#include "velmora/server/http/byte_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "velmora/platform/socket.hpp"

namespace velmora::server::http {
namespace {

TEST(SocketStream, ATricklingReaderCantStretchTheWriteTimeOut) {
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    ASSERT_TRUE(listener.has_value());
    auto client =
        platform::Socket::connect(*listener->local_address(), std::chrono::milliseconds(10'000));
    ASSERT_TRUE(client.has_value());
    auto served = listener->accept();
    ASSERT_TRUE(served.has_value());

    // At most 256 KiB each 20 ms: each piece of the write goes through well within the
    // time-out, the whole 16 MiB can't.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(256 * 1024);
        while (!done.load()) {
            if (auto got = client->receive(buffer); !got || *got == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    SocketStream stream(*served);
    stream.set_write_timeout(std::chrono::milliseconds(500));
    const std::vector<std::uint8_t> bytes(16 * 1024 * 1024, 'x');
    const auto written = stream.write_all(bytes);
    done.store(true);
    served->shutdown_both();
    reader.join();
    ASSERT_FALSE(written.has_value()) << "the whole write went through";
    EXPECT_TRUE(platform::is_would_block_or_timed_out(written.error()))
        << written.error().message();
}

}  // namespace
}  // namespace velmora::server::http
