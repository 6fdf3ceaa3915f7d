// Management connections: the listener that admits at most 64 at once, the opening handshake
// (one HTTP/1.1 request within 10 seconds, the secret as a bearer token or as the
// "minecraft-v1," subprotocol from an allowed origin, the 101 answer), the service's shared
// parts, and the message loop that hands requests to the request layer.
//
// Lock order: a client's read_lock, then the locks of its stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/management/keystore.hpp"
#include "velmora/server/management/management_clients.hpp"
#include "velmora/server/management/request_dispatch.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::management {

inline constexpr std::size_t connection_limit = 64;
// Connections from one address that have not yet authenticated. The 64 slots are shared with
// clients still in their 10-second handshake, so without this one host reopening silent
// connections would keep every real client out.
inline constexpr std::size_t handshakes_per_address = 8;
inline constexpr std::chrono::milliseconds send_timeout{10'000};
inline constexpr std::chrono::seconds handshake_timeout{10};

struct ManagementConfig {
    std::string secret;
    std::vector<std::string> allowed_origins;
    std::optional<ManagementTls> tls;
};

// Everything a listener and its connection threads share.
struct ManagementService {
    std::shared_ptr<ServerState> state;
    ManagementConfig config;
    ManagementMethods methods;
    ManagementClients clients;
    platform::Clock* clock = &platform::Clock::system();
    std::size_t per_address_limit = handshakes_per_address;

    // The last number given to an upgraded connection; the first gets 1.
    std::atomic<std::uint32_t> connection_numbers{0};

    // Live connection threads and, per address, those still in their handshake.
    std::mutex admission_mutex;
    std::condition_variable admission_changed;
    std::size_t live = 0;                            // admission_mutex
    std::map<std::string, std::size_t> handshaking;  // admission_mutex
};

// How an authenticated request is answered.
struct Upgrade {
    std::string accept;  // Sec-WebSocket-Accept
    bool subprotocol = false;
};

// The checks of the opening request in their order: the key (bearer form, else subprotocol
// form from an allowed origin), then the path, then the upgrade headers.
[[nodiscard]] std::expected<Upgrade, http::HttpResponse> check_handshake(
    const http::HttpRequest& request, const ManagementConfig& config);
[[nodiscard]] std::string upgrade_head(const Upgrade& upgrade);

// The answer to one text message (one request or a batch), or none. A batch element that is
// not an object is answered -32600 in its place; the others are still carried out.
[[nodiscard]] std::optional<std::string> answer_message(ManagementService& service,
                                                        std::uint32_t connection,
                                                        std::string_view text);

// Serves one accepted connection until it ends; every failure ends it silently.
void serve_management_connection(ManagementService& service, platform::Socket socket,
                                 const std::string& address);

// Accepts until `stop` is set, serving each admitted connection on a "management-client"
// thread. A connection past the limits is closed at once, before any byte is sent.
void management_listener_thread(platform::Listener& listener,
                                std::shared_ptr<ManagementService> service,
                                const std::atomic<bool>& stop);

// Waits until no connection thread of the service is left.
void wait_until_idle(ManagementService& service);

}  // namespace velmora::server::management
