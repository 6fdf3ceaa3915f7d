// The range table: few rows, so a linear look-up beats anything cleverer.
#include "velmora/server_launch/setting_ranges.hpp"

#include <array>

namespace velmora::server_launch {

namespace {

struct RangeRow {
    std::string_view key;
    SettingRange range;
};

// The array takes its size from the rows, so a new row needs no count changed.
constexpr std::array RANGES{
    RangeRow{"backups.keep", {1, 1000}},
    RangeRow{"server.max_players", {1, 1000}},
    RangeRow{"server.view_distance", {2, 32}},
    RangeRow{"server.simulation_distance", {2, 32}},
    RangeRow{"server.max_view_distance", {0, 32}},
    RangeRow{"server.max_viewed_loaded_chunks", {0, 65536}},
    RangeRow{"server.max_viewed_ticking_chunks", {0, 65536}},
    RangeRow{"server.max_viewed_loaded_chunks_per_level", {0, 1048576}},
    RangeRow{"server.max_viewed_ticking_chunks_per_level", {0, 1048576}},
};

}  // namespace

// The full dotted name must match: "max_players" without "server." finds nothing. An empty result
// means the key has no row here, not that a value is out of range.
std::optional<SettingRange> setting_range(std::string_view key) {
    for (const auto& row : RANGES)
        if (row.key == key) return row.range;
    return std::nullopt;
}

}  // namespace velmora::server_launch
