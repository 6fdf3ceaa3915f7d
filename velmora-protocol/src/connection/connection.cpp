// A protocol connection: framing, compression and encryption over a stream.
#include "velmora/protocol/connection/connection.hpp"

#include <algorithm>
#include <cstring>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packet_reader.hpp"

namespace velmora::protocol {
namespace {

constexpr std::size_t receive_step = 65536;
// A reader starts with this much room and doubles it as frames need: most connections of a
// proxy sit idle, and a filled buffer is resident memory.
constexpr std::size_t first_receive_step = 4096;
// A receive buffer grown past this for a large frame shrinks back once that frame is read.
constexpr std::size_t kept_receive_room = 4 * receive_step;
// Frames waiting for the ones that follow go out together once they reach this size.
constexpr std::size_t coalesce_limit = 65536;

CompressionSetting compression_for(std::int32_t threshold) {
    if (threshold < 0) return std::nullopt;
    return static_cast<std::uint32_t>(threshold);
}

const char* protocol_version_name(std::uint8_t index) {
    static constexpr const char* names[] = {"26.3",   "26.2",   "26.1",   "1.21.11", "1.21.10",
                                            "1.21.8", "1.21.6", "1.21.5", "1.21.4",  "1.21.3",
                                            "1.21.1", "1.20.6", "1.20.3", "1.20.2"};
    return index < std::size(names) ? names[index] : "unknown";
}

}  // namespace

const char* display_name(ConnectionState state) {
    switch (state) {
        case ConnectionState::Status:
            return "Status";
        case ConnectionState::Login:
            return "Login";
        case ConnectionState::Configuration:
            return "Configuration";
        case ConnectionState::Play:
            return "Play";
        case ConnectionState::Handshake:
            break;
    }
    return "Handshake";
}

// ---- reader ----

ConnectionReader::ConnectionReader(Stream stream, std::shared_ptr<ConnectionCounters> counters)
    : stream_(std::move(stream)),
      counters_(std::move(counters)),
      framing_(stream_.is_pipe() ? Framing::InProcess : Framing::Network) {}

DecodeResult<void> ConnectionReader::set_read_timeout(
    std::optional<std::chrono::nanoseconds> timeout) {
    return stream_.set_read_timeout(timeout);
}

void ConnectionReader::set_compression(std::int32_t threshold) {
    compression_ = compression_for(threshold);
}

void ConnectionReader::enable_encryption(const SharedSecret& secret) {
    const bool first = !cipher_;
    cipher_.emplace(secret, AesCfb8::Direction::Decrypt);
    // With a cipher already on, the buffered bytes are plaintext by now; decrypting them a
    // second time would corrupt them.
    if (first && end_ > start_) cipher_->apply({buffer_.data() + start_, end_ - start_});
}

DecodeResult<RawPacket> ConnectionReader::read_packet() {
    if (adapter_) {
        if (auto queued = adapter_->pop_pending_clientbound()) return std::move(*queued);
    }
    if (client_) {
        if (auto pending = client_->take_pending()) return std::move(*pending);
    }
    for (;;) {
        VELMORA_TRY_ASSIGN(auto packet, next_frame_packet());
        if (!packet) continue;  // an empty frame, skipped
        counters_->packets_read.fetch_add(1, std::memory_order_relaxed);
        if (client_) {
            VELMORA_TRY_ASSIGN(auto translated,
                               client_->translate_serverbound(packet->id, std::move(packet->body)));
            if (translated) return std::move(*translated);
            continue;
        }
        if (adapter_) {
            VELMORA_TRY_ASSIGN(auto translated, adapter_->translate_clientbound(
                                                    packet->id, std::move(packet->body)));
            if (translated) return std::move(*translated);
            if (auto queued = adapter_->pop_pending_clientbound()) return std::move(*queued);
            continue;
        }
        return std::move(*packet);
    }
}

// The body of the next frame, receiving until the whole frame is there. The frame is
// consumed even if what follows fails, so the next read continues with the next frame.
DecodeResult<std::span<const std::uint8_t>> ConnectionReader::next_body() {
    for (;;) {
        const std::span<const std::uint8_t> buffered(buffer_.data() + start_, end_ - start_);
        VELMORA_TRY_ASSIGN(const auto header, parse_frame_header(buffered, framing_));
        std::size_t needed = 0;
        if (header) {
            needed = header->prefix_length + header->body_length;
            if (buffered.size() >= needed) {
                start_ += needed;
                return buffered.subspan(header->prefix_length, header->body_length);
            }
        }
        VELMORA_TRY(receive_more(needed));
    }
}

// One packet from the buffer; nothing for an empty frame.
DecodeResult<std::optional<RawPacket>> ConnectionReader::next_frame_packet() {
    VELMORA_TRY_ASSIGN(const auto body, next_body());
    DecodedBody decoded;
    if (framing_ == Framing::InProcess) {
        decoded.view = body;
    } else {
        VELMORA_TRY_ASSIGN(decoded, FrameCodec::decode_body(body, compression_, decompressor_));
    }
    const auto packet = decoded.packet();
    if (packet.empty()) return std::optional<RawPacket>{};
    PacketReader reader(packet);
    VELMORA_TRY_ASSIGN(const std::int32_t id, reader.read_varint());
    RawPacket out;
    out.id = id;
    if (decoded.is_inflated) {
        out.body = std::move(decoded.inflated);
        out.body.erase(out.body.begin(),
                       out.body.begin() + static_cast<std::ptrdiff_t>(reader.position()));
    } else {
        const auto rest = reader.rest();
        out.body.assign(rest.begin(), rest.end());
    }
    return std::optional<RawPacket>{std::move(out)};
}

namespace {

// A frame the reads skip: no packet at all, or, compressed, a data length of 0 and nothing
// after it.
bool holds_no_packet(std::span<const std::uint8_t> body, Framing framing,
                     CompressionSetting compression) {
    if (framing == Framing::InProcess || !compression || body.empty()) return body.empty();
    PacketReader reader(body);
    const auto declared = reader.read_varint();
    return declared && *declared == 0 && reader.rest().empty();
}

}  // namespace

bool ConnectionReader::frame_buffered() const {
    std::span<const std::uint8_t> buffered(buffer_.data() + start_, end_ - start_);
    for (;;) {
        const auto header = parse_frame_header(buffered, framing_);
        // A bad header is as good as a frame: the next read fails at once.
        if (!header || !*header) return !header;
        const std::size_t length = (*header)->prefix_length + (*header)->body_length;
        if (buffered.size() < length) return false;
        // An empty frame does not end the read, which goes on to the frame after it: a relay
        // that waited for it would hold what it has until the peer sends more.
        if (!holds_no_packet(buffered.subspan((*header)->prefix_length, (*header)->body_length),
                             framing_, compression_))
            return true;
        buffered = buffered.subspan(length);
    }
}

DecodeResult<Frame> ConnectionReader::read_frame() {
    if (adapter_ || client_)
        return std::unexpected(
            DecodeError::from_str("frames cannot be read through a session translation"));
    // A huge inflated packet should not pin its buffer for the rest of the connection.
    if (inflated_.capacity() > kept_receive_room) inflated_ = {};
    CompressionSetting format;
    if (framing_ == Framing::Network) format = compression_;
    for (;;) {
        VELMORA_TRY_ASSIGN(const auto body, next_body());
        VELMORA_TRY_ASSIGN(const auto peek, FrameCodec::peek_body(body, format, decompressor_));
        if (!peek) continue;  // an empty frame, skipped
        counters_->packets_read.fetch_add(1, std::memory_order_relaxed);
        return Frame{peek->id, body, peek->compressed, format};
    }
}

DecodeResult<PacketView> ConnectionReader::packet_of(const Frame& frame) {
    VELMORA_TRY_ASSIGN(auto decoded,
                       FrameCodec::decode_body(frame.body, frame.format, decompressor_));
    std::span<const std::uint8_t> packet = decoded.view;
    if (decoded.is_inflated) {
        inflated_ = std::move(decoded.inflated);
        packet = inflated_;
    }
    PacketReader reader(packet);
    VELMORA_TRY_ASSIGN(const std::int32_t id, reader.read_varint());
    return PacketView{id, packet, reader.rest()};
}

DecodeResult<void> ConnectionReader::receive_more(std::size_t needed) {
    if (start_ == end_) start_ = end_ = 0;
    const std::size_t held = end_ - start_;
    const std::size_t missing = needed > held ? needed - held : 0;
    const std::size_t step = std::clamp(buffer_.size(), first_receive_step, receive_step);
    const std::size_t want = std::max(missing, step);
    if (buffer_.size() > kept_receive_room && held + want <= kept_receive_room) {
        // The room a large frame needed is given back once it is read: a player who sent one
        // should not pin it for the rest of the connection.
        std::vector<std::uint8_t> smaller(held + want);
        std::memcpy(smaller.data(), buffer_.data() + start_, held);
        buffer_ = std::move(smaller);
        start_ = 0;
        end_ = held;
    } else if (buffer_.size() - end_ < want) {
        if (start_ != 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, held);
            start_ = 0;
            end_ = held;
        }
        if (buffer_.size() < end_ + want) buffer_.resize(end_ + want);
    }
    for (;;) {
        const std::size_t room = std::min<std::size_t>(buffer_.size() - end_, 0x7FFFFFFF);
        auto got = stream_.read({buffer_.data() + end_, room});
        if (!got) {
            if (platform::is_interrupted(got.error())) continue;
            if (platform::is_would_block_or_timed_out(got.error()))
                return std::unexpected(DecodeError::from_str("Timed out"));
            return std::unexpected(DecodeError::from_io(got.error()));
        }
        if (*got == 0)
            return std::unexpected(DecodeError::from_str("Connection closed by the server"));
        counters_->bytes_read.fetch_add(*got, std::memory_order_relaxed);
        if (cipher_) cipher_->apply({buffer_.data() + end_, *got});
        end_ += *got;
        return {};
    }
}

// ---- writer ----

ConnectionWriter::ConnectionWriter(Stream stream, std::shared_ptr<ConnectionCounters> counters)
    : stream_(std::move(stream)),
      counters_(std::move(counters)),
      framing_(stream_.is_pipe() ? Framing::InProcess : Framing::Network) {}

void ConnectionWriter::set_compression(std::int32_t threshold) {
    compression_ = compression_for(threshold);
}

void ConnectionWriter::enable_encryption(const SharedSecret& secret) {
    cipher_.emplace(secret, AesCfb8::Direction::Encrypt);
}

DecodeResult<void> ConnectionWriter::write_packet(std::span<const std::uint8_t> packet, bool more) {
    if (client_) {
        const std::uint8_t raw_state = client_->protocol_state();
        const auto state =
            raw_state > 4 ? ConnectionState::Handshake : static_cast<ConnectionState>(raw_state);
        auto translated = client_->translate_clientbound(state, packet);
        if (!translated) {
            PacketReader reader(packet);
            const auto id = reader.read_varint();
            return std::unexpected(DecodeError::from_str(fmt::format(
                "{} (packet {} in {} for a {} client)", translated.error().message, id ? *id : -1,
                display_name(state), protocol_version_name(client_->protocol_version_index()))));
        }
        for (const auto& p : *translated) VELMORA_TRY(send(p, false));
        return {};
    }
    if (adapter_) {
        VELMORA_TRY_ASSIGN(const auto translated, adapter_->translate_serverbound(packet));
        if (translated) VELMORA_TRY(send(*translated, false));
        for (const auto& p : adapter_->take_pending_serverbound()) VELMORA_TRY(send(p, false));
        return {};
    }
    return send(packet, more);
}

bool ConnectionWriter::takes_frame(const Frame& frame) const {
    if (adapter_ || client_) return false;
    // In-process bodies are bare packets, whatever the threshold says.
    if (framing_ == Framing::InProcess || !compression_) return !frame.format;
    return frame.format == compression_;
}

DecodeResult<void> ConnectionWriter::write_frame(const Frame& frame, bool more) {
    if (!takes_frame(frame))
        return std::unexpected(DecodeError::from_str(
            "the frame's body is not laid out for this connection's compression"));
    // An in-process body may be longer than a network frame can carry.
    const std::size_t limit =
        framing_ == Framing::InProcess ? max_uncompressed_packet : max_frame_body;
    const std::size_t length = frame.body.size();
    if (length > limit)
        return std::unexpected(DecodeError::frame_too_large({length, limit, FrameStage::Encoded}));
    out_.resize(8 + length);
    const std::size_t prefix = write_frame_prefix(out_.data(), length, framing_);
    if (length != 0) std::memcpy(out_.data() + prefix, frame.body.data(), length);
    return put({out_.data(), prefix + length}, more);
}

DecodeResult<void> ConnectionWriter::send(std::span<const std::uint8_t> packet, bool more) {
    VELMORA_TRY_ASSIGN(const std::size_t offset,
                       FrameCodec::encode_frame(out_, packet, compression_, framing_));
    return put({out_.data() + offset, out_.size() - offset}, more);
}

DecodeResult<void> ConnectionWriter::put(std::span<std::uint8_t> frame, bool more) {
    if (cipher_) cipher_->apply(frame);
    DecodeResult<void> result;
    if (more || !pending_.empty()) {
        // Behind frames already waiting, or waiting itself for the frames that follow.
        pending_.insert(pending_.end(), frame.begin(), frame.end());
        ++pending_packets_;
        if (!more || pending_.size() >= coalesce_limit) result = flush();
    } else {
        result = put_on_stream(frame, 1);
    }
    // A huge packet should not pin its buffer for the rest of the connection.
    if (out_.capacity() > 4 * receive_step) {
        out_.clear();
        out_.shrink_to_fit();
    }
    return result;
}

DecodeResult<void> ConnectionWriter::flush() {
    if (pending_.empty()) return {};
    auto result = put_on_stream(pending_, pending_packets_);
    pending_.clear();
    pending_packets_ = 0;
    if (pending_.capacity() > 4 * receive_step) pending_ = {};
    return result;
}

DecodeResult<void> ConnectionWriter::put_on_stream(std::span<const std::uint8_t> bytes,
                                                   std::uint64_t packets) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = stream_.write(bytes.subspan(done));
        if (!wrote) {
            if (platform::is_interrupted(wrote.error())) continue;
            return std::unexpected(DecodeError::from_io(wrote.error()));
        }
        if (*wrote == 0)
            return std::unexpected(DecodeError::from_str("failed to write whole buffer"));
        done += *wrote;
    }
    // Counted once the frames are on the stream, so a failed send is not counted as sent.
    counters_->packets_written.fetch_add(packets, std::memory_order_relaxed);
    counters_->bytes_written.fetch_add(bytes.size(), std::memory_order_relaxed);
    return {};
}

// ---- connection ----

DecodeResult<Connection> Connection::create(Stream stream) {
    auto clone = stream.try_clone();
    if (!clone) return std::unexpected(DecodeError::from_io(clone.error()));
    auto counters = std::make_shared<ConnectionCounters>();
    return Connection(ConnectionReader(std::move(stream), counters),
                      ConnectionWriter(std::move(*clone), counters));
}

DecodeResult<Connection> Connection::configure_socket(platform::Socket socket) {
    if (auto ec = socket.set_no_delay(true)) return std::unexpected(DecodeError::from_io(ec));
    (void)socket.set_keep_alive(std::chrono::milliseconds(10'000),
                                std::chrono::milliseconds(3'000));
    return create(Stream(std::move(socket)));
}

void Connection::enable_encryption(const SharedSecret& secret) {
    reader_.enable_encryption(secret);
    writer_.enable_encryption(secret);
}

void Connection::set_compression(std::int32_t threshold) {
    reader_.set_compression(threshold);
    writer_.set_compression(threshold);
}

void Connection::set_adapter_session(const std::shared_ptr<AdapterSessionHook>& session) {
    reader_.set_adapter_session(session);
    writer_.set_adapter_session(session);
}

void Connection::set_client_session(const std::shared_ptr<ClientSessionHook>& session) {
    reader_.set_client_session(session);
    writer_.set_client_session(session);
}

}  // namespace velmora::protocol
