// One management connection from acceptance to its end, and the listener in front of it.
#include "velmora/server/management/connection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmora/core/unicode_space.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/socket_control.hpp"
#include "velmora/platform/socket_peer.hpp"
#include "velmora/server/http/http_text.hpp"
#include "velmora/server/http/secrets.hpp"
#include "velmora/server/management/websocket.hpp"

namespace velmora::server::management {
namespace {

// Enough only because nested_too_deep bounds the recursion on these threads; raising nesting_limit
// or shrinking this means weighing one against the other.
constexpr std::size_t client_thread_stack = 256 * 1024;
// The longest the listener sleeps before it looks at its stop flag again.
constexpr auto accept_poll = std::chrono::milliseconds(200);

http::HttpResponse unauthorized(std::string_view message) {
    http::HttpResponse response;
    response.status = 401;
    response.body = compact_json(nlohmann::json{{"error", "Unauthorized"}, {"message", message}});
    return response;
}

// A view, not a copy: the text must outlive its use. A temporary passed straight into a call lives
// until that call returns.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives back a connection's slot, and its address's handshake mark while it holds one.
class Admission {
  public:
    // Adds nothing to the counts: the listener has already raised live and the address's
    // handshaking entry, and this object takes over giving them back.
    Admission(ManagementService& service, std::string address)
        : service_(service), address_(std::move(address)) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    ~Admission() {
        std::lock_guard lock(service_.admission_mutex);
        unmark_locked();
        --service_.live;
        service_.admission_changed.notify_all();
    }
    // Drops only the handshake mark. The connection still counts in live until destruction, but
    // its address may now start another handshake.
    void authenticated() {
        std::lock_guard lock(service_.admission_mutex);
        unmark_locked();
        service_.admission_changed.notify_all();
    }

  private:
    // The caller holds admission_mutex. The flag makes a second call harmless, so the destructor
    // may follow authenticated(), and an entry that reaches zero is erased so the map holds only
    // addresses with a handshake under way.
    void unmark_locked() {
        if (!handshaking_) return;
        handshaking_ = false;
        const auto it = service_.handshaking.find(address_);
        if (it != service_.handshaking.end() && --it->second == 0) service_.handshaking.erase(it);
    }
    ManagementService& service_;
    std::string address_;
    bool handshaking_ = true;
};

// The peer's address without its port; peers that can't be named share one key.
std::string address_key(const platform::Socket& socket) {
    auto peer = platform::peer_address(socket);
    if (!peer) return {};
    const auto bytes = peer->address_bytes();
    return std::string(bytes.begin(), bytes.end());
}

// Deeper than this is refused before parsing: replies and error details write values back
// recursively, and a connection thread's stack is small.
constexpr int nesting_limit = 128;

// Counts open brackets outside strings in one pass without recursion: 128 nested arrays pass, the
// 129th opening bracket is refused. Brackets inside a string don't count, and an escaped quote
// doesn't end it. Unbalanced closers only lower the depth; the parser rejects such text
// afterwards.
bool nested_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > nesting_limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

// The key is checked before the path and the upgrade headers, so a caller without the secret gets
// a 401 whatever else is wrong with the request.
std::expected<Upgrade, http::HttpResponse> check_handshake(const http::HttpRequest& request,
                                                           const ManagementConfig& config) {
    Upgrade upgrade;
    const auto authorization = http::find_header(request, "authorization");
    // A Bearer header settles the matter: a wrong key here is refused without trying the
    // subprotocol. An Authorization header of another scheme falls through to the other branch.
    if (authorization && authorization->size() >= 7 && authorization->starts_with("Bearer ")) {
        const auto key = core::trim_unicode_white_space(authorization->substr(7));
        // An empty key is refused on its own, so an empty configured secret can't be matched by
        // sending nothing.
        if (key.empty() || !http::secrets_equal(key, config.secret))
            return std::unexpected(unauthorized("Invalid API key"));
    } else {
        // The way in for browser pages, whose WebSocket API can't set an Authorization header: the
        // key travels behind the subprotocol name, so "minecraft-v1, abc" yields "abc" after
        // trimming.
        constexpr std::string_view prefix = "minecraft-v1,";
        const auto protocol = http::find_header(request, "sec-websocket-protocol");
        if (!protocol || !protocol->starts_with(prefix))
            return std::unexpected(unauthorized("Missing API key"));
        // Required on this route only. The match is exact, including scheme and port, and an empty
        // allowed list refuses every origin.
        const auto origin = http::find_header(request, "origin");
        if (!origin || origin->empty() ||
            std::find(config.allowed_origins.begin(), config.allowed_origins.end(), *origin) ==
                config.allowed_origins.end())
            return std::unexpected(unauthorized("Origin Not Allowed"));
        const auto key = core::trim_unicode_white_space(protocol->substr(prefix.size()));
        if (key.empty() || !http::secrets_equal(key, config.secret))
            return std::unexpected(unauthorized("Invalid API key"));
        upgrade.subprotocol = true;
    }
    if (request.path != "/")
        return std::unexpected(
            http::json_error_response(404, "the management protocol is served on /"));
    const auto upgrade_header = http::find_header(request, "upgrade");
    const auto key = http::find_header(request, "sec-websocket-key");
    if (!upgrade_header || !http::equals_ascii_case_insensitive(*upgrade_header, "websocket") ||
        !key)
        return std::unexpected(http::json_error_response(400, "not a WebSocket upgrade"));
    upgrade.accept = websocket::accept_value(core::trim_unicode_white_space(*key));
    return upgrade;
}

std::string upgrade_head(const Upgrade& upgrade) {
    std::string head = fmt::format(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
        "Upgrade\r\nSec-WebSocket-Accept: {}\r\n",
        upgrade.accept);
    // Names the chosen subprotocol without the key that followed it in the request; browsers fail
    // a connection whose offered subprotocol goes unanswered.
    if (upgrade.subprotocol) head += "Sec-WebSocket-Protocol: minecraft-v1\r\n";
    head += "\r\n";
    return head;
}

// Gives the reply text, or none when a single request object calls for no answer. Errors found
// before an id could be read carry a null id.
std::optional<std::string> answer_message(ManagementService& service, std::uint32_t connection,
                                          std::string_view text) {
    // Has to come before the parse, since a deeply nested value is a danger once it exists.
    if (nested_too_deep(text))
        return compact_json(jsonrpc_error_response(
            nullptr, parse_error, fmt::format("nested more than {} levels deep", nesting_limit)));
    nlohmann::json message;
    try {
        message = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return compact_json(jsonrpc_error_response(nullptr, parse_error, std::string(e.what())));
    }
    if (message.is_object()) {
        auto reply =
            handle_management_request(*service.state, service.methods, connection, message);
        if (!reply) return std::nullopt;
        return compact_json(*reply);
    }
    if (message.is_array()) {
        auto replies = nlohmann::json::array();
        // Elements run one after another, and a bad one doesn't stop the rest: [1, {...}] gives an
        // invalid_request entry for the 1, then the object's reply if it has one.
        for (const auto& element : message) {
            if (!element.is_object()) {
                replies.push_back(jsonrpc_error_response(nullptr, invalid_request, std::nullopt));
                continue;
            }
            if (auto reply =
                    handle_management_request(*service.state, service.methods, connection, element))
                replies.push_back(std::move(*reply));
        }
        return compact_json(replies);
    }
    return compact_json(jsonrpc_error_response(nullptr, invalid_request, std::nullopt));
}

void serve_management_connection(ManagementService& service, platform::Socket socket,
                                 const std::string& address) {
    // Built first, so each return below gives the slot back, and destroyed after the stream and
    // client pointers declared later.
    Admission admission(service, address);
    // Set before the stream duplicates the socket. It bounds replies and notifications alike, so a
    // client that stops reading can't block a writing thread forever.
    if (platform::set_send_timeout(socket, static_cast<std::uint32_t>(send_timeout.count())))
        return;
    auto made = service.config.tls
                    ? ManagementStream::new_tls(socket, service.config.tls->server_config)
                    : ManagementStream::new_plain(socket);
    if (!made) return;
    auto stream = std::move(*made);
    // Covers the TLS handshake too, as that runs inside the first reads.
    if (stream->set_read_timeout(handshake_timeout)) return;

    // A failed read carries its own HTTP response, so it leaves through the same path as a refused
    // handshake.
    auto request = http::read_request(*stream, *service.clock);
    std::expected<Upgrade, http::HttpResponse> upgrade =
        request
            ? check_handshake(*request, service.config)
            : std::expected<Upgrade, http::HttpResponse>(std::unexpect, std::move(request.error()));
    if (!upgrade) {
        http::write_response(*stream, std::move(upgrade.error()));
        stream->shutdown();
        return;
    }
    if (!stream->write_all(bytes_of(upgrade_head(*upgrade)))) {
        stream->shutdown();
        return;
    }
    admission.authenticated();
    // From here a client may stay silent as long as it likes, listening for notifications.
    if (stream->set_read_timeout(std::nullopt)) return;

    const std::uint32_t number = service.connection_numbers.fetch_add(1) + 1;
    auto client = std::make_shared<ManagementClient>();
    client->stream = stream;
    // Only after the 101 head is written: once registered, the notification thread may write
    // frames at any moment, and one ahead of the head would break the handshake.
    service.clients.add(number, client);
    for (;;) {
        std::expected<std::optional<std::string>, std::string> message;
        {
            std::lock_guard lock(client->read_lock);
            message = websocket::read_message(*stream);
        }
        // Ends on a broken message, on a close, and when another thread shuts the stream down,
        // since that makes the blocked read return.
        if (!message || !*message) break;
        if (auto reply = answer_message(service, number, **message)) {
            if (!websocket::write_text(*stream, *reply)) {
                // A client that can't take its reply gets no close frame either.
                service.clients.remove(number);
                return;
            }
        }
    }
    websocket::close_connection(*stream);
    service.clients.remove(number);
}

void management_listener_thread(platform::Listener& listener,
                                std::shared_ptr<ManagementService> service,
                                const std::atomic<bool>& stop) {
    while (!stop.load()) {
        auto ready = platform::wait_readable(listener.socket(), accept_poll);
        if (!ready || !*ready) continue;
        auto socket = listener.accept();
        if (!socket) continue;
        const std::string address = address_key(*socket);
        {
            std::lock_guard lock(service->admission_mutex);
            // Indexing creates a zero entry for a new address, which is why the refusal below
            // erases it again.
            auto& pending = service->handshaking[address];
            if (service->live >= connection_limit || pending >= service->per_address_limit) {
                if (pending == 0) service->handshaking.erase(address);
                continue;  // the socket closes here, before any byte
            }
            // Counted here rather than in the new thread, so a burst of connections can't pass the
            // limits before their threads start.
            ++pending;
            ++service->live;
            service->admission_changed.notify_all();
        }
        // The thread's copy of the service pointer keeps the service alive while it runs; if the
        // thread can't start, releasing this holder closes the socket.
        auto shared_socket = std::make_shared<platform::Socket>(std::move(*socket));
        auto started = platform::start_detached_thread(
            "management-client", client_thread_stack, [service, shared_socket, address] {
                serve_management_connection(*service, std::move(*shared_socket), address);
            });
        if (!started) {
            // The thread never ran: give back what the connection would have.
            std::lock_guard lock(service->admission_mutex);
            if (auto it = service->handshaking.find(address);
                it != service->handshaking.end() && --it->second == 0)
                service->handshaking.erase(it);
            --service->live;
            service->admission_changed.notify_all();
        }
    }
}

// Waits for connections to end but ends none itself: a silent client has no read timeout, so its
// stream must be shut down elsewhere. While the listener runs, live can rise again right after the
// return.
void wait_until_idle(ManagementService& service) {
    std::unique_lock lock(service.admission_mutex);
    service.admission_changed.wait(lock, [&] { return service.live == 0; });
}

}  // namespace velmora::server::management
