// The side doors' hot paths: RCON commands against a stand-in engine (and the engine request
// alone, the floor); query replies from the cache (and a bare UDP round trip, the floor); the
// chat picture of 21 wrapped lines, laid out, drawn and encoded.
#include <benchmark/benchmark.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/chat_image/chat_picture.hpp"
#include "velmora/server/chat_image/png_encoder.hpp"
#include "velmora/server/engine_control.hpp"
#include "velmora/server/query/query_responder.hpp"
#include "velmora/server/query/query_server.hpp"
#include "velmora/server/rcon/rcon_packet.hpp"
#include "velmora/server/rcon/rcon_server.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;

// Port 0 lets the system choose a free port. The listener closes on return, which leaves the
// number for the service that is started next.
std::string free_port() {
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    return std::to_string(listener->local_address()->port());
}

// A server folder with a fake engine and a running server state, enough for the services to start
// on. Members are built in declared order: the engine needs dir's path, and the constructor body
// then writes server.toml and creates the state from it. Destruction runs the other way, so the
// folder goes last.
struct Folder {
    explicit Folder(const std::string& properties) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // ServerState::create is called. The caller's properties come last and therefore land in
        // the [properties] table.
        std::ofstream(dir / "server.toml") << "[server]\nbind = \"127.0.0.1\"\n\n[properties]\n"
                                           << properties;
        state = server::ServerState::create(dir.path(), std::nullopt,
                                            {.print = [](std::string_view) {}});
        state->set_phase(server::Phase::running);
    }
    testing::TempDir dir;
    testing::FakeEngine engine{
        dir.path(), "bench-token", [](const std::string& line) {
            // Status requests get the player list as JSON; any other line, such as the "rcon list"
            // of BM_EngineRequestAlone, gets a fixed command output.
            if (line == "server-status")
                return std::optional<std::string>(
                    R"({"players":[{"name":"Alex"},{"name":"Steve"}],"max_players":20})");
            return std::optional<std::string>(R"({"output":["There are 2 players online"]})");
        }};
    std::shared_ptr<server::ServerState> state;
};

// One RCON round trip: sends the request, reads the four-byte length, then that many bytes. The
// reply is left without its length prefix. False means that a send or receive failed or the other
// side closed the connection.
bool exchange(platform::Socket& socket, std::span<const std::uint8_t> request,
              std::vector<std::uint8_t>& reply) {
    if (!socket.send(request)) return false;
    std::uint8_t head[4];
    std::size_t got = 0;
    // TCP may deliver the prefix in pieces, so reading goes on until all four bytes are there; a
    // receive of zero bytes means the connection is closed.
    while (got < 4) {
        auto n = socket.receive({head + got, 4 - got});
        if (!n || *n == 0) return false;
        got += *n;
    }
    // The length is little-endian, and its low two bytes are enough for replies below 64 KiB:
    // 0x2C, 0x01 gives 300.
    reply.resize(head[0] | head[1] << 8);
    got = 0;
    while (got < reply.size()) {
        auto n = socket.receive({reply.data() + got, reply.size() - got});
        if (!n || *n == 0) return false;
        got += *n;
    }
    return true;
}

void BM_RconCommand(benchmark::State& state) {
    // The keys are quoted because an unquoted dot in TOML would make a nested table, so
    // "rcon.port" stays a single key.
    Folder folder("\"enable-rcon\" = true\n\"rcon.password\" = \"bench\"\n\"rcon.port\" = " +
                  free_port() + "\n");
    auto rcon = server::rcon::start_rcon(folder.state);
    auto socket = platform::Socket::connect((*rcon)->address(), std::chrono::seconds(5));
    std::vector<std::uint8_t> reply;
    // The login is sent once, before the timed loop, and its connection is kept, so an iteration
    // measures a command and not a connect or login.
    exchange(*socket, server::rcon::encode_packet(1, server::rcon::login_type, "bench"), reply);
    const auto command = server::rcon::encode_packet(2, server::rcon::command_type, "list");
    for (auto _ : state)
        if (!exchange(*socket, command, reply)) state.SkipWithError("the connection closed");
    state.SetItemsProcessed(state.iterations());
}
// Most of a round trip is spent waiting for other threads, which this thread's CPU time would not
// count.
BENCHMARK(BM_RconCommand)->UseRealTime();

// The floor: the same engine request on a control connection of its own, as each command makes.
void BM_EngineRequestAlone(benchmark::State& state) {
    Folder folder("");
    for (auto _ : state) {
        auto control = server::EngineControl::connect(folder.dir.path());
        auto answer = control->request("rcon list");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineRequestAlone)->UseRealTime();

// A query handshake: the two magic bytes, type 9, and the session id 1, 2, 3, 4 that stat() uses
// as well.
std::vector<std::uint8_t> handshake() {
    return {0xFE, 0xFD, 9, 1, 2, 3, 4};
}

// A stat request (type 0) with the token in big-endian order, so 42 is sent as 0, 0, 0, 42. The
// length picks the kind: 11 bytes is a basic stat, and 15 adds four zero bytes, which asks for the
// full one.
std::vector<std::uint8_t> stat(std::uint32_t token, std::size_t length) {
    const std::uint8_t head[] = {0xFE,
                                 0xFD,
                                 0,
                                 1,
                                 2,
                                 3,
                                 4,
                                 static_cast<std::uint8_t>(token >> 24),
                                 static_cast<std::uint8_t>(token >> 16),
                                 static_cast<std::uint8_t>(token >> 8),
                                 static_cast<std::uint8_t>(token)};
    std::vector<std::uint8_t> out(length, 0);
    // The min keeps the copy inside the buffer when length is shorter than the 11-byte head.
    std::copy_n(head, std::min(length, sizeof head), out.begin());
    return out;
}

// In-process: the responder's answer from a warm cache.
void BM_QueryAnswerFromCache(benchmark::State& state) {
    // Argument 0 measures the basic stat and 1 the full stat.
    const bool full = state.range(0) == 1;
    // The status is fixed and the token source always gives 42, so the request below can be built
    // without reading the handshake's reply. The handshake still goes first, from the same sender
    // address.
    server::query::QueryResponder responder(
        platform::Clock::system(),
        [] {
            return std::optional(server::query::QueryStatus{
                "A Minecraft Server", "world", "26.3", {"Alex", "Steve"}, "10.0.0.5", 20, 25565});
        },
        [] { return 42U; });
    const auto sender = *platform::SocketAddress::from_literal("127.0.0.1", 40000);
    (void)responder.answer(handshake(), sender);
    const auto request = stat(42, full ? 15 : 11);
    for (auto _ : state) benchmark::DoNotOptimize(responder.answer(request, sender));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryAnswerFromCache)->Arg(0)->Arg(1);

// Over UDP on loopback: a full stat answered by the service from its cache.
void BM_QueryFullStatOverUdp(benchmark::State& state) {
    // This socket only finds a free port number for the settings.
    auto socket = platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    Folder folder("\"enable-query\" = true\n\"query.port\" = " +
                  std::to_string(socket->local_address()->port()) + "\n");
    // Replacing the socket closes it, which must happen before start_query so that the service can
    // bind the same port.
    socket = platform::UdpSocket();
    auto query = server::query::start_query(folder.state);
    // The client has a port of its own. Its five-second timeout turns a lost reply into an error
    // instead of an endless wait.
    auto client = platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    (void)client->set_receive_timeout(5000);
    std::vector<std::uint8_t> buffer(2048);
    platform::SocketAddress from;
    (void)client->send_to(handshake(), (*query)->address());
    auto got = client->receive_from(buffer, from);
    // The handshake reply is a type byte, four session bytes, then the token as decimal text with
    // a closing zero. A reply of 13 bytes therefore has its seven digits at offsets 5 to 11.
    const auto token = static_cast<std::uint32_t>(
        std::stoul(std::string(buffer.begin() + 5, buffer.begin() + static_cast<long>(*got) - 1)));
    const auto request = stat(token, 15);
    for (auto _ : state) {
        (void)client->send_to(request, (*query)->address());
        if (!client->receive_from(buffer, from)) state.SkipWithError("no reply");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryFullStatOverUdp)->UseRealTime();

// The floor: a UDP echo on loopback, one thread answering.
void BM_UdpEchoFloor(benchmark::State& state) {
    // The 200 ms timeout wakes the echo thread when nothing arrives, so it can look at the stop
    // flag.
    auto server = platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    (void)server->set_receive_timeout(200);
    const auto address = *server->local_address();
    std::atomic<bool> stop{false};
    // The thread uses the socket and flag by reference, so it has to be joined before they go out
    // of scope.
    std::thread echo([&] {
        std::vector<std::uint8_t> buffer(2048);
        platform::SocketAddress from;
        while (!stop.load()) {
            auto got = server->receive_from(buffer, from);
            if (got) (void)server->send_to(std::span(buffer.data(), *got), from);
        }
    });
    auto client = platform::UdpSocket::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    std::vector<std::uint8_t> buffer(2048);
    platform::SocketAddress from;
    // The same size as a full stat request, so both UDP benchmarks send equal datagrams; the echo
    // sends back just these 15 bytes.
    const auto request = stat(1, 15);
    for (auto _ : state) {
        (void)client->send_to(request, address);
        (void)client->receive_from(buffer, from);
    }
    // The flag is set before the join; the echo thread sees it after its current receive returns,
    // at the latest when the timeout ends.
    stop = true;
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpEchoFloor)->UseRealTime();

// Twenty two-part messages and one short notice, 21 in all. Every fourth message, five of them,
// has the flag set on its text part.
std::vector<server::chat_image::ChatLine> wrapped_lines() {
    std::vector<server::chat_image::ChatLine> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back({{"<Player" + std::to_string(i) + "> ", 0xFFFFFF, false},
                         {"a long chat line of the kind players type when they explain something "
                          "at length, long enough to wrap once at the widest row",
                          0x55FFFF, i % 4 == 0}});
    lines.push_back({{"(5 more lines skipped)", 0xAAAAAA, false}});
    return lines;
}

void BM_ChatPicture21Lines(benchmark::State& state) {
    // Font, cache and lines are made outside the loop: loading is not timed, and each iteration
    // passes the same cache.
    const auto font = server::chat_image::ChatFont::load();
    server::chat_image::GlyphCache cache;
    const auto lines = wrapped_lines();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = server::chat_image::render_chat_png(lines, font, cache);
        bytes = png->size();
    }
    // The size of the last picture; the input is the same in each iteration.
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChatPicture21Lines);

// Layout and drawing without the PNG step, so the gap to BM_ChatPicture21Lines shows roughly what
// encoding costs.
void BM_ChatPictureDrawOnly(benchmark::State& state) {
    const auto font = server::chat_image::ChatFont::load();
    server::chat_image::GlyphCache cache;
    const auto lines = wrapped_lines();
    for (auto _ : state)
        benchmark::DoNotOptimize(draw_rows(lay_out(lines, font, cache), font, cache));
}
BENCHMARK(BM_ChatPictureDrawOnly);

}  // namespace
