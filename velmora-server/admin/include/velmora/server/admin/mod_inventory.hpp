// The mods the running game has loaded, as it reports them ("server-mods"), and beside them
// the build provenance that the game program's install declares in native-mods.json.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/server/admin/running_game.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::admin {

struct RuntimeMod {
    std::string id;
    std::string version;
};

struct RuntimeMods {
    std::vector<RuntimeMod> mods;

    // Reads the game's reply: an object with "mods", or the one-element array form, with each
    // mod an object {id, version} or an array [id, version]. The failure is the mapping's text
    // ("missing field `version`", "invalid type: integer `5`, expected a string", ...).
    [[nodiscard]] static std::expected<RuntimeMods, std::string> from_json_value(
        const nlohmann::json& value);
};

// {"id", "version", "sha256"} of one element of native-mods.json's "mods", each copied or null.
[[nodiscard]] nlohmann::json native_mod_json(const nlohmann::json& element);

// {"engine": {found, target, base, velmora, hooks}, "native": [...]} from native-mods.json
// beside the game program that a start would run; `found` false when it can't be read.
[[nodiscard]] nlohmann::json mod_provenance(const ServerState& state);

// {"mods", "provenance"}, or 409 when the game isn't running or its inventory is unreadable.
[[nodiscard]] Answer mods_json(const ServerState& state, const GameConnector& connect);

}  // namespace velmora::server::admin
