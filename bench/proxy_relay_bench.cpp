// The player proxy's relay path for one joined player, online (encrypted) and compressed,
// against an in-process game:
//   Throughput of game packets of 64 B, 1 KiB and 32 KiB to the player, with the client's
//   threshold equal to the game's (frames pass through, only AES is left) and unequal
//   (inflate, deflate again, AES), beside the limit: the same zlib and AES work of the
//   proxy done in one thread without sockets.
//   Round trip of a 64 B packet, player to game and back, through the proxy and over a
//   direct connection with the same compression and encryption; p50 and p99 as counters.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "game_peer.hpp"
#include "listening_proxy.hpp"
#include "loopback_account_service.hpp"
#include "online_login_client.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/aes_cfb8.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/frame.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/rsa.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/server/proxy/session_admission.hpp"

namespace {

using namespace velmora;
using Bytes = std::vector<std::uint8_t>;
constexpr std::string_view forwarding_secret = "0123456789abcdef0123456789abcdef";
constexpr std::int32_t game_threshold = 256;
constexpr std::int32_t other_threshold = 128;
constexpr std::size_t batch_bytes = 4 << 20;  // packet bytes per timed iteration

platform::SocketAddress loopback(std::uint16_t port) {
    return *platform::SocketAddress::from_literal("127.0.0.1", port);
}

// Packet-like data: repetitive structure with some noise, compressing roughly 3:1.
Bytes packet_of_size(std::size_t n) {
    std::uint32_t noise = 2;
    protocol::PacketWriter w;
    w.write_varint(0x27);
    Bytes body(n > 1 ? n - 1 : 0);
    for (std::size_t i = 0; i < body.size(); ++i) {
        noise = noise * 1664525 + 1013904223;
        body[i] = (i % 7 == 0) ? static_cast<std::uint8_t>(noise >> 28)
                               : static_cast<std::uint8_t>(i / 64);
    }
    w.write_bytes(body);
    return std::move(w).into_bytes();
}

const protocol::SharedSecret shared_secret = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// One player joined through the proxy online, and the game's end of its connection.
struct Joined {
    bench::LoopbackAccountService service;
    server::proxy::testing::GamePeer game{game_threshold};
    std::optional<bench::ListeningProxy> front;
    std::optional<protocol::Connection> client;
    std::optional<protocol::Connection> game_side;

    explicit Joined(std::int32_t client_threshold) {
        auto pair = protocol::generate_rsa_key_pair(1024);
        front.emplace(server::proxy::PlayerProxyConfig{
            .forwarding_secret = std::string(forwarding_secret),
            .key_pair =
                server::proxy::RsaLoginKey{*pair, protocol::encode_rsa_public_key_der(*pair)},
            .game_addr = game.address(),
            .compression_threshold = client_threshold,
            .log_sink = [](std::string_view, std::string_view) {},
            .discovery_url = service.discovery_url()});
        std::optional<std::expected<protocol::Connection, std::string>> served;
        std::thread serve([&] { served.emplace(game.accept_join()); });
        const bool joined = log_in(front->port());
        serve.join();
        if (!joined || !*served) throw std::runtime_error("the player did not join");
        game_side.emplace(std::move(**served));
    }
    ~Joined() {
        client->writer().stream().shutdown();
        game_side->writer().stream().shutdown();
    }

    bool log_in(std::uint16_t port) {
        client = bench::online_join(port, shared_secret);
        return client.has_value();
    }
};

Joined& joined(bool equal) {
    static Joined same(game_threshold);
    static Joined other(other_threshold);
    return equal ? same : other;
}

// Frames of the game, as the game would put them on its socket.
Bytes game_frames(const Bytes& packet, std::size_t count) {
    Bytes frame;
    const auto at = protocol::FrameCodec::encode_frame(frame, packet, game_threshold,
                                                       protocol::Framing::Network)
                        .value();
    Bytes out;
    out.reserve((frame.size() - at) * count);
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), frame.begin() + at, frame.end());
    return out;
}

void BM_RelayToPlayer(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool equal = state.range(1) != 0;
    auto& j = joined(equal);
    const std::size_t count = std::max<std::size_t>(batch_bytes / size, 16);
    const Bytes wire = game_frames(packet_of_size(size), count);
    for (auto _ : state) {
        std::thread sender(
            [&] { (void)server::proxy::testing::write_raw(j.game_side->writer().stream(), wire); });
        for (std::size_t i = 0; i < count; ++i) {
            auto frame = j.client->reader().read_frame();
            if (!frame) {
                state.SkipWithError(frame.error().message.c_str());
                break;
            }
        }
        sender.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetLabel(equal ? "frames pass through" : "compressed again");
}

// The proxy's share of the same traffic in one thread: what its game reader does to each
// frame (peek, or inflate and deflate at the client's threshold) and the client's cipher.
void BM_RelayLimitOneThread(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool equal = state.range(1) != 0;
    const std::size_t count = std::max<std::size_t>(batch_bytes / size, 16);
    const Bytes packet = packet_of_size(size);
    const Bytes body = protocol::FrameCodec::encode_body(packet, game_threshold).value();
    const protocol::CompressionSetting game{game_threshold};
    const protocol::CompressionSetting client{equal ? game_threshold : other_threshold};
    protocol::Decompressor decompressor;
    protocol::AesCfb8 cipher(shared_secret, protocol::AesCfb8::Direction::Encrypt);
    Bytes out;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            std::span<std::uint8_t> frame;
            if (equal) {
                benchmark::DoNotOptimize(
                    protocol::FrameCodec::peek_body(body, game, decompressor).value());
                out.resize(8 + body.size());
                const std::size_t prefix = protocol::write_frame_prefix(out.data(), body.size(),
                                                                        protocol::Framing::Network);
                std::copy(body.begin(), body.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(prefix));
                frame = std::span(out).first(prefix + body.size());
            } else {
                auto decoded = protocol::FrameCodec::decode_body(body, game, decompressor).value();
                const std::size_t at =
                    protocol::FrameCodec::encode_frame(out, decoded.packet(), client,
                                                       protocol::Framing::Network)
                        .value();
                frame = std::span(out).subspan(at);
            }
            cipher.apply(frame);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetLabel(equal ? "frames pass through" : "compressed again");
}

void relay_args(benchmark::internal::Benchmark* b) {
    for (const int equal : {1, 0})
        for (const int size : {64, 1024, 32768}) b->Args({size, equal});
}

BENCHMARK(BM_RelayToPlayer)->Apply(relay_args)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RelayLimitOneThread)->Apply(relay_args)->MinTime(0.5);

// ---- round trips ----

constexpr std::int32_t stop_echo = 0x7E;

// Echoes every packet back to where it came from, until the connection ends or `stop_echo`.
std::thread echo(protocol::Connection& c) {
    return std::thread([&c] {
        for (;;) {
            auto p = c.reader().read_packet();
            if (!p || p->id == stop_echo) return;
            protocol::PacketWriter w;
            w.write_varint(p->id);
            w.write_bytes(p->body);
            if (!c.writer().write_packet(w.bytes())) return;
        }
    });
}

void round_trips(benchmark::State& state, protocol::Connection& client) {
    const Bytes packet = packet_of_size(64);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!client.write_packet(packet) || !client.read_packet()) {
            state.SkipWithError("round trip failed");
            break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
                .count());
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

void BM_RoundTripThroughProxy(benchmark::State& state) {
    auto& j = joined(true);
    auto echoing = echo(*j.game_side);
    round_trips(state, *j.client);
    (void)j.client->write_packet(Bytes{stop_echo});
    echoing.join();
}

void BM_RoundTripDirect(benchmark::State& state) {
    auto listener = platform::Listener::bind(loopback(0)).value();
    auto near =
        protocol::Connection::configure_socket(
            platform::Socket::connect(*listener.local_address(), std::chrono::seconds(3)).value())
            .value();
    auto far = protocol::Connection::configure_socket(listener.accept().value()).value();
    for (auto* c : {&near, &far}) {
        c->set_compression(game_threshold);
        c->enable_encryption(shared_secret);
    }
    auto echoing = echo(far);
    round_trips(state, near);
    (void)near.write_packet(Bytes{stop_echo});
    echoing.join();
}

BENCHMARK(BM_RoundTripDirect)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_RoundTripThroughProxy)->UseRealTime()->Iterations(20000);

}  // namespace
