// The "update-check" thread of a server installed in a release root: a minute after start and
// every six hours after, it looks for a newer release and announces it in the log and in the
// status's "update"."available".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmora/server/server_state.hpp"
#include "velmora/server/update/release_lookup.hpp"

namespace velmora::server::supervisor {

// One look: announces a newer release once (again for a still newer one) and clears the
// announcement once the installed release is the newest. A failed look-up changes nothing.
void check_for_update(ServerState& state, const update::CodeHost& host);

// Looks on the state's clock until the program ends.
[[noreturn]] void update_check_thread(std::shared_ptr<ServerState> state, update::CodeHost host);
// The thread's first `rounds` looks, the first a minute in and six hours between them.
void update_check_rounds(ServerState& state, const update::CodeHost& host, std::uint64_t rounds);

// Whether VELMORA_NO_UPDATE_CHECK, given its value, turns the check off: any value but empty
// text and "0".
[[nodiscard]] bool update_check_turned_off(const std::optional<std::string>& value);

// Starts the thread for a server with a release layout unless VELMORA_NO_UPDATE_CHECK turns it
// off; whether it started.
bool start_update_check(const std::shared_ptr<ServerState>& state,
                        const update::CodeHost& host = update::CodeHost::built_in());

}  // namespace velmora::server::supervisor
