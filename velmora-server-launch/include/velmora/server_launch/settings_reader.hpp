// The settings readers: server.toml text or an in-memory TOML table into the Settings record,
// with defaults for whatever is absent and unknown sections and keys refused. Reading checks
// kinds and integer widths only; the rules on values are validate_settings's.
#pragma once

#include <expected>
#include <string_view>

#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/toml/value.hpp"
#include "velmora/server_launch/toml_read_error.hpp"

namespace velmora::server_launch {

// Document form: parses the text with the TOML reader and reads its root table. A syntax
// error and a reading error alike come back with the byte range that failed (and without
// the source text, which the caller attaches to render it).
[[nodiscard]] std::expected<Settings, TomlReadError> read_settings_document(std::string_view text);

// Table form, for tables built by code: the same keys, kinds and defaults; errors carry the
// key path and no range.
[[nodiscard]] std::expected<Settings, TomlReadError> deserialize_settings(const toml::Table& table);

}  // namespace velmora::server_launch
