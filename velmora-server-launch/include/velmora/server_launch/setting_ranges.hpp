// The integer settings that must lie in a range, shared by every path that changes one
// (the settings check, `config set`, the management methods), so they all agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::server_launch {

// Both bounds included.
struct SettingRange {
    std::int64_t from;
    std::int64_t to;

    [[nodiscard]] constexpr bool contains(std::int64_t value) const {
        return value >= from && value <= to;
    }
};

// The range of a key written as "section.name", or nothing when the key has none.
[[nodiscard]] std::optional<SettingRange> setting_range(std::string_view key);

}  // namespace velmora::server_launch
