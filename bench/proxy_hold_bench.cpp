// Players held by the player proxy while the game is away: how long 500 of them take to be back
// in the test engine once it accepts, beside the same 500 logins made straight to the engine,
// and what one idle held player costs the process in resident memory, threads and descriptors.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "child_process.hpp"
#include "listening_proxy.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process_usage.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/frame.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/server/proxy/game_login.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
constexpr std::string_view secret = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr auto settle_limit = std::chrono::seconds(30);

platform::SocketAddress loopback(std::uint16_t port) {
    return *platform::SocketAddress::from_literal("127.0.0.1", port);
}

std::string player_name(std::size_t i) {
    return fmt::format("Held{:04}", i);
}

// Each held player costs several descriptors on both sides; the default soft limit of 1024
// runs out before 500 players, so the soft limit goes up to the hard one. The engine, started
// afterwards, inherits it.
std::uint64_t raise_open_file_limit() {
#if __has_include(<sys/resource.h>)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
#else
    return 0;
#endif
}

// A "Name: value" field of /proc/self/status, 0 where there is none.
std::uint64_t status_field(std::string_view name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::stoull(line.substr(name.size() + 1));
    return 0;
}

std::uint64_t thread_count() {
    return status_field("Threads");
}

std::uint64_t resident_bytes() {
    return platform::process_resident_bytes(platform::process_id()).value_or(0);
}

std::uint64_t open_descriptors() {
    std::error_code ec;
    std::uint64_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

std::uint64_t heap_in_use() {
#if defined(__GLIBC__)
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

// Stacks of threads made with `stack_bytes`: an anonymous read-write mapping of that size
// right above its guard page. Their count and resident bytes, from /proc/self/smaps.
struct StackUse {
    std::uint64_t stacks = 0;
    std::uint64_t resident = 0;
};

StackUse thread_stacks(std::size_t stack_bytes) {
    struct Mapping {
        std::uint64_t start = 0, end = 0;
        std::string perms;
        bool anonymous = false;
    };
    std::ifstream in("/proc/self/smaps");
    StackUse use;
    Mapping previous, current;
    bool counting = false;
    for (std::string line; std::getline(in, line);) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            previous = current;
            std::istringstream fields(line);
            std::string range, offset, device, inode, path;
            fields >> range >> current.perms >> offset >> device >> inode >> path;
            current.start = std::stoull(range.substr(0, dash), nullptr, 16);
            current.end = std::stoull(range.substr(dash + 1), nullptr, 16);
            current.anonymous = path.empty();
            counting = current.anonymous && current.perms == "rw-p" &&
                       current.end - current.start == stack_bytes &&
                       previous.end == current.start && previous.perms == "---p";
            if (counting) ++use.stacks;
        } else if (counting && line.starts_with("Rss:")) {
            use.resident += std::stoull(line.substr(4)) * 1024;
        }
    }
    return use;
}

// A port on which nothing listens yet (bound once, then released).
std::uint16_t free_port() {
    auto probe = platform::Listener::bind(loopback(0));
    return probe->local_address()->port();
}

// velmora-test-engine with its game side on `port`, up once the port is bound.
struct Engine {
    testing::TempDir dir;
    std::optional<test_engine::ChildProcess> child;

    bool up = false;

    explicit Engine(std::uint16_t port) {
        const nlohmann::json scenario{{"game_port", port},
                                      {"game_port_file", (dir / "port").string()},
                                      {"done_after_ms", nullptr},
                                      {"game_backlog", 1024}};
        testing::write_file(dir / "forwarding.secret", secret);
        testing::write_file(dir / "scenario.json", scenario.dump());
        auto started = test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string()},
            {{{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}}, dir.path()});
        if (!started) return;
        child.emplace(std::move(*started));
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (!(up = std::filesystem::exists(dir / "port")) && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// What the proxy warned about: a player it could not put back says why here.
struct WarnTally {
    std::mutex mutex;
    std::size_t count = 0;  // guarded by mutex
    std::string first;      // guarded by mutex
};

// A proxy whose game is Waiting, on a free loopback port with room for every connection.
class HoldProxy {
  public:
    explicit HoldProxy(std::uint16_t game_port)
        : warnings_(std::make_shared<WarnTally>()),
          front_(
              server::proxy::PlayerProxyConfig{
                  .forwarding_secret = std::string(secret),
                  .game_addr = loopback(game_port),
                  .log_sink =
                      [w = warnings_](std::string_view level, std::string_view message) {
                          if (level != "WARN") return;
                          std::lock_guard lock(w->mutex);
                          if (w->count++ == 0) w->first = message;
                      },
                  .limits = {.pending_total = 4096, .pending_per_address = 4096}},
              server::proxy::ProxyMode::Waiting) {}
    HoldProxy(const HoldProxy&) = delete;
    HoldProxy& operator=(const HoldProxy&) = delete;

    [[nodiscard]] std::uint16_t port() const { return front_.port(); }
    [[nodiscard]] server::proxy::PlayerProxy& proxy() { return front_.proxy(); }
    [[nodiscard]] std::size_t sessions() const { return front_.proxy().sessions_snapshot().size(); }
    [[nodiscard]] std::string warnings() const {
        std::lock_guard lock(warnings_->mutex);
        if (warnings_->count == 0) return {};
        return fmt::format("{} warnings, the first: {}", warnings_->count, warnings_->first);
    }
    // Waits until the proxy has `count` sessions.
    [[nodiscard]] bool wait_sessions(std::size_t count) const {
        const auto limit = Clock::now() + settle_limit;
        while (sessions() != count) {
            if (Clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    std::shared_ptr<WarnTally> warnings_;
    bench::ListeningProxy front_;
};

std::vector<std::uint8_t> raw(std::int32_t id) {
    protocol::PacketWriter out;
    out.write_varint(id);
    return std::move(out).into_bytes();
}

// A player's client on a bare socket: only the framing, and a buffer that stays small, so a
// held player's cost in this process is the proxy's and not the client's.
class BenchClient {
  public:
    static std::expected<BenchClient, std::string> connect(std::uint16_t port) {
        auto socket = platform::Socket::connect(loopback(port), std::chrono::seconds(3));
        if (!socket) return std::unexpected("connect: " + socket.error().message());
        if (const auto ec = socket->set_receive_timeout(30000))
            return std::unexpected("receive time-out: " + ec.message());
        return BenchClient(std::move(*socket));
    }

    [[nodiscard]] std::expected<void, std::string> send(std::span<const std::uint8_t> packet) {
        std::vector<std::uint8_t> frame;
        auto at = protocol::FrameCodec::encode_frame(frame, packet, compression_,
                                                     protocol::Framing::Network);
        if (!at) return std::unexpected(at.error().message);
        for (std::size_t done = *at; done < frame.size();) {
            auto sent = socket_.send(std::span(frame).subspan(done));
            if (!sent) return std::unexpected("send: " + sent.error().message());
            done += *sent;
        }
        return {};
    }

    [[nodiscard]] std::expected<protocol::RawPacket, std::string> read() {
        // One per reading thread: the proxy's packets to a held player are never compressed,
        // but the codec wants one at hand.
        thread_local protocol::Decompressor decompressor;
        for (;;) {
            const auto buffered = std::span(buffer_).subspan(start_, end_ - start_);
            auto header = protocol::parse_frame_header(buffered, protocol::Framing::Network);
            if (!header) return std::unexpected(header.error().message);
            if (*header && buffered.size() >= (*header)->prefix_length + (*header)->body_length) {
                const auto body =
                    buffered.subspan((*header)->prefix_length, (*header)->body_length);
                start_ += (*header)->prefix_length + (*header)->body_length;
                auto decoded = protocol::FrameCodec::decode_body(body, compression_, decompressor);
                if (!decoded) return std::unexpected(decoded.error().message);
                protocol::PacketReader in(decoded->packet());
                auto id = in.read_varint();
                if (!id) return std::unexpected(id.error().message);
                const auto rest = in.rest();
                return protocol::RawPacket{*id, {rest.begin(), rest.end()}};
            }
            if (start_ == end_) start_ = end_ = 0;
            if (buffer_.size() - end_ < 512) {
                std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
                end_ -= start_;
                start_ = 0;
                if (buffer_.size() - end_ < 512) buffer_.resize(end_ + 512);
            }
            auto n = socket_.receive(std::span(buffer_).subspan(end_));
            if (!n) return std::unexpected("receive: " + n.error().message());
            if (*n == 0) return std::unexpected("the proxy closed the connection");
            end_ += *n;
        }
    }

    // Skips packets up to the first one with `id`.
    [[nodiscard]] std::expected<void, std::string> read_until(std::int32_t id) {
        for (;;) {
            VELMORA_TRY_ASSIGN(auto packet, read());
            if (packet.id == id) return {};
        }
    }

    void set_compression(std::int32_t threshold) {
        compression_ = threshold < 0
                           ? protocol::CompressionSetting{}
                           : protocol::CompressionSetting{static_cast<std::uint32_t>(threshold)};
    }
    void close() { socket_.shutdown_both(); }
    [[nodiscard]] std::size_t heap_bytes() const { return buffer_.capacity(); }

  private:
    explicit BenchClient(platform::Socket socket) : socket_(std::move(socket)) {}

    platform::Socket socket_;
    protocol::CompressionSetting compression_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Logs in players `first` … `first + count - 1` through the proxy while its game is Waiting,
// all connected before any login is answered, and waits until the proxy holds them.
std::expected<void, std::string> hold_players(HoldProxy& proxy, std::vector<BenchClient>& clients,
                                              std::size_t count) {
    const std::size_t first = clients.size();
    for (std::size_t i = first; i < first + count; ++i) {
        VELMORA_TRY_ASSIGN(auto client, BenchClient::connect(proxy.port()));
        const auto handshake = protocol::ServerboundHandshakePacket{
            protocol::HandshakePacket{
                server::proxy::game_protocol, "localhost", 25565,
                2}}.encode();
        const auto start = protocol::ServerboundLoginPacket{
            protocol::ServerboundLoginPacket::LoginStart{
                player_name(i),
                {}}}.encode();
        if (auto sent = client.send(handshake); !sent) return sent;
        if (auto sent = client.send(start); !sent) return sent;
        clients.push_back(std::move(client));
    }
    for (std::size_t i = first; i < first + count; ++i) {
        auto& client = clients[i];
        VELMORA_TRY_ASSIGN(auto compression, client.read());
        if (compression.id == 3) {
            protocol::PacketReader in(compression.body);
            client.set_compression(in.read_varint().value_or(-1));
            VELMORA_TRY_ASSIGN(auto finished, client.read());
            compression = std::move(finished);
        }
        if (compression.id != 2)
            return std::unexpected(fmt::format("{}: login packet {} instead of LoginFinished",
                                               player_name(i), compression.id));
        if (auto sent = client.send(raw(3)); !sent) return sent;
    }
    if (!proxy.wait_sessions(first + count))
        return std::unexpected(
            fmt::format("the proxy holds {} of {} players", proxy.sessions(), first + count));
    return {};
}

// Closes every client and waits for the proxy to drop their sessions.
void leave(HoldProxy& proxy, std::vector<BenchClient>& clients) {
    for (auto& client : clients) client.close();
    clients.clear();
    (void)proxy.wait_sessions(0);
}

// Waits (a little) until the thread count stops falling to `at_most`: threads of finished
// logins are still ending when the proxy already holds the session.
std::uint64_t settled_threads(std::uint64_t at_most) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    auto n = thread_count();
    while (n > at_most && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = thread_count();
    }
    return n;
}

double share_over(const std::vector<double>& values, double limit) {
    if (values.empty()) return 0;
    const auto n = std::count_if(values.begin(), values.end(), [&](double v) { return v > limit; });
    return static_cast<double>(n) / static_cast<double>(values.size());
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One thread per client waits for the new game's configuration to finish, answers it and
// waits for the play login; each stores when it got there, in milliseconds after `start`.
struct AttachWatch {
    std::vector<double> attached_ms;
    std::mutex failures_mutex;
    std::vector<std::string> failures;  // guarded by failures_mutex
    std::vector<std::thread> threads;

    void fail(std::string text) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(std::move(text));
    }
    void join() {
        for (auto& t : threads) t.join();
        threads.clear();
    }
};

// Time from the engine accepting (`game_up`) until the last of `players` held players has its
// play login, resumed by the proxy.
void BM_ResumeHeldPlayers(benchmark::State& state) {
    const auto players = static_cast<std::size_t>(state.range(0));
    const auto files = raise_open_file_limit();
    std::vector<double> all_ms;
    double worst_ms = 0;
    double hold_ms = 0;
    double threads_added = 0;
    for (auto _ : state) {
        const auto game_port = free_port();
        const auto threads_empty = thread_count();
        HoldProxy proxy(game_port);
        std::vector<BenchClient> clients;
        const auto hold_start = Clock::now();
        if (auto held = hold_players(proxy, clients, players); !held) {
            state.SkipWithError(held.error().c_str());
            return;
        }
        hold_ms = std::max(
            hold_ms, std::chrono::duration<double, std::milli>(Clock::now() - hold_start).count());
        AttachWatch watch;
        watch.attached_ms.assign(players, -1);
        std::atomic<Clock::time_point> start{Clock::time_point::max()};
        for (std::size_t i = 0; i < players; ++i)
            watch.threads.emplace_back([&, i] {
                auto& client = clients[i];
                auto done = client.read_until(3);
                if (done) done = client.send(raw(3));
                if (done) done = client.read_until(50);
                if (!done) return watch.fail(fmt::format("{}: {}", player_name(i), done.error()));
                watch.attached_ms[i] =
                    std::chrono::duration<double, std::milli>(Clock::now() - start.load()).count();
            });
        // The new run of the game: the supervisor reports it up once its port is bound.
        const Engine game(game_port);
        if (!game.up) {
            state.SkipWithError("the test engine did not bind its game port");
            for (auto& client : clients) client.close();  // the watching threads end
            watch.join();
            leave(proxy, clients);
            return;
        }
        start.store(Clock::now());
        proxy.proxy().game_up();
        watch.join();
        // The resume threads end; each attached player keeps its client and game readers.
        threads_added = std::max(
            threads_added,
            static_cast<double>(settled_threads(threads_empty + 2 * players + 1) - threads_empty));
        if (!watch.failures.empty()) {
            state.SkipWithError(fmt::format("{} of {} players not back ({}); {}",
                                            watch.failures.size(), players, watch.failures.front(),
                                            proxy.warnings())
                                    .c_str());
            leave(proxy, clients);
            return;
        }
        const double last = *std::max_element(watch.attached_ms.begin(), watch.attached_ms.end());
        state.SetIterationTime(last / 1000);
        worst_ms = std::max(worst_ms, last);
        all_ms.insert(all_ms.end(), watch.attached_ms.begin(), watch.attached_ms.end());
        leave(proxy, clients);
    }
    state.counters["attach_p50_ms"] = percentile(all_ms, 0.5);
    state.counters["attach_p99_ms"] = percentile(all_ms, 0.99);
    state.counters["all_attached_worst_ms"] = worst_ms;
    state.counters["share_over_500ms"] = share_over(all_ms, 500);
    state.counters["hold_logins_ms"] = hold_ms;
    state.counters["threads_per_attached_player"] = threads_added / static_cast<double>(players);
    state.counters["open_file_limit"] = static_cast<double>(files);
}

// The floor for the resume: the same players logged in straight to a fresh engine, all at
// once, with the proxy's own login code through to the play login, and like the resume trying
// again every 500 ms when a login fails.
void BM_DirectLoginsToEngine(benchmark::State& state) {
    const auto players = static_cast<std::size_t>(state.range(0));
    raise_open_file_limit();
    std::vector<double> all_ms;
    std::atomic<std::size_t> retries{0};
    for (auto _ : state) {
        const auto game_port = free_port();
        const Engine game(game_port);
        if (!game.up) {
            state.SkipWithError("the test engine did not bind its game port");
            return;
        }
        AttachWatch watch;
        watch.attached_ms.assign(players, -1);
        std::vector<std::optional<protocol::Connection>> games(players);
        std::latch go(1);
        std::atomic<Clock::time_point> start{Clock::time_point::max()};
        for (std::size_t i = 0; i < players; ++i)
            watch.threads.emplace_back([&, i] {
                go.wait();
                server::proxy::GameLoginRequest request{.name = player_name(i),
                                                        .client_ip = "127.0.0.1",
                                                        .game_addr = loopback(game_port),
                                                        .forwarding_secret = std::string(secret)};
                request.uuid[0] = static_cast<std::uint8_t>(i >> 8U);
                request.uuid[1] = static_cast<std::uint8_t>(i);
                const auto until = [](protocol::Connection& c,
                                      std::int32_t id) -> protocol::DecodeResult<void> {
                    for (;;) {
                        VELMORA_TRY_ASSIGN(auto packet, c.read_packet());
                        if (packet.id == id) return {};
                    }
                };
                std::string last_error;
                for (int attempt = 0; attempt < 20; ++attempt) {
                    if (attempt > 0) {
                        retries.fetch_add(1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    }
                    auto game = server::proxy::login_to_game(request);
                    if (!game) {
                        last_error = game.error().text;
                        continue;
                    }
                    auto done = server::proxy::send_login_acknowledged(*game);
                    if (done) done = until(*game, 3);
                    if (done) done = game->write_packet(raw(3));
                    if (done) done = until(*game, 50);
                    if (!done) {
                        last_error = done.error().message;
                        continue;
                    }
                    watch.attached_ms[i] =
                        std::chrono::duration<double, std::milli>(Clock::now() - start.load())
                            .count();
                    games[i].emplace(std::move(*game));
                    return;
                }
                watch.fail(fmt::format("{}: {}", player_name(i), last_error));
            });
        start.store(Clock::now());
        go.count_down();
        watch.join();
        if (!watch.failures.empty()) {
            state.SkipWithError(fmt::format("{} of {} logins failed ({})", watch.failures.size(),
                                            players, watch.failures.front())
                                    .c_str());
            return;
        }
        const double last = *std::max_element(watch.attached_ms.begin(), watch.attached_ms.end());
        state.SetIterationTime(last / 1000);
        all_ms.insert(all_ms.end(), watch.attached_ms.begin(), watch.attached_ms.end());
    }
    state.counters["attach_p50_ms"] = percentile(all_ms, 0.5);
    state.counters["attach_p99_ms"] = percentile(all_ms, 0.99);
    state.counters["share_over_500ms"] = share_over(all_ms, 500);
    state.counters["retried_logins"] = static_cast<double>(retries.load());
}

// Resident memory, threads and descriptors of idle held players: measured from a fresh proxy
// at 0, after the first `range(0)` players and after `range(1)` in all, each divided by the
// players it adds. The clients' own buffers live in this process too; their bytes are shown
// and taken off.
void BM_IdleHeldPlayerCost(benchmark::State& state) {
    const auto first_step = static_cast<std::size_t>(state.range(0));
    const auto total = static_cast<std::size_t>(state.range(1));
    raise_open_file_limit();
    for (auto _ : state) {
        // The proxy never reaches a Waiting game: a closed port is enough.
        HoldProxy proxy(1);
        std::vector<BenchClient> clients;
        clients.reserve(total);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto threads0 = thread_count();
        const auto rss0 = resident_bytes();
        const auto heap0 = heap_in_use();
        const auto fds0 = open_descriptors();
        const auto stacks0 = thread_stacks(platform::small_thread_stack);

        struct Step {
            std::uint64_t rss, heap, threads, fds;
            StackUse stacks;
            std::size_t client_bytes;
        };
        const auto measure = [&](std::size_t players) -> std::expected<Step, std::string> {
            VELMORA_TRY(hold_players(proxy, clients, players - clients.size()));
            const auto threads = settled_threads(threads0 + players);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::size_t client_bytes = clients.size() * sizeof(BenchClient);
            for (const auto& c : clients) client_bytes += c.heap_bytes();
            return Step{resident_bytes(),
                        heap_in_use(),
                        threads,
                        open_descriptors(),
                        thread_stacks(platform::small_thread_stack),
                        client_bytes};
        };
        auto at_first = measure(first_step);
        if (!at_first) {
            state.SkipWithError(at_first.error().c_str());
            return;
        }
        auto at_total = measure(total);
        if (!at_total) {
            state.SkipWithError(at_total.error().c_str());
            return;
        }
        const auto per = [](std::uint64_t after, std::uint64_t before, std::size_t players) {
            return (static_cast<double>(after) - static_cast<double>(before)) /
                   static_cast<double>(players) / 1024.0;
        };
        const auto rss_per = [&](const Step& s, std::uint64_t rss_before, std::size_t players,
                                 std::size_t client_bytes_before) {
            return per(s.rss - (s.client_bytes - client_bytes_before), rss_before, players);
        };
        state.counters["rss_KiB_per_player_first"] = rss_per(*at_first, rss0, first_step, 0);
        state.counters["rss_KiB_per_player_all"] = rss_per(*at_total, rss0, total, 0);
        state.counters["rss_KiB_per_player_added"] =
            rss_per(*at_total, at_first->rss, total - first_step, at_first->client_bytes);
        state.counters["heap_KiB_per_player"] = per(at_total->heap, heap0, total);
        state.counters["threads_per_player"] =
            (static_cast<double>(at_total->threads) - static_cast<double>(threads0)) /
            static_cast<double>(total);
        state.counters["fds_per_player"] =
            (static_cast<double>(at_total->fds) - static_cast<double>(fds0)) /
            static_cast<double>(total);
        state.counters["stack_reserve_KiB"] =
            static_cast<double>(platform::small_thread_stack) / 1024.0;
        const auto new_stacks = at_total->stacks.stacks - stacks0.stacks;
        state.counters["stack_rss_KiB_per_thread"] =
            new_stacks == 0 ? 0 : per(at_total->stacks.resident, stacks0.resident, new_stacks);
        state.counters["client_side_bytes_per_player"] =
            static_cast<double>(at_total->client_bytes) / static_cast<double>(total);
        leave(proxy, clients);
    }
}

// The memory figures first, from a process that has not yet held anyone.
BENCHMARK(BM_IdleHeldPlayerCost)->Args({200, 500})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectLoginsToEngine)
    ->Arg(500)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResumeHeldPlayers)
    ->Arg(500)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
