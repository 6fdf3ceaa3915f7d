// One protocol connection: a stream turned into packets and back. Write side: packet,
// session translation, frame body (compression), length prefix, encryption, stream. Read
// side: the reverse. The two halves have their own stream handle, cipher, compression
// setting and session slots, so one thread may read while another writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/aes_cfb8.hpp"
#include "velmora/protocol/connection/session_hooks.hpp"
#include "velmora/protocol/connection/stream.hpp"
#include "velmora/protocol/decode_error.hpp"
#include "velmora/protocol/frame.hpp"

namespace velmora::protocol {

// Shared by both halves; nothing in the transport reads them back.
struct ConnectionCounters {
    std::atomic<std::uint64_t> packets_read{0};
    std::atomic<std::uint64_t> packets_written{0};
    std::atomic<std::uint64_t> bytes_read{0};     // raw bytes received, before decryption
    std::atomic<std::uint64_t> bytes_written{0};  // frame bytes sent, prefix included
};

// One frame as it was received, decrypted but not inflated, with the packet id read from
// it: what a relay passes on unchanged. `body` points into the reader's buffer and is valid
// until that reader's next read.
struct Frame {
    std::int32_t id = 0;
    std::span<const std::uint8_t> body;
    bool compressed = false;
    // How the body is laid out: a data length first when compression is on, else the bare
    // packet (so always nothing for in-process frames).
    CompressionSetting format;
};

// A frame's packet; the spans are valid until the reader's next read.
struct PacketView {
    std::int32_t id = 0;
    std::span<const std::uint8_t> packet;  // VarInt id, then fields
    std::span<const std::uint8_t> body;    // the fields
};

class ConnectionReader {
  public:
    ConnectionReader(Stream stream, std::shared_ptr<ConnectionCounters> counters);

    // The next packet; blocks until one is complete, the peer closes or the time-out passes.
    // After a failure the reader stays usable: a bad frame has been consumed, and after
    // "Timed out" a partial frame is kept for the next call.
    [[nodiscard]] DecodeResult<RawPacket> read_packet();
    // The next frame, inflated no further than its packet id; empty frames are skipped and
    // failures leave the reader as read_packet does. Session hooks rewrite packets, so a
    // reader with one refuses.
    [[nodiscard]] DecodeResult<Frame> read_frame();
    // The packet of `frame`, the last frame read: a view into it, or inflated (and checked)
    // into this reader's own buffer.
    [[nodiscard]] DecodeResult<PacketView> packet_of(const Frame& frame);
    // Whether the next read_packet or read_frame returns without receiving: a whole frame (or
    // a bad header) is already buffered.
    [[nodiscard]] bool frame_buffered() const;

    [[nodiscard]] DecodeResult<void> set_read_timeout(
        std::optional<std::chrono::nanoseconds> timeout);
    void set_compression(std::int32_t threshold);
    void enable_encryption(const SharedSecret& secret);

    void set_adapter_session(std::shared_ptr<AdapterSessionHook> session) {
        adapter_ = std::move(session);
    }
    void set_client_session(std::shared_ptr<ClientSessionHook> session) {
        client_ = std::move(session);
    }

    [[nodiscard]] Stream& stream() { return stream_; }
    [[nodiscard]] const std::shared_ptr<ConnectionCounters>& counters() const { return counters_; }
    // Bytes the receive buffer holds on to, for memory checks.
    [[nodiscard]] std::size_t receive_room() const { return buffer_.capacity(); }

  private:
    [[nodiscard]] DecodeResult<std::optional<RawPacket>> next_frame_packet();
    [[nodiscard]] DecodeResult<std::span<const std::uint8_t>> next_body();
    [[nodiscard]] DecodeResult<void> receive_more(std::size_t needed);

    std::optional<AesCfb8> cipher_;
    CompressionSetting compression_;
    std::vector<std::uint8_t> buffer_;
    Stream stream_;
    std::shared_ptr<ConnectionCounters> counters_;
    Decompressor decompressor_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::shared_ptr<AdapterSessionHook> adapter_;
    std::shared_ptr<ClientSessionHook> client_;
    Framing framing_;
    std::vector<std::uint8_t>
        inflated_;  // the packet of the last frame, when packet_of inflated it
};

class ConnectionWriter {
  public:
    ConnectionWriter(Stream stream, std::shared_ptr<ConnectionCounters> counters);

    // Puts one encoded packet (VarInt id, then fields) on the stream; blocks until every byte
    // is handed over. With `more` the frame may instead wait, encrypted, for the frames that
    // follow at once, so that a burst of small packets costs one write: the next write
    // without `more`, or flush(), puts everything waiting on the stream first. Waiting
    // frames never exceed 64 KiB beyond the last one.
    [[nodiscard]] DecodeResult<void> write_packet(std::span<const std::uint8_t> packet,
                                                  bool more = false);
    // Whether `frame`, read from another connection, can go out unchanged: its body has this
    // writer's layout (the same compression threshold) and no session hook is set.
    [[nodiscard]] bool takes_frame(const Frame& frame) const;
    // Puts such a frame on the stream as it is, under a new length prefix and encrypted as
    // set up; nothing is inflated or compressed again. Refused when takes_frame is false.
    [[nodiscard]] DecodeResult<void> write_frame(const Frame& frame, bool more = false);
    // Puts the frames that wait for more on the stream.
    [[nodiscard]] DecodeResult<void> flush();

    void set_compression(std::int32_t threshold);
    void enable_encryption(const SharedSecret& secret);

    void set_adapter_session(std::shared_ptr<AdapterSessionHook> session) {
        adapter_ = std::move(session);
    }
    void set_client_session(std::shared_ptr<ClientSessionHook> session) {
        client_ = std::move(session);
    }

    [[nodiscard]] Stream& stream() { return stream_; }

  private:
    [[nodiscard]] DecodeResult<void> send(std::span<const std::uint8_t> packet, bool more);
    // Encrypts the frame in place, then writes it whole or lets it wait.
    [[nodiscard]] DecodeResult<void> put(std::span<std::uint8_t> frame, bool more);
    [[nodiscard]] DecodeResult<void> put_on_stream(std::span<const std::uint8_t> bytes,
                                                   std::uint64_t packets);

    std::optional<AesCfb8> cipher_;
    CompressionSetting compression_;
    Stream stream_;
    std::shared_ptr<ConnectionCounters> counters_;
    std::shared_ptr<AdapterSessionHook> adapter_;
    std::shared_ptr<ClientSessionHook> client_;
    Framing framing_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> pending_;  // encrypted frames not yet on the stream
    std::uint64_t pending_packets_ = 0;
};

class Connection {
  public:
    // Takes the stream; the writer gets a clone. Pipe ends use the in-process framing.
    [[nodiscard]] static DecodeResult<Connection> create(Stream stream);
    // TCP_NODELAY on (its failure closes the socket and is the result), keep-alive after
    // 10 s with 3 s probes (failures ignored), then create().
    [[nodiscard]] static DecodeResult<Connection> configure_socket(platform::Socket socket);

    [[nodiscard]] DecodeResult<RawPacket> read_packet() { return reader_.read_packet(); }
    [[nodiscard]] DecodeResult<void> write_packet(std::span<const std::uint8_t> packet) {
        return writer_.write_packet(packet);
    }

    // Both directions from now on. Bytes already received are decrypted at once; a second
    // call replaces the ciphers but never decrypts those bytes again.
    void enable_encryption(const SharedSecret& secret);
    // A negative threshold turns compression off; otherwise on with that threshold.
    void set_compression(std::int32_t threshold);
    [[nodiscard]] DecodeResult<void> set_read_timeout(
        std::optional<std::chrono::nanoseconds> timeout) {
        return reader_.set_read_timeout(timeout);
    }

    void set_adapter_session(const std::shared_ptr<AdapterSessionHook>& session);
    void set_client_session(const std::shared_ptr<ClientSessionHook>& session);

    [[nodiscard]] ConnectionReader& reader() { return reader_; }
    [[nodiscard]] ConnectionWriter& writer() { return writer_; }
    [[nodiscard]] const std::shared_ptr<ConnectionCounters>& counters() const {
        return reader_.counters();
    }
    // Moves the halves apart, for a reading thread and a writing thread.
    [[nodiscard]] std::pair<ConnectionReader, ConnectionWriter> split() && {
        return {std::move(reader_), std::move(writer_)};
    }

  private:
    Connection(ConnectionReader reader, ConnectionWriter writer)
        : reader_(std::move(reader)), writer_(std::move(writer)) {}

    ConnectionReader reader_;
    ConnectionWriter writer_;
};

}  // namespace velmora::protocol
