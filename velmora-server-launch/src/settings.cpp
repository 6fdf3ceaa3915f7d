// Default predicates, key classification and the TOML form of the settings record.
#include "velmora/server_launch/settings.hpp"

#include <fmt/format.h>

#include "settings_records.hpp"

namespace velmora::server_launch {

// The wording follows the count: `a` for one name, `a` or `b` for two, one of `a`, `b`, `c` for
// three.
std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> fields) {
    return fmt::format("unknown field `{}`, expected {}", key, expected_names(fields));
}

// The result is the position in fields, so a caller that acts on the number depends on the order
// of that list. The match is exact, case included, and a miss carries the finished message.
std::expected<std::size_t, std::string> classify_field(std::string_view key,
                                                       std::span<const std::string_view> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key) return i;
    return std::unexpected(unknown_field_message(key, fields));
}

// The comparison is with a freshly made record, as in the three below, so a changed initial value
// needs no edit here.
bool AnticheatConfig::is_default() const {
    return *this == AnticheatConfig{};
}
bool ChatFilterConfig::is_default() const {
    return *this == ChatFilterConfig{};
}
bool PruneChunksConfig::is_default() const {
    return *this == PruneChunksConfig{};
}
bool Entities::is_default() const {
    return *this == Entities{};
}

toml::Table Settings::to_toml_table() const {
    return reading::write_settings(*this);
}

toml::Table Settings::to_full_toml_table() const {
    return reading::write_settings_in_full(*this);
}

// Wraps the shorter form's call, not to_full_toml_table.
toml::Value Settings::to_toml_value() const {
    return toml::Value(to_toml_table());
}

}  // namespace velmora::server_launch
