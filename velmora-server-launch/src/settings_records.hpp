// The records of server.toml as the reader sees them: one description per record, the reader of
// the whole settings over a node of either form, and its writer.
#pragma once

#include "record_reader.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server_launch::reading {

[[nodiscard]] Read<Settings> read_settings(const Node& root, Form form);
// The TOML form, every section in full except the optional ones still at their defaults.
[[nodiscard]] toml::Table write_settings(const Settings& settings);
// The same with the optional sections always written, those at their defaults included.
[[nodiscard]] toml::Table write_settings_in_full(const Settings& settings);

// The `[properties]` map: any keys and values, each kept as an in-memory TOML value. Each
// adapter knows how to turn its own values into that, so it lives with the adapters.
[[nodiscard]] Read<void> read_properties(const Node& node, Form form, Settings& settings);

}  // namespace velmora::server_launch::reading
