// The copy-back after a game run. server.toml is the source of the settings and
// server.properties is rewritten from it before every start, so whatever the game changed in
// server.properties while it ran (the whitelist turned on, a new message of the day) would
// be lost at the next start. After each run the values the game changed are copied back
// into the server.toml keys that own them, through the layout-preserving editor.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/server_launch/settings_properties.hpp"

namespace velmora::server_launch {

// A changed value the settings would not take; server.toml keeps its own value for it and
// the next start writes that value into server.properties again.
struct RefusedProperty {
    std::string key;     // the server.properties key
    std::string value;   // the text the game left there
    std::string reason;  // why the settings refuse it (one line or a caret block)

    friend bool operator==(const RefusedProperty&, const RefusedProperty&) = default;
};

struct SettingsSyncResult {
    // The server.properties keys whose values were copied, in the order of the pairs.
    std::vector<std::string> copied;
    // The changed keys left out because the settings refuse their values; the others are
    // copied all the same.
    std::vector<RefusedProperty> refused;

    // "server-port=70000 was not copied: {reason}", one line per refused key joined by line
    // feeds; empty when nothing was refused.
    [[nodiscard]] std::string refused_text() const;

    friend bool operator==(const SettingsSyncResult&, const SettingsSyncResult&) = default;
};

// Compares <dir>/server.properties with the pairs written into it before the run and copies
// every changed value into <dir>/server.toml, under the settings-file lock. While server.toml
// puts the game behind the proxy, server-ip, server-port and online-mode hold the proxy's
// private values and are never copied. A missing or
// unreadable server.properties, or one with nothing changed, gives an empty result and
// touches nothing. The error is one text (server.toml unreadable, not TOML, no longer valid
// settings even without the game's changes, or not replaceable); server.toml is then left
// as it was.
//
// The supervisor logs INFO "Copied into server.toml what the game changed: {copied joined
// by ", "}" when `copied` is not empty, and WARN "Could not update server.toml: {}" with the
// error or with refused_text() when something was refused.
[[nodiscard]] std::expected<SettingsSyncResult, core::Error> sync_server_toml_from_properties(
    const std::filesystem::path& dir, const PropertyPairs& written);

}  // namespace velmora::server_launch
