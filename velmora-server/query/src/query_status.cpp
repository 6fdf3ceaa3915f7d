// Gathering the query protocol's status from the game and server.properties.
#include "velmora/server/query/query_status.hpp"

#include <limits>

#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/engine_control.hpp"
#include "velmora/server/service_properties/service_properties.hpp"

namespace velmora::server::query {

// Collects one status snapshot from the running engine and server.properties. build_query_status
// gives nothing unless the game is running, the properties can be read and the engine answers with
// a JSON object. Player names come from that answer, the maximum falls back to the properties, and
// the outward callback supplies the host address when no server-ip is set. probe_outward_address,
// which can serve as that callback, connects a UDP socket without sending anything, so that the
// system picks the local address for the route.
std::string probe_outward_address() {
    auto any = platform::SocketAddress::from_literal("0.0.0.0", 0);
    auto probe = platform::SocketAddress::from_literal("192.0.2.1", 9);
    auto socket = platform::UdpSocket::bind(*any);
    if (!socket || socket->connect(*probe)) return "0.0.0.0";
    auto local = socket->local_address();
    return local ? platform::ip_text(*local) : "0.0.0.0";
}

std::optional<QueryStatus> build_query_status(const ServerState& state,
                                              const server_launch::Settings& settings,
                                              platform::Clock& clock,
                                              const OutwardAddress& outward) {
    if (state.phase() != Phase::running) return std::nullopt;
    auto model = service_properties::read_service_properties(state.folder(), settings);
    if (!model) return std::nullopt;
    auto control = EngineControl::connect(state.folder(), clock);
    if (!control) return std::nullopt;
    auto reply = control->request("server-status");
    if (!reply || !reply->is_object()) return std::nullopt;

    QueryStatus status;
    // Malformed entries are skipped one by one: [{"name":"A"},{"id":1},"B"] yields just A.
    if (const auto players = reply->find("players"); players != reply->end() && players->is_array())
        for (const auto& player : *players)
            if (player.is_object())
                if (const auto name = player.find("name");
                    name != player.end() && name->is_string())
                    status.players.push_back(name->get<std::string>());
    // Set first, so a missing, fractional or out-of-range maximum from the engine leaves this
    // value standing.
    status.max_players = model->max_players;
    if (const auto max = reply->find("max_players"); max != reply->end()) {
        constexpr auto low = std::numeric_limits<std::int32_t>::min();
        constexpr auto high = std::numeric_limits<std::int32_t>::max();
        // Unsigned values go first because is_number_integer is true for them too, and a huge one
        // would not fit int64_t. 4294967296 exceeds 2147483647 and is ignored.
        if (max->is_number_unsigned()) {
            if (max->get<std::uint64_t>() <= static_cast<std::uint64_t>(high))
                status.max_players = static_cast<std::int32_t>(max->get<std::uint64_t>());
        } else if (max->is_number_integer()) {
            const auto value = max->get<std::int64_t>();
            if (value >= low && value <= high)
                status.max_players = static_cast<std::int32_t>(value);
        }
    }
    // A plain cast would wrap 70000 to 4464, so a port outside the range is replaced instead.
    status.host_port = model->server_port >= 0 && model->server_port <= 65535
                           ? static_cast<std::uint16_t>(model->server_port)
                           : 25565;
    status.motd = model->motd;
    status.map = model->level_name;
    status.host_ip = !model->server_ip.empty() ? model->server_ip : outward();
    return status;
}

}  // namespace velmora::server::query
