// One control-API exchange per connection: the request written whole, the reply read until
// the server closes, its status taken from the first line and its body as JSON.
#include "api_client.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "velmora/core/decimal_word.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/socket_address.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"

namespace velmora::server::cli {
namespace {

// Finds a running server through its folder and talks to its control API. Opening first tries the
// folder's instance lock: if it can be taken there is no server, otherwise the API file is read,
// with retries, for an address and a token. A request then opens a fresh connection, sends
// everything, reads until the peer closes and turns the status and body into JSON or an error.
// Failures on the way to a usable reply share one "didn't answer" wording, while errors the server
// reports keep its own text.
constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr auto api_file_wait = std::chrono::seconds(5);
constexpr auto api_file_retry = std::chrono::milliseconds(100);
// Replies are small documents; this only keeps a runaway peer from filling memory.
constexpr std::size_t reply_limit = std::size_t{64} << 20;

core::Error no_answer(std::string_view cause) {
    return core::Error(fmt::format("the server didn't answer: {}", cause));
}

core::Error no_answer(std::error_code code) {
    return no_answer(core::system_error_text(code));
}

// The second blank-separated word of the head as an unsigned 16-bit number ("+" allowed).
std::optional<std::uint16_t> status_of(std::string_view head) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    // For "HTTP/1.1 200 OK" the first word ends at 8, the second starts at 9 and ends at 12, which
    // gives "200". A blank head makes the inner search return npos, and the outer one then finds
    // nothing either.
    const auto first_end = head.find_first_of(blanks, head.find_first_not_of(blanks));
    if (first_end == std::string_view::npos) return std::nullopt;
    const auto start = head.find_first_not_of(blanks, first_end);
    if (start == std::string_view::npos) return std::nullopt;
    // When the second word runs to the end of the head, the length comes from npos and is far too
    // large, but substr cuts it to what is there.
    return core::parse_decimal_word<std::uint16_t>(
        head.substr(start, head.find_first_of(blanks, start) - start));
}

nlohmann::json parse_or_null(std::string_view text) {
    // With exceptions turned off, bad JSON comes back as a discarded value; it is swapped for null
    // so that callers can test and return it like any other.
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? nlohmann::json() : value;
}

std::expected<ApiClient, core::Error> read_api_file(const std::filesystem::path& server_dir,
                                                    platform::Clock& clock) {
    const auto file = server_dir / ".velmora" / "api.json";
    const auto deadline = clock.now() + api_file_wait;
    // The first read comes before any sleep, so a file that is already there costs no wait.
    // Otherwise the loop retries every 100 ms for about 5 seconds, and the last read error is the
    // one reported.
    auto text = platform::read_whole_file(file);
    // A server that has just taken its lock writes the file a moment later.
    while (!text && clock.now() < deadline) {
        clock.sleep_for(api_file_retry);
        text = platform::read_whole_file(file);
    }
    if (!text) return std::unexpected(core::file_error(file, text.error()));
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(core::Error(fmt::format("{}: {}", file.string(), error.what())));
    }
    ApiClient client;
    // find is called on objects alone; for any other JSON the iterator is set to end, which leads
    // to the "no address" error below.
    const auto address = document.is_object() ? document.find("address") : document.end();
    std::optional<platform::SocketAddress> parsed;
    if (address != document.end() && address->is_string())
        parsed = platform::parse_socket_address(address->get_ref<const std::string&>());
    if (!parsed) return std::unexpected(core::Error(fmt::format("{}: no address", file.string())));
    client.address = *parsed;
    // This point is reached only with an object that held a valid address. A token that is missing
    // or not a string is no error: the client keeps an empty one.
    const auto token = document.find("token");
    if (token != document.end() && token->is_string()) client.token = token->get<std::string>();
    return client;
}

}  // namespace

core::Error no_server_error(const std::filesystem::path& server_dir) {
    return core::Error(fmt::format("no server is running in {}", server_dir.string()));
}

std::expected<std::optional<ApiClient>, core::Error> ApiClient::open(
    const std::filesystem::path& server_dir) {
    return open(server_dir, platform::Clock::system());
}

std::expected<std::optional<ApiClient>, core::Error> ApiClient::open(
    const std::filesystem::path& server_dir, platform::Clock& clock) {
    // A lock we can take means nobody runs here; any other failure counts as a running
    // server, whose api.json then tells more.
    if (supervisor::InstanceLock::try_acquire(server_dir)) return std::nullopt;
    VELMORA_TRY_ASSIGN(auto client, read_api_file(server_dir, clock));
    return std::optional<ApiClient>(std::move(client));
}

// Turns the "nobody runs here" case, which open reports as an empty optional, into an error for
// commands that can't work without a server.
std::expected<ApiClient, core::Error> open_running(const std::filesystem::path& server_dir) {
    VELMORA_TRY_ASSIGN(auto client, ApiClient::open(server_dir));
    if (!client) return std::unexpected(no_server_error(server_dir));
    return std::move(*client);
}

std::expected<nlohmann::json, core::Error> ApiClient::request(
    std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
    std::chrono::seconds reply_timeout) const {
    auto socket = platform::Socket::connect(address, connect_timeout);
    if (!socket) return std::unexpected(no_answer(socket.error()));
    // The socket takes milliseconds, so 60 seconds become 60000. The limit is set on the socket;
    // the read loop below keeps no deadline for the reply as a whole.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(reply_timeout);
    if (const auto ec = socket->set_receive_timeout(static_cast<std::uint32_t>(millis.count())))
        return std::unexpected(no_answer(ec));

    // Without a body the text is empty and the request carries Content-Length 0.
    const std::string body_text = body ? http::json_text(*body) : std::string();
    // "Connection: close" matters: the read loop takes the server's closing as the end of the
    // reply and doesn't look at the reply's own length header.
    const std::string text = fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\nContent-Type: "
        "application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        method, path, address.to_string(), token, body_text.size(), body_text);
    std::span<const std::uint8_t> unsent(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
    // A send may take only part of the bytes, so the rest is offered again until nothing is left.
    while (!unsent.empty()) {
        const auto sent = socket->send(unsent);
        if (!sent) return std::unexpected(no_answer(sent.error()));
        unsent = unsent.subspan(*sent);
    }

    std::string reply;
    std::vector<std::uint8_t> buffer(8192);
    while (true) {
        const auto got = socket->receive(buffer);
        if (!got) {
            // A receive broken off by a signal has lost nothing, so it is simply tried again.
            if (platform::is_interrupted(got.error())) continue;
            // A receive time-out reads as "try again" on POSIX; say what it is.
            if (platform::is_would_block_or_timed_out(got.error()))
                return std::unexpected(no_answer(std::make_error_code(std::errc::timed_out)));
            return std::unexpected(no_answer(got.error()));
        }
        if (*got == 0) break;
        // The size is checked before appending, so the stored reply never grows past the 64 MiB
        // limit.
        if (reply.size() + *got > reply_limit) return std::unexpected(no_answer("reply too large"));
        reply.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    if (!core::is_valid_utf8(reply))
        return std::unexpected(no_answer("stream did not contain valid UTF-8"));

    // The blank line parts head from body. Without one, split is npos, the whole reply counts as
    // the head and the body is empty.
    const auto split = reply.find("\r\n\r\n");
    const std::string_view head = std::string_view(reply).substr(0, split);
    const std::string_view body_seen =
        split == std::string::npos ? std::string_view() : std::string_view(reply).substr(split + 4);
    const auto status = status_of(head);
    if (!status) return std::unexpected(no_answer("not an HTTP response"));
    auto value = parse_or_null(body_seen);
    // A 200 succeeds even when its body isn't JSON; the caller then gets null and has to check the
    // type before using it.
    if (*status == 200) return value;
    if (value.is_object()) {
        const auto error = value.find("error");
        if (error != value.end() && error->is_string())
            return std::unexpected(core::Error(error->get<std::string>()));
    }
    // An empty body would leave the user with a bare "velmora-server: ".
    if (body_seen.empty())
        return std::unexpected(core::Error(fmt::format("the server answered HTTP {}", *status)));
    return std::unexpected(core::Error(std::string(body_seen)));
}

}  // namespace velmora::server::cli
