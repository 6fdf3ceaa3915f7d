// Client frames written byte by byte on a loopback connection, read by the server side's
// message reader; server frames read back raw.
#include <gtest/gtest.h>

#include <array>

#include "client_frames.hpp"
#include "velmora/server/management/websocket.hpp"

namespace velmora::server::management::websocket {
namespace {

using test::Bytes;
using test::bytes;
using test::client_frame;
using test::FrameSpec;

// Opcode 1. With fin false the message stays open, and more() has to continue it.
Bytes text(std::string_view t, bool fin = true) {
    return client_frame({1, bytes(t), fin});
}
// Opcode 0 continues the message begun by text(); the last piece has fin set.
Bytes more(std::string_view t, bool fin = true) {
    return client_frame({0, bytes(t), fin});
}
Bytes control(std::uint8_t opcode, Bytes payload) {
    return client_frame({opcode, std::move(payload)});
}

// Both ends of one loopback connection, used from a single thread. A test sends everything before
// the server side reads, so the bytes wait in the socket buffers in between and must fit there.
class Connection {
  public:
    Connection() {
        auto listener =
            platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
        // Connecting before accept works on one thread because the system completes the connection
        // into the listener's queue.
        auto client =
            platform::Socket::connect(*listener->local_address(), std::chrono::seconds(5));
        auto accepted = listener->accept();
        client_ = std::move(*client);
        server_ = *ManagementStream::new_plain(*accepted);
    }
    void send(const std::vector<Bytes>& frames) {
        for (const auto& f : frames) ASSERT_TRUE(client_.send(f));
    }
    // The server's frames as raw bytes, up to `n`.
    Bytes receive(std::size_t n) {
        // One receive may return part of a frame, so the loop goes on until n bytes have come or
        // the stream ends or fails. The result is then cut to what arrived, so a short answer
        // shows up in the comparison.
        Bytes out(n);
        std::size_t done = 0;
        while (done < n) {
            auto got = client_.receive(std::span(out).subspan(done));
            if (!got || *got == 0) break;
            done += *got;
        }
        out.resize(done);
        return out;
    }
    void close_client() { client_.shutdown_both(); }
    ManagementStream& server() { return *server_; }

  private:
    platform::Socket client_;
    std::shared_ptr<ManagementStream> server_;
};

// read_message has three results, and each gets its own prefix or word: an error, an empty
// optional for an orderly end, and a text. The tests can then compare plain strings.
std::string outcome(ManagementStream& stream) {
    auto message = read_message(stream);
    if (!message) return "failure: " + message.error();
    if (!*message) return "closed";
    return "text: " + **message;
}

// Joins the frames into one buffer for a single send, so the reader has to find the frame borders
// itself and must not lose bytes that arrive together with an earlier frame.
template <class... Frames>
std::vector<Bytes> frames(Frames... f) {
    Bytes all;
    (all.insert(all.end(), f.begin(), f.end()), ...);
    return {all};
}

TEST(WebSocket, ReadsMessagesWithinTheirLimits) {
    // Exactly the longest message allowed; one more byte has to fail.
    const std::string big(65536, 'x');
    struct Case {
        const char* name;
        std::vector<Bytes> sent;
        std::string expected;
    };
    // The limit applies to the joined message, so 65536 bytes followed by one more fail although
    // neither frame is too long alone. Control payloads do not count: 65500 + 2 bytes pass with a
    // 125-byte ping between them. UTF-8 is judged on the joined text too, since a character may be
    // split between frames. Where a frame is dropped or ignored, the reader goes on to the next
    // text and reports no error.
    const std::vector<Case> cases{
        {"fragments", frames(text("he", false), more("ll", false), more("o")), "text: hello"},
        {"utf-8 split across frames", frames(text("\xc3", false), more("\xa9")), "text: \xc3\xa9"},
        {"invalid utf-8", frames(text("a\xff")), "failure: a text message must be UTF-8"},
        {"unmasked", frames(client_frame({1, bytes("a"), true, false})),
         "failure: a client's frame must be masked"},
        {"rsv bits are ignored", frames(client_frame({1, bytes("a"), true, true, 0, 0x70})),
         "text: a"},
        {"a short length in the 16-bit form",
         frames(client_frame({1, bytes("hello"), true, true, 2})), "text: hello"},
        {"65536 bytes in one frame", frames(text(big)), "text: " + big},
        {"65536 bytes in many", frames(text(big.substr(0, 1000), false), more(big.substr(1000))),
         "text: " + big},
        {"65537 bytes in one frame", frames(text(big + "x")),
         "failure: the message is longer than 65536 bytes"},
        {"65537 bytes in two", frames(text(big, false), more("x")),
         "failure: the message is longer than 65536 bytes"},
        {"a ping of 125 bytes inside a long message",
         frames(text(big.substr(0, 65500), false), control(9, Bytes(125, 'p')), more("yz")),
         "text: " + big.substr(0, 65500) + "yz"},
        {"a ping of 126 bytes", frames(control(9, Bytes(126, 'p'))),
         "failure: a control frame must be whole and at most 125 bytes"},
        {"a ping without FIN", frames(client_frame({9, bytes("p"), false})),
         "failure: a control frame must be whole and at most 125 bytes"},
        {"reserved opcode", frames(client_frame({3, bytes("a")})), "failure: unknown frame opcode"},
        {"binary is dropped", frames(client_frame({2, bytes("bin")}), text("after")),
         "text: after"},
        {"a lone continuation is dropped", frames(more("lost"), text("after")), "text: after"},
        {"a new text frame drops the unfinished one", frames(text("old", false), text("new")),
         "text: new"},
        {"pongs are ignored", frames(control(10, bytes("x")), text("a")), "text: a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused frame may leave unread bytes behind, so every case gets its own connection.
        Connection connection;
        connection.send(c.sent);
        EXPECT_EQ(outcome(connection.server()), c.expected);
    }
}

// A frame announcing more than the limit is refused from its header: nothing waits for, or
// makes room for, a payload that never has to come.
TEST(WebSocket, RefusesAHugeFrameFromItsHeaderAlone) {
    Connection connection;
    // 0x81 is a final text frame, 0xFF sets the mask bit and announces a 64-bit length, and the
    // remaining eight bytes give 2^63 - 1. Not even the mask key follows and the client stays
    // open, so a reader that wanted more before refusing would wait.
    Bytes header{0x81, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    connection.send({header});
    EXPECT_EQ(outcome(connection.server()), "failure: the message is longer than 65536 bytes");
}

TEST(WebSocket, AnswersPingsBeforeTheMessageItInterrupts) {
    Connection connection;
    connection.send(frames(text("a", false), control(9, bytes("ping!")), more("b")));
    EXPECT_EQ(outcome(connection.server()), "text: ab");
    // 0x8A is a final pong and 5 its length, without a mask bit; 2 + 5 makes the 7 bytes read. The
    // ping's payload comes back unchanged.
    EXPECT_EQ(connection.receive(7), (Bytes{0x8A, 5, 'p', 'i', 'n', 'g', '!'}));
}

// A close is answered with the client's status when a peer may send it, and with 1002 when
// the status is malformed or reserved for other uses, never echoed as it came.
TEST(WebSocket, AnswersACloseWithAValidStatusOnly) {
    // The status is two bytes, high byte first: 0x03E8 is 1000 and 0x03EA is 1002. The reason
    // "bye" is not sent back, and a close without a status gets an answer without one.
    const std::vector<std::pair<Bytes, Bytes>> cases{
        {{0x03, 0xE8, 'b', 'y', 'e'}, {0x88, 2, 0x03, 0xE8}},
        {{}, {0x88, 0}},
        {{0x0F, 0xA0}, {0x88, 2, 0x0F, 0xA0}},  // 4000, an application's own
        {{0x03}, {0x88, 2, 0x03, 0xEA}},        // one byte
        {{0x03, 0xED}, {0x88, 2, 0x03, 0xEA}},  // 1005 is never sent
        {{0x03, 0xEE}, {0x88, 2, 0x03, 0xEA}},  // 1006 neither
        {{0x03, 0xE7}, {0x88, 2, 0x03, 0xEA}},  // 999
        {{0x13, 0x88}, {0x88, 2, 0x03, 0xEA}},  // 5000
    };
    for (const auto& [sent, answer] : cases) {
        Connection connection;
        connection.send({control(8, sent)});
        EXPECT_EQ(outcome(connection.server()), "closed");
        // Ending the server's side lets receive ask for one byte more than the answer: it returns
        // at the end of the stream instead of waiting, and any extra byte would break the
        // comparison.
        connection.server().shutdown();
        EXPECT_EQ(connection.receive(answer.size() + 1), answer) << "and nothing after";
    }
}

TEST(WebSocket, TellsAnEndBetweenFramesFromOneInsideAFrame) {
    {
        Connection connection;
        connection.send({text("a")});
        connection.close_client();
        // The frame sent before the client closed is still delivered; the end shows at the next
        // read, and there it is no error.
        EXPECT_EQ(outcome(connection.server()), "text: a");
        EXPECT_EQ(outcome(connection.server()), "closed");
    }
    {
        Connection connection;
        auto frame = text("abcdef");
        // Four of the six payload bytes arrive, so the stream ends inside a frame the header
        // promised in full.
        frame.resize(frame.size() - 2);
        connection.send({frame});
        connection.close_client();
        EXPECT_TRUE(outcome(connection.server()).starts_with("failure: "));
    }
}

// Lengths up to 125 fit in the second byte, those up to 65535 take two more bytes and longer ones
// eight more, which gives headers of 2, 4 and 10 bytes. The sizes lie on both sides of each
// border.
TEST(WebSocket, WritesServerFramesInTheShortestForm) {
    for (const auto& [size, header] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {70000, 10}}) {
        const std::string frame = encode_frame(Opcode::text, Bytes(size, 'a'));
        ASSERT_EQ(frame.size(), size + header) << size;
        EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x81);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[1]) & 0x80, 0)
            << "server frames are never masked";
    }
    // 65536 is 0x10000, so the eight length bytes after 0x7f hold a single 1, third from the end.
    // The explicit count of 9 is needed because the literal contains zero bytes.
    EXPECT_EQ(encode_frame(Opcode::text, Bytes(65536, 'a')).substr(1, 9),
              std::string("\x7f\0\0\0\0\0\x01\0\0", 9));
}

// The pair is the worked example of the WebSocket standard, so the result is checked against an
// outside value.
TEST(WebSocket, AcceptValueOfTheSampleKey) {
    EXPECT_EQ(accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The call's result is true when the setting is refused: zero is refused, while one nanosecond and
// no limit are both accepted.
TEST(WebSocket, ReadTimeOutMustBePositive) {
    Connection connection;
    EXPECT_TRUE(connection.server().set_read_timeout(std::chrono::nanoseconds(0)));
    EXPECT_FALSE(connection.server().set_read_timeout(std::chrono::nanoseconds(1)));
    EXPECT_FALSE(connection.server().set_read_timeout(std::nullopt));
}

}  // namespace
}  // namespace velmora::server::management::websocket
