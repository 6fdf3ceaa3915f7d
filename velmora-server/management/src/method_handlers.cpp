// The table's handlers: settings, players, server, game rules and lists.
#include "velmora/server/management/method_handlers.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server/management/game_methods.hpp"
#include "velmora/server/management/list_methods.hpp"
#include "velmora/server/management/settings_methods.hpp"

namespace velmora::server::management {

// Fills the method table with one handler per path, each a thin adapter from a ManagementCall to
// the function that does the work. Setting paths come in pairs from game_settings(): the bare path
// reads, the path plus "/set" writes, and setting_method serves both, taking nullopt to mean a
// read. The heartbeat interval is registered by hand because its value lives in the shared
// Heartbeat. The list methods are added last by their own function.
void add_management_methods(ManagementMethods& methods, std::shared_ptr<Heartbeat> heartbeat) {
    using Result = std::expected<nlohmann::json, RpcError>;
    for (const auto& setting : game_settings()) {
        const std::string get = fmt::format("serversettings/{}", setting.name);
        // The handler keeps a reference to the row and outlives this loop, so the rows of
        // game_settings() must live as long as the table.
        methods.add(get, [&setting](const ManagementCall& call) {
            return setting_method(call.state, call.connection, setting, std::nullopt);
        });
        methods.add(get + "/set", [&setting](const ManagementCall& call) {
            return setting_method(call.state, call.connection, setting, call.parameter);
        });
    }
    methods.add("serversettings/status_heartbeat_interval",
                [heartbeat](const ManagementCall&) -> Result { return heartbeat->interval(); });
    // get<std::int32_t>() would throw on a value that is no number; check_parameter has already
    // passed it through parse_int_param. The explicit Result lets the macro return an error where
    // the last line returns a plain number.
    methods.add("serversettings/status_heartbeat_interval/set",
                [heartbeat](const ManagementCall& call) -> Result {
                    VELMORA_TRY_ASSIGN(
                        const auto seconds,
                        heartbeat->set(call.state, call.parameter.get<std::int32_t>()));
                    return seconds;
                });

    methods.add("players",
                [](const ManagementCall& call) { return online_players(call.state.folder()); });
    methods.add("players/kick", [](const ManagementCall& call) {
        return kick_players(call.state, call.parameter);
    });
    methods.add("server/status",
                [](const ManagementCall& call) -> Result { return server_status(call.state); });
    // The dispatcher has refused anything but a boolean for this path before the handler runs.
    methods.add("server/save", [](const ManagementCall& call) -> Result {
        VELMORA_TRY_ASSIGN(const bool saving, save_world(call.state, call.parameter.get<bool>()));
        return saving;
    });
    methods.add("server/stop", [](const ManagementCall& call) -> Result {
        return request_server_stop(call.state);
    });
    // check_parameter hands this value on untouched, so send_system_message gets the client's JSON
    // as it was sent.
    methods.add("server/system_message", [](const ManagementCall& call) -> Result {
        VELMORA_TRY_ASSIGN(const bool sent, send_system_message(call.state, call.parameter));
        return sent;
    });
    methods.add("gamerules", [](const ManagementCall& call) {
        return game_rules_method(call.state, call.connection, std::nullopt);
    });
    methods.add("gamerules/update", [](const ManagementCall& call) {
        return game_rules_method(call.state, call.connection, call.parameter);
    });
    add_list_methods(methods);
}

}  // namespace velmora::server::management
