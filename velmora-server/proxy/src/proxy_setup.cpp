// Setting the proxy up for one `run`: ports, the shared forwarding secret, the login key and
// the listener thread.
#include "velmora/server/proxy/proxy_setup.hpp"

#include <fmt/format.h>

#include <charconv>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/random.hpp"
#include "velmora/server_launch/settings_properties.hpp"

namespace velmora::server::proxy {

namespace {

// Returns a view into the given text, so that text must outlive the result. Blank input gives an
// empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // For " ab\n" the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The trimmed text of a secret file; none when missing, unreadable, not text or blank.
std::optional<std::string> read_secret(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
    const auto text = trim(*bytes);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Creates or replaces a secret file in one step, so a reader finds the old secret or the new one,
// not half of one.
std::expected<void, core::Error> write_secret(const std::filesystem::path& path,
                                              std::string_view secret) {
    // A replacement takes the old file's mode: narrow it first so the secret is never readable
    // by others, not even in the temporary file.
    std::error_code ignored;
    // symlink_status looks at the path itself. A link is not a regular file here, so the
    // permissions of its target stay as they are.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)))
        std::filesystem::permissions(path, platform::owner_only_permissions, ignored);
    if (auto written =
            platform::write_file_atomically(path, secret, platform::owner_only_permissions);
        !written)
        return std::unexpected(core::file_error(path, written.error()));
    return {};
}

// Gives 24 random bytes as 48 hex digits; the fixed width keeps leading zeros, so 10 becomes "0a".
// If the system has no random data, the error goes to the caller.
std::expected<std::string, core::Error> new_secret() {
    std::array<std::byte, 24> bytes{};
    VELMORA_TRY(platform::fill_os_random(bytes));
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
    return out;
}

// Finds a loopback port for the game by binding port 0 and reading back what the system chose. The
// probe closes on return, so the port is found but not reserved.
std::expected<std::uint16_t, core::Error> probe_free_port(std::uint16_t avoid) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto probe =
            platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
        if (!probe)
            return std::unexpected(
                core::Error("[proxy] has no free port: " + core::system_error_text(probe.error())));
        VELMORA_TRY_ASSIGN(const auto local, probe->local_address());
        if (local.port() != avoid) return local.port();
    }
    return std::unexpected(
        core::Error(std::string("[proxy] has no free port: every probe gave the public port")));
}

}  // namespace

// Missing, malformed and out-of-range values all give 256. "+64" gives 64, "-1" gives -1, and
// "64k" or "2147483648" give 256.
std::int32_t parse_compression_threshold(const std::optional<std::string>& value) {
    if (!value) return 256;
    std::string_view text = trim(*value);
    // As the game reads it: one sign, then digits only.
    std::string_view digits = text;
    // Only this copy loses its sign, for the digit check; text keeps a minus for the conversion
    // below.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 256;
    // from_chars accepts a leading minus but not a plus.
    if (text.front() == '+') text.remove_prefix(1);
    std::int32_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return 256;
    return parsed;
}

// Only the word false, in any letter case and with blanks around it, turns status off. Missing,
// empty or other values such as "no" or "0" leave it on.
bool parse_enable_status(const std::optional<std::string>& value) {
    if (!value) return true;
    const auto text = trim(*value);
    // Also keeps the indexing in the loop below within both strings.
    if (text.size() != 5) return true;
    for (std::size_t i = 0; i < 5; ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != "false"[i]) return true;
    }
    return false;
}

// Makes the proxy and the game share one secret and returns it. The proxy's own file decides: it
// is reused if readable and otherwise created, and then the game's file must match it or be filled
// from it.
std::expected<std::string, core::Error> ensure_forwarding_secret(const std::filesystem::path& dir) {
    const auto own_path = dir / proxy_secret_file;
    // A secret file found readable by others is narrowed, as the ones we make are.
    const auto owner_only = [](const std::filesystem::path& path) {
        std::error_code ignored;
        std::filesystem::permissions(path, platform::owner_only_permissions, ignored);
    };
    std::string secret;
    if (auto existing = read_secret(own_path)) {
        secret = std::move(*existing);
        owner_only(own_path);
    } else {
        VELMORA_TRY_ASSIGN(secret, new_secret());
        const auto folder = own_path.parent_path();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(core::file_error(folder, ec));
        // Narrowed before the secret is written into it. A failure here is not checked and does
        // not stop the setup.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
        VELMORA_TRY(write_secret(own_path, secret));
    }
    const auto game_path = dir / game_secret_file;
    if (auto game_copy = read_secret(game_path)) {
        // A different secret is reported rather than overwritten, since it may belong to another
        // proxy and could not be recovered.
        if (*game_copy != secret)
            return std::unexpected(core::Error(
                fmt::format("[proxy] is on but {} holds another secret (a Velocity's?): remove the "
                            "file, or turn [proxy] off",
                            game_path.string())));
        owner_only(game_path);
        return secret;
    }
    // Missing, unreadable or blank: the game gets our secret.
    VELMORA_TRY(write_secret(game_path, secret));
    return secret;
}

// Returns no value when the proxy is off and the port the game must listen on when it is on. Steps
// that can fail come before the proxy is stored in state, so an error leaves state without a new
// proxy.
std::expected<std::optional<std::uint16_t>, core::Error> start_proxy(
    const std::shared_ptr<server::ServerState>& state, const std::filesystem::path& dir,
    const server_launch::Settings& settings, const ProxySetupOptions& options) {
    if (!settings.proxy.enabled) {
        const auto own = read_secret(dir / proxy_secret_file);
        const auto game = read_secret(dir / game_secret_file);
        // With the proxy off, the game's file is removed only if it holds our own secret. Our copy
        // stays, so turning the proxy on again reuses it.
        if (own && game && *own == *game) {
            std::error_code ignored;
            std::filesystem::remove(dir / game_secret_file, ignored);
        }
        return std::nullopt;
    }

    const std::string bind_text = settings.server.bind.empty() ? "0.0.0.0" : settings.server.bind;
    const bool literal = !bind_text.empty() &&
                         bind_text.find_first_of(" \t\r\n[]") == std::string::npos &&
                         !(bind_text.find(':') == std::string::npos &&
                           bind_text.find_first_not_of("0123456789.") != std::string::npos);
    const auto bind_address =
        literal ? platform::SocketAddress::from_literal(bind_text, settings.server.port)
                : std::nullopt;
    if (!bind_address)
        return std::unexpected(
            core::Error(fmt::format("server.bind {} is not an IP address", settings.server.bind)));
    // Bound before secrets are touched, so a port already in use fails without writing files.
    // Players who connect early wait in the backlog until the accept loop runs.
    auto listener = platform::Listener::bind(*bind_address, game_port_backlog);
    if (!listener)
        return std::unexpected(core::Error(fmt::format("[proxy] can't listen on {}:{}: {}",
                                                       bind_text, settings.server.port,
                                                       core::system_error_text(listener.error()))));
    std::uint16_t public_port = settings.server.port;
    // With a configured port of 0 the system picks one, so the real number is read back for the
    // comparison below.
    if (auto local = listener->local_address()) public_port = local->port();

    // Probed only now, with the public port taken, so the two can never coincide.
    std::uint16_t game_port = settings.proxy.game_port;
    if (game_port == 0) {
        VELMORA_TRY_ASSIGN(game_port, probe_free_port(public_port));
    } else if (game_port == public_port) {
        return std::unexpected(core::Error(fmt::format(
            "proxy.game_port {} is the public game port too: use another port, or 0 for a free one",
            game_port)));
    }

    VELMORA_TRY_ASSIGN(auto secret, ensure_forwarding_secret(dir));

    std::optional<RsaLoginKey> key;
    // Only online mode encrypts the login here, so otherwise no key is made. The public half is
    // encoded once and kept with the pair.
    if (settings.server.online_mode) {
        auto pair = protocol::generate_rsa_key_pair(1024);
        if (!pair)
            return std::unexpected(
                core::Error("Failed to generate key pair: " + pair.error().message));
        key = RsaLoginKey{*pair, protocol::encode_rsa_public_key_der(*pair)};
    }

    PlayerProxyConfig config;
    config.forwarding_secret = std::move(secret);
    config.key_pair = std::move(key);
    config.hold_limit = std::chrono::seconds(settings.proxy.hold_seconds);
    // The game is reached over loopback only; players come in through the public listener.
    config.game_addr = *platform::SocketAddress::from_literal("127.0.0.1", game_port);
    config.compression_threshold = parse_compression_threshold(
        server_launch::effective_property(settings, dir, "network-compression-threshold"));
    config.enable_status =
        parse_enable_status(server_launch::effective_property(settings, dir, "enable-status"));
    config.log_sink = [state](std::string_view level, std::string_view message) {
        state->log(level, message);
    };
    config.timeouts = options.timeouts;
    config.discovery_url = options.discovery_url;
    auto proxy = std::make_shared<PlayerProxy>(std::move(config));

    // The thread owns the listener and a share of the proxy, so both outlive this function.
    VELMORA_TRY(platform::start_detached_thread(
        "Proxy listener", platform::standard_thread_stack,
        [proxy, l = std::make_shared<platform::Listener>(std::move(*listener))] {
            proxy->accept_loop([&l] { return l->accept(); });
        }));
    VELMORA_TRY(platform::start_detached_thread("Proxy keep-alive", platform::small_thread_stack,
                                                [proxy] { proxy->keep_alive_loop(); }));
    // Stored only once both threads have started.
    state->proxy().set(proxy);
    state->log("INFO", fmt::format("Proxy on port {}: the game listens on 127.0.0.1:{} behind it",
                                   settings.server.port, game_port));
    return game_port;
}

}  // namespace velmora::server::proxy
