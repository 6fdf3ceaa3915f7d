// The proxy's set-up: the forwarding secret in its two files, the ports, the properties it
// reads, and a proxy that ends up answering on the public port.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <sys/stat.h>

#include "proxy_harness.hpp"
#include "velmora/server/proxy/proxy_setup.hpp"
#include "velmora/server/proxy/status_relay.hpp"

namespace velmora::server::proxy {
namespace {

using namespace testing;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// A generated secret is 48 lowercase hex digits, which is 24 bytes written out.
bool is_secret_text(const std::string& text) {
    return text.size() == 48 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The permission bits alone; the mask drops the file type that st_mode also carries.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Joins the log lines into one text that can be searched. The ring's mutex is held for the whole
// copy, so lines can't be added halfway through.
std::string all_log(const std::shared_ptr<server::ServerState>& state) {
    std::lock_guard lock(state->log_ring().mutex);
    std::string out;
    for (const auto& line : state->log_ring().lines_since(0).lines) out += line + "\n";
    return out;
}

// The proxy's own file decides the secret and the game's file has to agree with it. A blank file
// counts as absent, spaces and line ends around a secret are ignored, and a different readable
// secret in the game's file stops the start.
TEST(ProxySetup, SecretFilesByWhatIsAlreadyThere) {
    struct Case {
        std::string name;
        std::optional<std::string> own;   // .velmora/proxy-forwarding.secret before
        std::optional<std::string> game;  // forwarding.secret before
        std::string expect;               // "new", "error", or the secret expected
    };
    const std::vector<Case> cases{
        {"neither file", std::nullopt, std::nullopt, "new"},
        {"own between spaces, game bare", "  s3cret \n", "s3cret", "s3cret"},
        {"own only", "abc\n", std::nullopt, "abc"},
        {"game differs", "abc", "xyz", "error"},
        {"own blank counts as absent", " \n", std::nullopt, "new"},
        {"game blank counts as absent", "abc", "  \n", "abc"},
        {"game not text", "abc", std::string("\xff\xfe"), "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The directory is made only for rows that have an own file, so in the others
        // ensure_forwarding_secret() has to create it.
        if (c.own) {
            std::filesystem::create_directories(dir / ".velmora");
            write_file(dir / ".velmora/proxy-forwarding.secret", *c.own);
        }
        if (c.game) write_file(dir / "forwarding.secret", *c.game);
        const auto secret = ensure_forwarding_secret(dir.path());
        if (c.expect == "error") {
            ASSERT_FALSE(secret);
            EXPECT_EQ(
                secret.error().message,
                "[proxy] is on but " + (dir / "forwarding.secret").string() +
                    " holds another secret (a Velocity's?): remove the file, or turn [proxy] off");
            // A refusal must not cost the user the other secret, so the file is compared byte for
            // byte.
            EXPECT_EQ(read_file(dir / "forwarding.secret"), *c.game) << "left as it was";
            continue;
        }
        ASSERT_TRUE(secret) << secret.error();
        if (c.expect == "new") {
            EXPECT_TRUE(is_secret_text(*secret)) << *secret;
            // The secret is written bare, with no line end, so the file equals the returned value
            // exactly.
            EXPECT_EQ(read_file(dir / ".velmora/proxy-forwarding.secret"), *secret);
            EXPECT_EQ(mode_of(dir / ".velmora/proxy-forwarding.secret"), 0600U);
            EXPECT_EQ(mode_of(dir / ".velmora"), 0700U);
        } else {
            EXPECT_EQ(*secret, c.expect);
        }
        const auto game_text = read_file(dir / "forwarding.secret");
        // True when the game's file already held a usable secret, which must then equal the
        // proxy's. Blank and undecodable files take the other branch, where the secret is written
        // over them. The bytes ff fe are not blank, so that row has to be excluded by name.
        if (c.game &&
            std::string_view(*c.game).find_first_not_of(" \n") != std::string_view::npos &&
            c.name != "game not text") {
            EXPECT_EQ(game_text, *c.game) << "an equal copy keeps its text";
        } else {
            EXPECT_EQ(game_text, *secret);
        }
        // Files found holding the secret are narrowed to their owner like the ones made.
        EXPECT_EQ(mode_of(dir / "forwarding.secret"), 0600U);
        EXPECT_EQ(mode_of(dir / ".velmora/proxy-forwarding.secret"), 0600U);
        // A second start keeps both.
        EXPECT_EQ(ensure_forwarding_secret(dir.path()), secret);
    }
}

TEST(ProxySetup, PropertiesAsTheProxyReadsThem) {
    // What can't be read as a 32-bit number gives 256: an absent value, a lone sign, two signs, or
    // 99999999999, which overflows. Spaces around the number and one leading plus are accepted,
    // and negative numbers come back unchanged.
    const std::vector<std::pair<std::optional<std::string>, std::int32_t>> thresholds{
        {std::nullopt, 256},
        {"abc", 256},
        {"-", 256},
        {"+", 256},
        {"99999999999", 256},
        {"-1", -1},
        {" 512 ", 512},
        {"+7", 7},
        {"0", 0},
        {"++7", 256},
        {"+-5", 256},
        {"-+5", 256},
        {"--5", 256},
        {"-2147483648", -2147483648}};
    for (const auto& [value, expected] : thresholds)
        EXPECT_EQ(parse_compression_threshold(value), expected) << value.value_or("(absent)");
    // Only the word false, in any case and with blanks around it, turns status off. Everything
    // else leaves it on, 0 and no included.
    const std::vector<std::pair<std::optional<std::string>, bool>> statuses{
        {std::nullopt, true}, {"false", false}, {"FALSE", false}, {" False\t", false},
        {"0", true},          {"no", true},     {"true", true},   {"falsey", true}};
    for (const auto& [value, expected] : statuses)
        EXPECT_EQ(parse_enable_status(value), expected) << value.value_or("(absent)");
}

// With the proxy off, a copy of its secret left in the game's file is removed, but only when the
// proxy's own file proves whose it is. A different secret stays, and so does one with no own file
// to compare it with.
TEST(ProxySetup, ProxyOffRemovesOnlyTheGamesEqualCopy) {
    struct Case {
        std::string name;
        std::optional<std::string> own, game;
        bool game_kept;
    };
    const std::vector<Case> cases{
        {"equal with a line end", "abc", "abc\n", false},
        {"different", "abc", "xyz", true},
        {"own missing", std::nullopt, "abc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.own) {
            std::filesystem::create_directories(dir / ".velmora");
            write_file(dir / ".velmora/proxy-forwarding.secret", *c.own);
        }
        if (c.game) write_file(dir / "forwarding.secret", *c.game);
        auto state = server::ServerState::create(dir.path(), std::nullopt);
        // Settings left at their defaults have the proxy off.
        server_launch::Settings settings;
        const auto result = start_proxy(state, dir.path(), settings);
        ASSERT_TRUE(result);
        // Two layers: the call succeeded, and the port inside is empty because no proxy was
        // started.
        EXPECT_FALSE(result->has_value());
        // The file abc with a line end still counts as equal to abc, so it goes.
        EXPECT_EQ(std::filesystem::exists(dir / "forwarding.secret"), c.game_kept);
        if (c.own) {
            EXPECT_TRUE(std::filesystem::exists(dir / ".velmora/proxy-forwarding.secret"));
        }
        EXPECT_EQ(state->proxy().get(), nullptr);
    }
}

TEST(ProxySetup, BindAndPortFailures) {
    // Port 0 lets the system pick a free port. The listener lives to the end of the test, which
    // keeps that port taken for the row that needs a bind to fail.
    auto taken = platform::Listener::bind(loopback(0));
    const auto taken_port = taken->local_address()->port();
    struct Case {
        std::string bind;
        std::uint16_t port;
        std::uint16_t game_port;
        // The start of the expected message, or empty when the start must succeed. Only the start
        // is compared, since the listen error goes on with a reason that is not fixed here.
        std::string error;
    };
    // The bind setting must be a bare address: a host name, an added port, brackets around IPv6
    // and a leading space are all refused.
    const std::vector<Case> cases{
        {"localhost", 0, 0, "server.bind localhost is not an IP address"},
        {"127.0.0.1:25565", 0, 0, "server.bind 127.0.0.1:25565 is not an IP address"},
        {"[::1]", 0, 0, "server.bind [::1] is not an IP address"},
        {" 127.0.0.1", 0, 0, "server.bind  127.0.0.1 is not an IP address"},
        {"127.0.0.1", taken_port, 0,
         fmt::format("[proxy] can't listen on 127.0.0.1:{}: ", taken_port)},
        {"127.0.0.1", closed_port(), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bind);
        TempDir dir;
        auto state = server::ServerState::create(dir.path(), std::nullopt);
        server_launch::Settings settings;
        settings.proxy.enabled = true;
        settings.server.online_mode = false;
        settings.server.bind = c.bind;
        settings.server.port = c.port;
        auto result = start_proxy(state, dir.path(), settings);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error();
        EXPECT_EQ(state->proxy().get(), nullptr);
        // The order inside start_proxy() matters: the port is bound before any secret is written,
        // so a failed start doesn't leave a forwarding.secret behind for the game to find.
        EXPECT_FALSE(std::filesystem::exists(dir / "forwarding.secret"))
            << "nothing written before the listener";
    }
    // The private port never equals the public one.
    TempDir dir;
    auto state = server::ServerState::create(dir.path(), std::nullopt);
    server_launch::Settings settings;
    settings.proxy.enabled = true;
    settings.server.online_mode = false;
    settings.server.bind = "127.0.0.1";
    settings.server.port = closed_port();
    // Both ports are set to the same number, which has to be refused with a message of its own and
    // not as a failed bind.
    settings.proxy.game_port = settings.server.port;
    const auto same = start_proxy(state, dir.path(), settings);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message,
              fmt::format("proxy.game_port {} is the public game port too: use another port, or 0 "
                          "for a free one",
                          settings.server.port));
}

TEST(ProxySetup, StartedProxyServesThePublicPortInFrontOfTheEngine) {
    TempDir dir;
    auto state = server::ServerState::create(dir.path(), std::nullopt);
    server_launch::Settings settings;
    settings.proxy.enabled = true;
    // Online mode is what makes the key pair checked below necessary, for the encrypted login.
    settings.server.online_mode = true;
    settings.server.bind = "127.0.0.1";
    settings.server.port = closed_port();
    // On success the result carries the private port on which the game has to listen behind the
    // proxy.
    const auto game_port = start_proxy(state, dir.path(), settings);
    ASSERT_TRUE(game_port) << game_port.error();
    ASSERT_TRUE(game_port->has_value());
    EXPECT_NE(**game_port, settings.server.port);
    // The state holds the proxy under a more general type, so the cast is needed to look inside;
    // it gives null for any other kind.
    const auto proxy = std::dynamic_pointer_cast<PlayerProxy>(state->proxy().get());
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->key_pair().has_value());
    // The stored DER must be the encoding of this same pair, because the client encrypts with the
    // public key it is sent.
    EXPECT_EQ(proxy->key_pair()->public_der,
              protocol::encode_rsa_public_key_der(proxy->key_pair()->pair));
    EXPECT_EQ(proxy->forwarding_secret(), read_file(dir / "forwarding.secret"));
    EXPECT_EQ(proxy->game_addr().to_string(), fmt::format("127.0.0.1:{}", **game_port));
    // The directory has no properties to read, so this is the default threshold.
    EXPECT_EQ(proxy->compression_threshold(), 256);
    const auto log = all_log(state);
    EXPECT_NE(log.find(fmt::format("Proxy on port {}: the game listens on 127.0.0.1:{} behind it",
                                   settings.server.port, **game_port)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(proxy->forwarding_secret()), std::string::npos)
        << "the secret is never logged";

    Client client(settings.server.port);
    // The 1 asks for the status phase, as opposed to 2 for login. The 777 is the client's protocol
    // version, which the expected status is built from as well.
    client.handshake(777, 1);
    client.send(
        protocol::ServerboundStatusPacket{protocol::ServerboundStatusPacket::StatusRequest{}}
            .encode());
    auto packet = client.read();
    ASSERT_TRUE(packet);
    protocol::PacketReader in(packet->body);
    EXPECT_EQ(*in.read_string(32767), restarting_status(777)) << "the game is not up yet";

#ifdef __linux__
    // The housekeeping thread runs beside the listener (names are cut at 15 bytes). Each
    // names itself once it runs, so look until both have.
    const auto thread_names = [] {
        std::set<std::string> names;
        // Linux lists each thread of the process as a directory here, with the thread's name in
        // its comm file.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            auto name = read_file(task.path() / "comm");
            // The kernel ends the name with a line feed, which would keep it from matching the
            // names looked for.
            if (!name.empty() && name.back() == '\n') name.pop_back();
            names.insert(name);
        }
        return names;
    };
    auto names = thread_names();
    while (!names.contains("Proxy keep-aliv") || !names.contains("Proxy listener")) {
        std::this_thread::yield();
        names = thread_names();
    }
#endif
}

}  // namespace
}  // namespace velmora::server::proxy
