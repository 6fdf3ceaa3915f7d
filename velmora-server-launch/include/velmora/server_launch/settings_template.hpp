// Writing a new server.toml: the built-in commented template, filled with a record's values
// through the layout-preserving editor, so a new file reads like the documented one.
#pragma once

#include <string>
#include <string_view>

#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace velmora::server_launch {

// The template itself; the default settings write exactly these bytes.
[[nodiscard]] std::string_view server_toml_template();

// The complete text of a server.toml for `settings`. Writes no file.
[[nodiscard]] std::string write_server_toml(const Settings& settings);

// Sets `key` of `section` in `document`. A string, integer, float or boolean goes in as
// itself; any other kind as a string holding its TOML text. An existing key keeps its place
// and its value's spacing and trailing comment; a missing section is added as a table. A
// section that is not a table (a plain value, an array of tables) is left alone, which the
// validation after every edit then refuses.
void set_document_value(toml::Document& document, std::string_view section, std::string_view key,
                        const toml::Value& value);
// The same, telling whether the change was made.
[[nodiscard]] toml::EditOutcome set_document_value_outcome(toml::Document& document,
                                                           std::string_view section,
                                                           std::string_view key,
                                                           const toml::Value& value);

}  // namespace velmora::server_launch
