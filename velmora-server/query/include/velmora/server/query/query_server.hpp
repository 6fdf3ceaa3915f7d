// The query responder's thread "query": one UDP socket, a 500 ms receive time-out so the
// challenge table is emptied on time even when nothing arrives. `run` starts it once and
// keeps it for the life of the process; dropping the handle (tests do) stops it.
#pragma once

#include <expected>
#include <memory>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/query/query_responder.hpp"
#include "velmora/server/query/query_status.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::query {

struct QueryOptions {
    platform::Clock* clock = nullptr;  // the state's clock when null
    QueryLimits limits;
    OutwardAddress outward;  // probe_outward_address when empty
};

class QueryServer {
  public:
    ~QueryServer();
    QueryServer(const QueryServer&) = delete;
    QueryServer& operator=(const QueryServer&) = delete;

    [[nodiscard]] const platform::SocketAddress& address() const { return address_; }

    // What the thread and its handle share; defined with the thread.
    struct Shared;

  private:
    friend std::expected<std::unique_ptr<QueryServer>, core::Error> start_query(
        std::shared_ptr<ServerState>, QueryOptions);
    QueryServer() = default;
    std::shared_ptr<Shared> shared_;
    platform::SocketAddress address_;
};

// Reads server.toml and server.properties and starts answering. Null when query is off
// (disabled, a bad port, or the address can't be bound: warnings say why); an error when the
// settings can't be read or the thread can't start.
[[nodiscard]] std::expected<std::unique_ptr<QueryServer>, core::Error> start_query(
    std::shared_ptr<ServerState> state, QueryOptions options = {});

}  // namespace velmora::server::query
