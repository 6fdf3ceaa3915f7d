// Connections over an in-process pipe and over loopback TCP: frame assembly across
// receives, consistency after failures, compression, encryption against the JDK's
// cipher (also when switched on with bytes already buffered), the session hooks, and frames
// relayed from one connection to another without being compressed again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <deque>
#include <sstream>
#include <thread>

#include "hex_text.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace velmora::protocol {
namespace {

using test::Bytes;
using test::hex;
using test::to_hex;

// Sixteen bytes, used for both directions of a connection and passed to the Java programs in hex,
// so that both ends start from the same cipher state.
const SharedSecret secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Builds the form that write_packet takes and a frame wraps: the id as a VarInt, then the body.
// packet(7, AA BB CC) gives 07 AA BB CC.
Bytes packet(std::int32_t id, const Bytes& body) {
    PacketWriter w;
    w.write_varint(id);
    w.write_bytes(body);
    return std::move(w).into_bytes();
}

// Without a threshold the body is the packet itself. With one, encode_body puts a data length in
// front: 0 for a packet below the threshold, otherwise the uncompressed size followed by the
// deflated bytes.
Bytes network_frame(const Bytes& pkt, CompressionSetting compression = std::nullopt) {
    Bytes out;
    write_frame(out, FrameCodec::encode_body(pkt, compression).value(), Framing::Network);
    return out;
}

// In-process frames have no compression layer: an eight-byte little-endian length, then the packet
// as it is.
Bytes memory_frame(const Bytes& pkt) {
    Bytes out;
    write_frame(out, pkt, Framing::InProcess);
    return out;
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. A pipe holds
// a limited amount, so large data needs a reader working on another thread.
void write_all(MemoryPipeHandle& h, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) done += h.write(std::span(bytes).subspan(done)).value();
}

// The connection under test and the bare other end of its pipe. Replacing or destroying the peer
// handle closes the pipe, which the connection then sees as the end of the stream.
struct PipePair {
    Connection connection;
    MemoryPipeHandle peer;
};

PipePair pipe_connection() {
    auto [a, b] = MemoryPipe::create();
    return {Connection::create(Stream(std::move(a))).value(), std::move(b)};
}

// Turns a result into one string so that packets and failures compare alike: id 7 with AA BB CC
// reads "7:aabbcc", and a failure reads "error: " and its message.
std::string read_result(Connection& c) {
    auto p = c.read_packet();
    if (!p) return "error: " + p.error().message;
    return std::to_string(p->id) + ":" + to_hex(p->body);
}

TEST(Connection,
     a_frame_fed_one_byte_at_a_time_is_assembled_and_a_timeout_keeps_the_partial_frame) {
    auto [conn, peer] = pipe_connection();
    ASSERT_TRUE(
        conn.set_read_timeout(std::chrono::nanoseconds(0)));  // pipes take zero: fail at once
    // The frame has 12 bytes: 8 of length, 1 of id and 3 of body. The first 11 each end in a
    // timeout, whether they belong to the length or to the packet, and the twelfth completes it.
    const Bytes frame = memory_frame(packet(7, hex("AA BB CC")));
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        write_all(peer, Bytes{frame[i]});
        EXPECT_EQ(read_result(conn), "error: Timed out") << i;
    }
    write_all(peer, Bytes{frame.back()});
    EXPECT_EQ(read_result(conn), "7:aabbcc");
}

TEST(Connection, frames_received_together_are_returned_without_further_receives) {
    auto [conn, peer] = pipe_connection();
    Bytes all;
    for (int i = 0; i < 3; ++i) {
        // Packet i has i body bytes, so the frames differ in length and a wrong boundary between
        // them would change the results.
        const Bytes f = memory_frame(packet(i, Bytes(static_cast<std::size_t>(i), 0x11)));
        all.insert(all.end(), f.begin(), f.end());
    }
    write_all(peer, all);
    // Once the peer is gone any further receive would report the end, so a spare receive
    // between the frames would show up as an error.
    peer = MemoryPipeHandle();
    EXPECT_EQ(read_result(conn), "0:");
    EXPECT_EQ(read_result(conn), "1:11");
    EXPECT_EQ(read_result(conn), "2:1111");
    // The end of the stream is reported only after the buffered frames have been handed out.
    EXPECT_EQ(read_result(conn), "error: Connection closed by the server");
}

TEST(Connection, in_process_frames_are_capped_and_empty_ones_skipped) {
    auto [conn, peer] = pipe_connection();
    write_all(peer, hex("00 00 00 00 00 00 00 00"));  // empty frame
    write_all(peer, memory_frame(packet(3, {})));
    // The empty frame has no id to return, so the same call reads on to the next frame.
    EXPECT_EQ(read_result(conn), "3:");
    // A forged 2^40 length is refused instead of growing the buffer towards it.
    write_all(peer, hex("00 00 00 00 00 01 00 00"));
    // The length is little-endian, so the 01 in the sixth byte counts 2^40, which is
    // 1099511627776.
    EXPECT_EQ(read_result(conn),
              "error: memory frame length 1099511627776 is larger than protocol maximum");

    auto [writer, reader] = pipe_connection();
    // One byte over the limit fails on the writing side as well, and the error carries the limit
    // as data, not only as text.
    const auto big = writer.write_packet(Bytes(max_uncompressed_packet + 1, 0));
    ASSERT_FALSE(big);
    EXPECT_EQ(std::get<FrameTooLarge>(*big.error().detail).limit, max_uncompressed_packet);
}

TEST(Connection, the_room_a_large_frame_needed_is_given_back_before_the_next_receive) {
    auto [conn, peer] = pipe_connection();
    const Bytes big = packet(1, Bytes(std::size_t{2} << 20, 0x5A));
    // Two megabytes are more than the pipe holds, so the writer needs its own thread while this
    // one drains the pipe.
    std::thread writer([&, &peer = peer] { write_all(peer, memory_frame(big)); });
    auto got = conn.read_packet();
    writer.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body.size(), std::size_t{2} << 20);
    // The buffer keeps its size when the packet is returned. It shrinks during the next read, as
    // the second check below shows.
    EXPECT_GE(conn.reader().receive_room(), std::size_t{2} << 20);
    write_all(peer, memory_frame(packet(2, hex("01"))));
    EXPECT_EQ(read_result(conn), "2:01");
    EXPECT_LE(conn.reader().receive_room(), std::size_t{256} << 10);
}

TEST(Connection, a_bad_frame_is_consumed_and_the_next_frame_is_read) {
    auto [conn, peer] = pipe_connection();
    // The fifth byte still has its continuation bit set, and a VarInt ends after five bytes at the
    // latest. The frame's own length is right, so the reader knows where the next frame starts.
    write_all(peer, memory_frame(hex("FF FF FF FF 80")));  // id VarInt too big
    write_all(peer, memory_frame(packet(9, hex("01"))));
    EXPECT_EQ(read_result(conn), "error: VarInt too big");
    EXPECT_EQ(read_result(conn), "9:01");
}

TEST(Connection, pipe_round_trip_with_encryption_in_both_directions) {
    auto [a, b] = MemoryPipe::create();
    auto left = Connection::create(Stream(std::move(a))).value();
    auto right = Connection::create(Stream(std::move(b))).value();
    // The cipher state runs on from packet to packet in each direction, so both ends must switch
    // encryption on at the same point of the stream.
    left.enable_encryption(secret);
    right.enable_encryption(secret);
    for (int i = 0; i < 20; ++i) {
        // Body sizes run from 0 to 703 bytes in steps of 37. A cipher state that was lost between
        // two packets would garble the next one.
        const Bytes body(static_cast<std::size_t>(i * 37), static_cast<std::uint8_t>(i));
        ASSERT_TRUE(left.write_packet(packet(i, body)));
        auto got = right.read_packet().value();
        EXPECT_EQ(got.id, i);
        EXPECT_EQ(got.body, body);
    }
    ASSERT_TRUE(right.write_packet(packet(1, hex("CAFE"))));
    EXPECT_EQ(read_result(left), "1:cafe");
    // One set of counters serves both directions: the left side wrote the twenty packets of the
    // loop and read the single reply.
    EXPECT_EQ(left.counters()->packets_written.load(), 20u);
    EXPECT_EQ(left.counters()->packets_read.load(), 1u);
}

TEST(Connection, split_halves_read_and_write_on_two_threads_at_once) {
    auto [a, b] = MemoryPipe::create();
    auto [left_reader, left_writer] = Connection::create(Stream(std::move(a))).value().split();
    auto [right_reader, right_writer] = Connection::create(Stream(std::move(b))).value().split();
    // At 1000 body bytes each, this is about 300 KB in each direction.
    constexpr int count = 300;
    // Both sides write more than the pipe holds while the other side is still writing, so
    // neither direction can be served by a single thread.
    auto pump = [](ConnectionWriter& writer) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(writer.write_packet(packet(i, Bytes(1000, static_cast<std::uint8_t>(i)))));
    };
    auto drain = [](ConnectionReader& reader) {
        for (int i = 0; i < count; ++i) {
            auto p = reader.read_packet();
            ASSERT_TRUE(p) << p.error().message;
            // The id is the packet's place in the sequence, so a lost, repeated or reordered
            // packet fails here.
            ASSERT_EQ(p->id, i);
            ASSERT_EQ(p->body, Bytes(1000, static_cast<std::uint8_t>(i)));
        }
    };
    std::thread t1([&] { pump(left_writer); });
    std::thread t2([&] { pump(right_writer); });
    std::thread t3([&] { drain(left_reader); });
    // The fourth loop runs on the test's own thread. The other three must already be running, or
    // the two writers would block on full pipes.
    drain(right_reader);
    t1.join();
    t2.join();
    t3.join();
    // The reading half also sees the packets written, because both halves of a split connection
    // share one set of counters.
    EXPECT_EQ(left_reader.counters()->packets_read.load(), static_cast<std::uint64_t>(count));
    EXPECT_EQ(left_reader.counters()->packets_written.load(), static_cast<std::uint64_t>(count));
}

// ---- TCP ----

struct TcpPair {
    // The accepted side is wrapped as a connection; the client side stays a bare socket so that
    // tests can send and inspect raw bytes.
    Connection connection;
    platform::Socket peer;
};

TcpPair tcp_connection() {
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0)).value();
    const auto address = listener.local_address().value();
    // Connecting before accepting works on one thread because the system completes the connection
    // in the listener's queue. The listener closes on return, which leaves the accepted socket
    // open.
    auto client = platform::Socket::connect(address, std::chrono::milliseconds(2000)).value();
    auto server = listener.accept().value();
    return {Connection::configure_socket(std::move(server)).value(), std::move(client)};
}

void send_all(platform::Socket& s, const Bytes& bytes) {
    // A send may take fewer bytes than offered, so the loop continues from the count already sent.
    std::size_t done = 0;
    while (done < bytes.size()) done += s.send(std::span(bytes).subspan(done)).value();
}

// A relay flushes what it holds when no frame is buffered; one waiting behind an empty frame
// would keep it until the peer sent more.
TEST(Connection, a_buffered_empty_frame_is_no_frame_to_wait_for) {
    // The way of sending is a parameter, so the same steps run over a pipe and over TCP, each with
    // its own form of an empty frame.
    const auto check = [](Connection& conn, const auto& send, const Bytes& frame,
                          const Bytes& empty) {
        // A frame, an empty one, a frame, two empty ones: received in one go.
        Bytes all;
        // The order matters: the middle empty frame must be looked past to find the second packet,
        // and the two at the end must not count as something to wait for.
        for (const auto* part : {&frame, &empty, &frame, &empty, &empty})
            all.insert(all.end(), part->begin(), part->end());
        send(all);
        EXPECT_EQ(read_result(conn), "1:11");
        EXPECT_TRUE(conn.reader().frame_buffered()) << "a frame behind the empty one";
        EXPECT_EQ(read_result(conn), "1:11");
        EXPECT_FALSE(conn.reader().frame_buffered()) << "only empty frames left";
    };
    {
        SCOPED_TRACE("in-process");
        auto [conn, peer] = pipe_connection();
        check(
            conn, [&peer](const Bytes& b) { write_all(peer, b); },
            memory_frame(packet(1, hex("11"))), hex("00 00 00 00 00 00 00 00"));
    }
    {
        SCOPED_TRACE("compressed");
        auto [conn, peer] = tcp_connection();
        // The packet here has two bytes, under the threshold, so its frame also starts with a data
        // length of 0. An empty frame is told apart only by having nothing after it.
        conn.set_compression(256);
        // Length 1: a data length of 0 and no packet.
        check(
            conn, [&peer](const Bytes& b) { send_all(peer, b); },
            network_frame(packet(1, hex("11")), 256), hex("01 00"));
    }
}

TEST(Connection, tcp_compression_threshold_and_bad_bodies) {
    auto [conn, peer] = tcp_connection();
    conn.set_compression(64);
    Bytes stream;
    auto add = [&](const Bytes& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(network_frame(packet(1, Bytes(10, 1)), 64));    // below: data length 0
    add(network_frame(packet(2, Bytes(5000, 2)), 64));  // compressed
    add(hex("01 00"));                                  // only a data length of 0: skipped
    // The frame length is 4 and the data length 0x20, or 32. A packet that small should have been
    // sent uncompressed, so the frame is refused before anything is inflated.
    add(hex("04 20 78 00 00"));                         // data length 32 < 64
    // C0 00 is the VarInt 64, which just meets the threshold, so the body is inflated. The stream
    // ends after an empty block, without the 64 bytes promised and without a checksum.
    add(hex("06 C0 00 78 9C 03 00"));                   // 64 declared, stream broken
    add(network_frame(packet(3, hex("33")), 64));
    send_all(peer, stream);
    EXPECT_EQ(read_result(conn), "1:" + to_hex(Bytes(10, 1)));
    EXPECT_EQ(read_result(conn), "2:" + to_hex(Bytes(5000, 2)));
    EXPECT_EQ(read_result(conn),
              "error: Badly compressed packet - size of 32 is below server threshold of 64");
    // Only the common prefix is compared; the reason after it is left open here.
    EXPECT_TRUE(read_result(conn).starts_with("error: Badly compressed packet - "));
    EXPECT_EQ(read_result(conn), "3:33");
    // Only the three packets handed out are counted, not the skipped frame or the two refused
    // ones.
    EXPECT_EQ(conn.counters()->packets_read.load(), 3u);

    // -1 turns compression off again.
    conn.set_compression(-1);
    // Without compression the body starts with the id right away. A reader still expecting a data
    // length would take the id 4 for one.
    send_all(peer, network_frame(packet(4, Bytes(300, 4))));
    EXPECT_EQ(read_result(conn), "4:" + to_hex(Bytes(300, 4)));
}

TEST(Connection, tcp_peer_closing_mid_frame_and_a_timeout_with_half_a_frame) {
    {
        auto [conn, peer] = tcp_connection();
        // The packet has 101 bytes and its length fits in one, so the frame has 102: 50 arrive
        // before the timeout and 52 after it.
        const Bytes frame = network_frame(packet(5, Bytes(100, 5)));
        ASSERT_TRUE(conn.set_read_timeout(std::chrono::milliseconds(20)));
        send_all(peer, Bytes(frame.begin(), frame.begin() + 50));
        EXPECT_EQ(read_result(conn), "error: Timed out");
        send_all(peer, Bytes(frame.begin() + 50, frame.end()));
        EXPECT_EQ(read_result(conn), "5:" + to_hex(Bytes(100, 5)));
        // Removing the limit makes the next read wait for the peer's close, so it cannot end in a
        // timeout instead.
        ASSERT_TRUE(conn.set_read_timeout(std::nullopt));

        send_all(peer, Bytes(frame.begin(), frame.begin() + 10));
        // Replacing the socket closes it with 10 of the 102 bytes sent. A partial frame at the end
        // of the stream is reported as a close, not as a packet.
        peer = platform::Socket();
        EXPECT_EQ(read_result(conn), "error: Connection closed by the server");
    }
    {
        auto [conn, peer] = tcp_connection();
        // Unlike a pipe, a socket refuses zero, because the socket option reads a zero timeout as
        // no timeout at all.
        const auto zero = conn.set_read_timeout(std::chrono::nanoseconds(0));
        ASSERT_FALSE(zero);
        EXPECT_EQ(zero.error().message, "cannot set a 0 duration timeout");
#ifndef _WIN32
        // 1.5 ms and one nanosecond is rounded up to 2 ms, so a read does not give up earlier than
        // asked.
        ASSERT_TRUE(conn.set_read_timeout(std::chrono::nanoseconds(1'500'001)));
        timeval tv{};
        socklen_t len = sizeof tv;
        // The value is read back from the system, which checks what was really set on the socket
        // and not just the conversion.
        ASSERT_EQ(getsockopt(conn.reader().stream().socket()->handle(), SOL_SOCKET, SO_RCVTIMEO,
                             &tv, &len),
                  0);
        // The kernel may round the stored value up to its tick; never below what we asked.
        const auto ms = tv.tv_sec * 1000 + tv.tv_usec / 1000;
        EXPECT_GE(ms, 2);
        EXPECT_LT(ms, 20);
#endif
    }
}

TEST(Connection, socket_timeout_conversion) {
    using std::chrono::nanoseconds;
    struct Case {
        std::int64_t ns;
        std::optional<std::uint32_t> ms;
    };
    // One nanosecond becomes 1 ms and not 0, which a socket would take as waiting without end. The
    // fifth case is the largest value 32 bits hold, and the last one, far above it, is held at
    // that limit.
    const Case cases[] = {
        {0, std::nullopt},
        {1, 1},
        {1'000'000, 1},
        {1'500'001, 2},
        {4'294'967'295'000'000LL, 4294967295u},
        {9'223'372'036'854'775'807LL, 4294967295u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(socket_timeout_milliseconds(nanoseconds(c.ns)), c.ms) << c.ns;
}

TEST(Connection, a_shutdown_from_another_thread_ends_a_blocked_read) {
    auto [conn, peer] = tcp_connection();
    // The clone refers to the same socket, so shutting it down ends the read on the connection
    // while the peer is still open. The result is the same if the shutdown comes before the read.
    auto clone = conn.reader().stream().try_clone().value();
    std::thread stopper([&] { clone.shutdown(); });
    EXPECT_EQ(read_result(conn), "error: Connection closed by the server");
    stopper.join();
}

// ---- encryption against the JDK ----

std::string java_encrypt(const Bytes& plain) {
    // Each call is a new process with a fresh cipher state, so frames that follow each other on
    // the wire must be passed in one call. Text goes both ways as one line of hex.
    const auto result =
        VELMORA_RUN_JAVA("CipherPeer", {"encrypt", to_hex(secret)}, to_hex(plain) + "\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The line ending is "\n" or "\r\n" depending on the platform, and neither belongs to the hex
    // text.
    std::string line = result.out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

TEST(Connection, encryption_switched_on_with_the_peers_encrypted_bytes_already_buffered) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    auto [conn, peer] = tcp_connection();
    Bytes encrypted_part;
    for (int i = 0; i < 3; ++i) {
        const Bytes f =
            network_frame(packet(10 + i, Bytes(static_cast<std::size_t>(40 + i), 0x5A)));
        encrypted_part.insert(encrypted_part.end(), f.begin(), f.end());
    }
    Bytes wire = network_frame(packet(1, hex("01")));  // the last plain packet
    // The three frames are encrypted as one run because CFB8 chains across frame borders;
    // encrypted one by one, the second would not match the stream.
    const Bytes cipher = hex(java_encrypt(encrypted_part));
    wire.insert(wire.end(), cipher.begin(), cipher.end());
    send_all(peer, wire);  // one send: the encrypted frames arrive with the plain one

    EXPECT_EQ(read_result(conn), "1:01");
    // The cipher bytes received along with the first packet are still in the buffer, so switching
    // encryption on must decrypt them as well as what arrives later.
    conn.enable_encryption(secret);
    EXPECT_EQ(read_result(conn), "10:" + to_hex(Bytes(40, 0x5A)));
    // A second call must not decrypt the buffered (already plain) bytes again.
    conn.enable_encryption(secret);
    EXPECT_EQ(read_result(conn), "11:" + to_hex(Bytes(41, 0x5A)));
    EXPECT_EQ(read_result(conn), "12:" + to_hex(Bytes(42, 0x5A)));
}

TEST(Connection, what_we_write_encrypted_is_the_jdk_cipher_of_the_frames) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    auto [conn, peer] = tcp_connection();
    conn.enable_encryption(secret);
    // With a threshold of 16, the first packet of 101 bytes is compressed and the second of 3
    // bytes is not, so both body forms pass through the cipher.
    conn.set_compression(16);
    const Bytes a = packet(2, Bytes(100, 0x42));
    const Bytes b = packet(3, hex("0102"));
    ASSERT_TRUE(conn.write_packet(a));
    ASSERT_TRUE(conn.write_packet(b));
    Bytes plain = network_frame(a, 16);
    const Bytes fb = network_frame(b, 16);
    plain.insert(plain.end(), fb.begin(), fb.end());
    // CFB8 does not change the length, so the encrypted stream has exactly as many bytes as the
    // plain frames.
    Bytes got(plain.size());
    std::size_t have = 0;
    while (have < got.size()) {
        const auto n = peer.receive(std::span(got).subspan(have)).value();
        // A receive of zero bytes means the connection was closed; without this check the loop
        // would go on forever.
        ASSERT_GT(n, 0u);
        have += n;
    }
    // The whole stream is compared at once, so a cipher state that was restarted between the two
    // frames would show up in the second.
    EXPECT_EQ(to_hex(got), java_encrypt(plain));
}

// The byte pattern expected from both ends, starting at the id and going up by 7: id 7 with three
// bytes gives 07 0E 15. A mixed-up packet or a shifted body does not match it.
Bytes java_peer_body(int id, std::size_t size) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(id)) & 0xFF);
    return body;
}

TEST(Connection, a_java_client_logs_in_with_encryption_and_compression_both_ways) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0)).value();
    const auto port = listener.local_address().value().port();
    std::vector<std::string> received;
    // Set by the server thread and read by the test's own thread while the server may still be
    // running, hence atomic.
    std::atomic<bool> accepted{false};
    std::thread server([&] {
        auto conn = Connection::configure_socket(listener.accept().value()).value();
        accepted = true;
        ASSERT_TRUE(
            conn.set_read_timeout(std::chrono::seconds(20)));  // never hang on a failed peer
        // The first packet is read before encryption is on, so it arrives in plain form; what the
        // client sends next is encrypted and compressed.
        received.push_back(read_result(conn));
        // The peer's encrypted bytes may already sit in our buffer here.
        conn.enable_encryption(secret);
        conn.set_compression(256);
        for (int i = 0; i < 3; ++i) received.push_back(read_result(conn));
        // The sizes lie below the threshold of 256, just above it and far above it, so the writer
        // uses both body forms.
        for (const auto& [id, size] : {std::pair{7, 10}, std::pair{8, 300}, std::pair{9, 150000}})
            ASSERT_TRUE(
                conn.write_packet(packet(id, java_peer_body(id, static_cast<std::size_t>(size)))));
    });
    const auto result =
        VELMORA_RUN_JAVA("ConnectionPeer", {std::to_string(port), "256", to_hex(secret)});
    // If the Java program ended without connecting, accept() would block and the join below would
    // hang. This connection lets it return, and the reads then fail instead.
    if (!accepted)
        (void)platform::Socket::connect(listener.local_address().value(), std::chrono::seconds(2));
    server.join();
    // The exit code is checked after the join because a failed assertion leaves the test, and
    // destroying a thread that was not joined ends the program.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(received, (std::vector<std::string>{"0:" + to_hex(java_peer_body(0, 5)),
                                                  "1:" + to_hex(java_peer_body(1, 3)),
                                                  "2:" + to_hex(java_peer_body(2, 700)),
                                                  "3:" + to_hex(java_peer_body(3, 200000))}));
    EXPECT_EQ(result.out, "7:" + to_hex(java_peer_body(7, 10)) +
                              "\n8:" + to_hex(java_peer_body(8, 300)) +
                              "\n9:" + to_hex(java_peer_body(9, 150000)) + "\n");
}

// ---- sessions ----

struct ScriptedAdapter final : AdapterSessionHook {
    // Packets for the reader that do not come from the stream; a read empties this queue before it
    // looks at the stream.
    std::deque<RawPacket> pending_clientbound;
    std::vector<Bytes> pending_serverbound;
    // The ids passed in for translation, in order, so that a test can tell which packets took that
    // path.
    std::vector<std::int32_t> seen;
    std::optional<RawPacket> pop_pending_clientbound() override {
        // Nothing queued sends the reader on to the stream; it is not an error.
        if (pending_clientbound.empty()) return std::nullopt;
        auto p = std::move(pending_clientbound.front());
        pending_clientbound.pop_front();
        return p;
    }
    std::vector<Bytes> take_pending_serverbound() override {
        // The exchange hands the queue over and leaves it empty, so a packet is not sent again on
        // the next write.
        return std::exchange(pending_serverbound, {});
    }
    DecodeResult<std::optional<RawPacket>> translate_clientbound(std::int32_t id,
                                                                 Bytes body) override {
        seen.push_back(id);
        // An empty optional means the packet was swallowed without error, and the read goes on to
        // the next one.
        if (id == 0) return std::optional<RawPacket>{};  // consumed
        if (id == 1) {                                   // consumed, queues two
            pending_clientbound.push_back({100, {}});
            return std::optional<RawPacket>{};
        }
        // The id is raised by 1000 to make the translation visible: 5 comes out as 1005.
        return std::optional<RawPacket>{RawPacket{id + 1000, std::move(body)}};
    }
    DecodeResult<std::optional<Bytes>> translate_serverbound(
        std::span<const std::uint8_t> p) override {
        // A packet of a single byte, just an id, is dropped. Any other passes unchanged and also
        // queues packet 77.
        if (p.size() == 1) return std::optional<Bytes>{};
        pending_serverbound.push_back(packet(77, {}));
        return std::optional<Bytes>{Bytes(p.begin(), p.end())};
    }
};

TEST(Connection, adapter_session_queues_translations_and_extra_packets) {
    auto [conn, peer] = pipe_connection();
    auto adapter = std::make_shared<ScriptedAdapter>();
    adapter->pending_clientbound = {{50, hex("01")}, {51, hex("02")}};
    conn.set_adapter_session(adapter);
    // Queued packets come first, without touching the (empty) stream.
    EXPECT_EQ(read_result(conn), "50:01");
    EXPECT_EQ(read_result(conn), "51:02");
    write_all(peer, memory_frame(packet(0, {})));  // consumed
    write_all(peer, memory_frame(packet(1, {})));  // consumed, one queued
    write_all(peer, memory_frame(packet(5, hex("AB"))));
    // Packet 1 was swallowed but queued 100, and the queue is served before the stream, so 100
    // arrives ahead of the translated packet 5.
    EXPECT_EQ(read_result(conn), "100:");
    EXPECT_EQ(read_result(conn), "1005:ab");
    // The ids 50, 51 and 100 are missing here: queued packets count as already translated and are
    // handed out as they are.
    EXPECT_EQ(adapter->seen, (std::vector<std::int32_t>{0, 1, 5}));

    // Write: the translation, then everything the session queued; a dropped packet still
    // flushes the queue.
    ASSERT_TRUE(conn.write_packet(packet(4, hex("44"))));
    // The packet is dropped in translation, yet the write succeeds: dropping is a result, not a
    // failure.
    ASSERT_TRUE(conn.write_packet(hex("09")));
    // The peer's handle becomes a connection of its own, to decode what the connection under test
    // has written.
    auto reader = Connection::create(Stream(std::move(peer))).value();
    EXPECT_EQ(read_result(reader), "4:44");
    EXPECT_EQ(read_result(reader), "77:");
}

struct ScriptedClient final : ClientSessionHook {
    // The error messages below name this number: 4 is shown as Play, and 9, which is no known
    // state, as Handshake.
    std::uint8_t state = 4;
    std::optional<RawPacket> pending;
    std::uint8_t protocol_state() const override { return state; }
    // The messages show this index as 1.21.8.
    std::uint8_t protocol_version_index() const override { return 5; }
    std::optional<RawPacket> take_pending() override {
        // One slot, emptied as it is taken, so the packet is delivered only once.
        return std::exchange(pending, std::nullopt);
    }
    DecodeResult<std::optional<RawPacket>> translate_serverbound(std::int32_t id,
                                                                 Bytes body) override {
        if (id == 0) return std::optional<RawPacket>{};
        return std::optional<RawPacket>{RawPacket{id, std::move(body)}};
    }
    // One packet may become none, one or several, which is why the result is a list and not an
    // optional.
    DecodeResult<std::vector<Bytes>> translate_clientbound(
        ConnectionState, std::span<const std::uint8_t> p) override {
        // An id of 128 or more has the top bit set in its first byte, so such packets fail here
        // and exercise the error message.
        if (p.empty() || p[0] >= 0x80)
            return std::unexpected(DecodeError::from_str("cannot rewrite"));
        if (p[0] == 2) return std::vector<Bytes>{packet(20, {}), packet(21, {})};  // split
        if (p[0] == 3) return std::vector<Bytes>{};                                // dropped
        return std::vector<Bytes>{Bytes(p.begin(), p.end())};
    }
};

TEST(Connection, client_session_translates_both_ways_and_names_the_failed_packet) {
    auto [conn, peer] = pipe_connection();
    auto client = std::make_shared<ScriptedClient>();
    client->pending = RawPacket{60, {}};
    conn.set_client_session(client);
    conn.set_adapter_session(
        std::make_shared<ScriptedAdapter>());  // ignored while a client session is set
    EXPECT_EQ(read_result(conn), "60:");
    write_all(peer, memory_frame(packet(0, {})));  // consumed: the read goes on
    write_all(peer, memory_frame(packet(8, hex("88"))));
    // The body and id arrive unchanged. The adapter session would have made the id 1008, so this
    // also shows that it was left out.
    EXPECT_EQ(read_result(conn), "8:88");

    ASSERT_TRUE(conn.write_packet(packet(2, {})));
    ASSERT_TRUE(conn.write_packet(packet(3, {})));
    ASSERT_TRUE(conn.write_packet(packet(1, {})));
    const auto failed = conn.write_packet(hex("80"));
    ASSERT_FALSE(failed);
    // The byte 80 announces a second one that is not there, so no id can be read and the message
    // shows -1.
    EXPECT_EQ(failed.error().message, "cannot rewrite (packet -1 in Play for a 1.21.8 client)");
    client->state = 9;
    // 85 01 is the VarInt 5 + 1 * 128, or 133.
    EXPECT_EQ(conn.write_packet(hex("85 01")).error().message,
              "cannot rewrite (packet 133 in Handshake for a 1.21.8 client)");

    auto reader = Connection::create(Stream(std::move(peer))).value();
    // Packet 2 was split into 20 and 21, packet 3 left nothing behind, and packet 1 passed
    // unchanged.
    EXPECT_EQ(read_result(reader), "20:");
    EXPECT_EQ(read_result(reader), "21:");
    EXPECT_EQ(read_result(reader), "1:");
}

// ---- relaying frames ----

// A compressed network body made by zlib itself at `level`; ours deflates at level 2, so
// any other level shows whether a frame was compressed again on the way.
Bytes zlib_body(const Bytes& pkt, int level) {
    // compressBound gives the largest size the result can have, so compress2 does not run out of
    // room; it then stores the real size in the same variable, and the buffer is cut to it.
    uLongf length = compressBound(static_cast<uLong>(pkt.size()));
    Bytes stream(length);
    EXPECT_EQ(compress2(stream.data(), &length, pkt.data(), static_cast<uLong>(pkt.size()), level),
              Z_OK);
    stream.resize(length);
    PacketWriter w;
    // The data length is the size of the packet before compression, not that of the stream behind
    // it.
    w.write_varint(static_cast<std::int32_t>(pkt.size()));
    w.write_bytes(stream);
    return std::move(w).into_bytes();
}

Bytes plain_body(const Bytes& pkt) {
    Bytes out(pkt.size() + 1, 0);  // a data length of 0, then the packet
    std::copy(pkt.begin(), pkt.end(), out.begin() + 1);
    return out;
}

// Frames a ready-made body without running it through encode_body, so a test decides each byte of
// it, broken ones included.
Bytes network_frame_of(const Bytes& body) {
    Bytes out;
    write_frame(out, body, Framing::Network);
    return out;
}

Bytes receive_exactly(platform::Socket& s, std::size_t n) {
    Bytes got(n);
    std::size_t have = 0;
    while (have < n) {
        const auto step = s.receive(std::span(got).subspan(have)).value();
        // Zero bytes means the peer has closed. The result is then shorter than asked for, and the
        // caller's comparison fails instead of the loop going on forever.
        if (step == 0) break;
        have += step;
    }
    got.resize(have);
    return got;
}

// The values start 0, 13, 26, 10 and repeat after 29 bytes: varied enough to reveal shifted data,
// regular enough to compress.
Bytes patterned(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 13) % 29);
    return out;
}

TEST(Connection, a_relayed_frame_arrives_byte_for_byte_between_equal_thresholds) {
    auto [from, source] = tcp_connection();
    auto [to, sink] = tcp_connection();
    from.set_compression(256);
    to.set_compression(256);
    // The two links have different secrets, so bytes passed on without being decrypted and
    // encrypted again would not match at the sink.
    const SharedSecret sink_secret = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    from.enable_encryption(secret);
    to.enable_encryption(sink_secret);
    // The bare ends of both links do their own encryption. These two ciphers live outside the loop
    // because their state must run on from case to case, as it does inside the connections.
    AesCfb8 source_cipher(secret, AesCfb8::Direction::Encrypt);
    AesCfb8 sink_cipher(sink_secret, AesCfb8::Direction::Decrypt);
    struct Case {
        const char* what;
        Bytes packet;
        Bytes body;
        bool compressed;
    };
    // At 301 bytes this packet is just over the threshold of 256.
    const Bytes big = packet(0x27, patterned(300));
    const Bytes large = packet(0x27, patterned(40000));
    const Bytes two_byte_id = packet(300, patterned(500));
    const Bytes small = packet(5, hex("01 02 03"));
    const Bytes loose = packet(9, Bytes(400, 9));
    const Case cases[] = {
        {"over the threshold, zlib level 9", big, zlib_body(big, 9), true},
        {"stored deflate blocks", large, zlib_body(large, 0), true},
        {"40 KB at level 1", large, zlib_body(large, 1), true},
        {"an id of two bytes", two_byte_id, zlib_body(two_byte_id, 6), true},
        {"under the threshold", small, plain_body(small), false},
        {"uncompressed over the threshold", loose, plain_body(loose), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wire = network_frame_of(c.body);
        // The cipher works in place, so a copy of the plain frame is kept to compare with what
        // arrives at the sink.
        const Bytes plain_wire = wire;
        source_cipher.apply(wire);
        send_all(source, wire);
        auto frame = from.reader().read_frame();
        ASSERT_TRUE(frame) << frame.error().message;
        PacketReader id_reader(c.packet);
        EXPECT_EQ(frame->id, id_reader.read_varint().value());
        EXPECT_EQ(frame->compressed, c.compressed);
        // The body is handed over as it came, still compressed. Reading the id must not change it.
        EXPECT_EQ(to_hex(frame->body), to_hex(c.body));
        ASSERT_TRUE(to.writer().takes_frame(*frame));
        ASSERT_TRUE(to.writer().write_frame(*frame));
        Bytes got = receive_exactly(sink, plain_wire.size());
        sink_cipher.apply(got);
        EXPECT_EQ(to_hex(got), to_hex(plain_wire));
        // The packet is still there for a relay that must read it.
        auto view = from.reader().packet_of(*frame);
        ASSERT_TRUE(view) << view.error().message;
        EXPECT_EQ(view->id, frame->id);
        EXPECT_EQ(to_hex(view->packet), to_hex(c.packet));
        // The view's body starts after the id, whose length varies: one byte for 5, two for 300.
        EXPECT_EQ(view->body.size(), c.packet.size() - id_reader.position());
    }
    // A frame counts once, when it is read; taking its packet afterwards does not count again.
    EXPECT_EQ(from.counters()->packets_read.load(), std::size(cases));
    EXPECT_EQ(to.counters()->packets_written.load(), std::size(cases));
}

TEST(Connection, only_a_writer_with_the_readers_body_layout_takes_its_frames) {
    struct Side {
        bool pipe;
        // A negative value means no compression, while 0 is a threshold like any other, under
        // which packets are compressed from the first byte on.
        std::int32_t threshold;
    };
    struct Case {
        Side reader;
        Side writer;
        bool takes;
    };
    // The layouts match if both sides compress with the same threshold or neither compresses. A
    // pipe does not compress, whatever threshold it is given, so a pipe set to 256 does not match
    // a socket set to 256, but an uncompressed socket matches such a pipe.
    const Case cases[] = {
        {{false, 256}, {false, 256}, true}, {{false, 256}, {false, 64}, false},
        {{false, 256}, {false, -1}, false}, {{false, -1}, {false, -1}, true},
        {{true, -1}, {false, -1}, true},    {{true, 256}, {false, 256}, false},
        {{false, -1}, {true, 256}, true},   {{false, 0}, {false, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.reader.pipe << c.reader.threshold << " to "
                                          << c.writer.pipe << c.writer.threshold);
        auto [a, b] = MemoryPipe::create();
        // Over TCP the peer socket is dropped right away. That does no harm, as the test only asks
        // about the layout and no frame is sent.
        auto in = c.reader.pipe ? Connection::create(Stream(std::move(a))).value()
                                : std::move(tcp_connection().connection);
        auto out = c.writer.pipe ? Connection::create(Stream(std::move(b))).value()
                                 : std::move(tcp_connection().connection);
        in.set_compression(c.reader.threshold);
        out.set_compression(c.writer.threshold);
        // The body layout a frame gets from its reader; read_frame fills it the same way.
        const Frame frame{1,
                          {},
                          false,
                          c.reader.pipe || c.reader.threshold < 0
                              ? CompressionSetting{}
                              : CompressionSetting{static_cast<std::uint32_t>(c.reader.threshold)}};
        EXPECT_EQ(out.writer().takes_frame(frame), c.takes);
        if (!c.takes) {
            // write_frame checks the layout itself and does not rely on the caller having asked
            // takes_frame first.
            EXPECT_EQ(out.writer().write_frame(frame).error().message,
                      "the frame's body is not laid out for this connection's compression");
        }
    }
}

TEST(Connection, a_frame_between_unequal_thresholds_is_compressed_again) {
    auto [from, source] = tcp_connection();
    auto [to, sink_socket] = tcp_connection();
    auto sink = Connection::configure_socket(std::move(sink_socket)).value();
    from.set_compression(256);
    to.set_compression(64);
    sink.set_compression(64);
    const Bytes mid = packet(0x27, patterned(100));  // under 256, over 64
    const Bytes big = packet(0x28, patterned(3000));
    // The packet has 101 bytes, under the source's 256, so it arrives uncompressed although the
    // next link would compress it.
    send_all(source, network_frame_of(plain_body(mid)));
    send_all(source, network_frame_of(zlib_body(big, 9)));
    for (const auto* expected : {&mid, &big}) {
        auto frame = from.reader().read_frame();
        ASSERT_TRUE(frame) << frame.error().message;
        // The frame was laid out for 256 and the writer uses 64, so the relay has to go through
        // the packet itself.
        ASSERT_FALSE(to.writer().takes_frame(*frame));
        auto view = from.reader().packet_of(*frame);
        ASSERT_TRUE(view) << view.error().message;
        ASSERT_TRUE(to.writer().write_packet(view->packet));
        auto got = sink.reader().read_frame();
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_TRUE(got->compressed);  // both are over the writer's 64
        EXPECT_EQ(to_hex(sink.reader().packet_of(*got)->packet), to_hex(*expected));
        // The bytes equal our own encoding for a threshold of 64, which shows that the source's
        // level 9 stream was not passed on.
        EXPECT_EQ(to_hex(got->body), to_hex(FrameCodec::encode_body(*expected, 64).value()));
    }
}

// Shows only what read_frame itself reports, the id and whether the body is compressed: "48
// compressed" or "3".
std::string frame_result(Connection& c) {
    auto f = c.reader().read_frame();
    if (!f) return "error: " + f.error().message;
    return std::to_string(f->id) + (f->compressed ? " compressed" : "");
}

TEST(Connection, a_frame_is_checked_up_to_its_id_and_in_full_when_its_packet_is_taken) {
    auto [conn, peer] = tcp_connection();
    conn.set_compression(64);
    const Bytes big = packet(0x30, patterned(2000));
    // The damage is in the checksum, which comes last. Reading the id inflates only the start of
    // the stream, so read_frame accepts this frame and packet_of refuses it.
    Bytes bad_tail = zlib_body(big, 6);
    bad_tail.back() ^= 0xFF;  // the Adler-32 at the end of the stream
    Bytes cut = zlib_body(big, 6);
    // What is left of the stream is too short to produce even the id, so this frame already fails
    // in read_frame.
    cut.resize(5);  // data length, zlib header, a byte of the first block
    Bytes stream;
    auto add = [&](const Bytes& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(hex("01 00"));              // an empty packet: skipped
    add(hex("04 20 78 00 00"));     // data length 32 < 64
    // The declared size of 64 meets the threshold, so the size check passes and the failure comes
    // from inflating.
    add(hex("05 C0 00 FF FF FF"));  // not a zlib stream
    add(network_frame_of(cut));
    add(network_frame_of(bad_tail));
    add(network_frame_of(plain_body(packet(3, hex("33")))));
    send_all(peer, stream);
    // The empty packet in front is skipped within this call, so the first result belongs to the
    // frame with the short data length.
    EXPECT_EQ(frame_result(conn),
              "error: Badly compressed packet - size of 32 is below server threshold of 64");
    EXPECT_TRUE(frame_result(conn).starts_with("error: Badly compressed packet - deflate"));
    EXPECT_TRUE(frame_result(conn).starts_with("error: Badly compressed packet - actual length"));
    auto frame = conn.reader().read_frame();
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->id, 0x30);
    const auto view = conn.reader().packet_of(*frame);
    ASSERT_FALSE(view);
    EXPECT_TRUE(view.error().message.starts_with("Badly compressed packet - "))
        << view.error().message;
    EXPECT_EQ(frame_result(conn), "3");
    // The frame with the bad checksum counts because read_frame accepted it; the later failure in
    // packet_of does not take it back. The plain packet 3 is the other one.
    EXPECT_EQ(conn.counters()->packets_read.load(), 2u);
}

TEST(Connection, frames_are_read_from_pipes_and_refused_through_a_session_translation) {
    auto [conn, peer] = pipe_connection();
    write_all(peer, hex("00 00 00 00 00 00 00 00"));  // empty: skipped
    write_all(peer, memory_frame(packet(7, hex("AA BB"))));
    auto frame = conn.reader().read_frame();
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->id, 7);
    // A frame from a pipe carries no compression setting, which marks its body as the bare packet.
    EXPECT_FALSE(frame->format);
    EXPECT_EQ(to_hex(conn.reader().packet_of(*frame)->body), "aabb");
    conn.set_adapter_session(std::make_shared<ScriptedAdapter>());
    // A session may change, drop or add packets, and a frame passed on unread would bypass it.
    EXPECT_EQ(conn.reader().read_frame().error().message,
              "frames cannot be read through a session translation");
    // The same frame would fit this uncompressed writer by its layout; it is the session that
    // rules it out.
    EXPECT_FALSE(conn.writer().takes_frame(*frame));
}

TEST(Connection, frames_written_with_more_wait_for_a_flush_and_keep_their_order) {
    auto [a, b] = MemoryPipe::create();
    auto left = Connection::create(Stream(std::move(a))).value();
    auto right = Connection::create(Stream(std::move(b))).value();
    left.enable_encryption(secret);
    right.enable_encryption(secret);
    // With a zero timeout a read on an empty pipe fails at once, so the test can show that nothing
    // has been written.
    ASSERT_TRUE(right.set_read_timeout(std::chrono::nanoseconds(0)));
    ASSERT_TRUE(left.writer().write_packet(packet(1, hex("11")), true));
    ASSERT_TRUE(left.writer().write_packet(packet(2, hex("22")), true));
    EXPECT_EQ(read_result(right), "error: Timed out");  // nothing on the stream yet
    // Packets are counted when they go out on the stream, not when they are queued.
    EXPECT_EQ(left.counters()->packets_written.load(), 0u);
    ASSERT_TRUE(left.writer().write_packet(packet(3, hex("33"))));  // puts all three out
    EXPECT_EQ(left.counters()->packets_written.load(), 3u);
    // frame_buffered() looks only at bytes already received. It does not receive, so it says no
    // although three frames wait in the pipe.
    EXPECT_FALSE(right.reader().frame_buffered());  // nothing received yet
    EXPECT_EQ(read_result(right), "1:11");
    EXPECT_TRUE(right.reader().frame_buffered());  // the same receive took all three
    EXPECT_EQ(read_result(right), "2:22");
    EXPECT_EQ(read_result(right), "3:33");
    EXPECT_FALSE(right.reader().frame_buffered());

    ASSERT_TRUE(left.writer().write_packet(packet(4, hex("44")), true));
    // A flush alone puts the held packet out, with no further packet to carry it.
    ASSERT_TRUE(left.writer().flush());
    EXPECT_EQ(read_result(right), "4:44");

    // A burst stops waiting at 64 KiB (over TCP, whose buffer takes that much unread).
    auto [tcp, peer] = tcp_connection();
    // The frame has 1003 bytes: 2 for the length, 1 for the id and 1000 for the body.
    const Bytes one = network_frame(packet(5, Bytes(1000, 5)));
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(tcp.writer().write_packet(packet(5, Bytes(1000, 5)), true));
    // Rounded up, 65536 / 1003 gives 66: 65 frames make 65195 bytes, still below the limit, and
    // the next one crosses it. The remaining 4 of the 70 wait for the flush.
    const std::size_t first_write = (65536 + one.size() - 1) / one.size();
    EXPECT_EQ(tcp.counters()->packets_written.load(), first_write);
    ASSERT_TRUE(tcp.writer().flush());
    EXPECT_EQ(tcp.counters()->packets_written.load(), 70u);
    // All 70210 bytes have arrived, so the early write and the flush together neither lost nor
    // held back a frame.
    EXPECT_EQ(receive_exactly(peer, 70 * one.size()).size(), 70 * one.size());
}

}  // namespace
}  // namespace velmora::protocol
