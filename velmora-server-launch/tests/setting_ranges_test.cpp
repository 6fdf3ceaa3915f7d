// The range table: which keys have a range, and where each range starts and ends.
#include "velmora/server_launch/setting_ranges.hpp"

#include <gtest/gtest.h>

namespace velmora::server_launch {
namespace {

// Looks up nine dotted keys with setting_range and checks both ends of the range found, then
// checks that near misses of such keys find no range. Both ends are inclusive: contains must
// accept from and to and refuse the values one step outside. For server.view_distance, 2 and 32
// are in while 1 and 33 are out.
TEST(SettingRanges, each_ranged_key_has_its_bounds) {
    struct Case {
        const char* key;
        std::int64_t from, to;
    };
    for (const auto& c : {
             Case{"backups.keep", 1, 1000},
             Case{"server.max_players", 1, 1000},
             Case{"server.view_distance", 2, 32},
             Case{"server.simulation_distance", 2, 32},
             Case{"server.max_view_distance", 0, 32},
             Case{"server.max_viewed_loaded_chunks", 0, 65536},
             Case{"server.max_viewed_ticking_chunks", 0, 65536},
             Case{"server.max_viewed_loaded_chunks_per_level", 0, 1048576},
             Case{"server.max_viewed_ticking_chunks_per_level", 0, 1048576},
         }) {
        const auto range = setting_range(c.key);
        // The lines below dereference range, so a missing one has to end the test here.
        ASSERT_TRUE(range) << c.key;
        EXPECT_EQ(range->from, c.from) << c.key;
        EXPECT_EQ(range->to, c.to) << c.key;
        EXPECT_TRUE(range->contains(c.from) && range->contains(c.to)) << c.key;
        EXPECT_FALSE(range->contains(c.from - 1) || range->contains(c.to + 1)) << c.key;
    }
}

TEST(SettingRanges, other_keys_and_other_spellings_have_none) {
    // Keys match exactly: a missing prefix, a hyphen, a capital or a trailing space is enough to
    // find nothing.
    for (const char* key : {"server.port", "world.difficulty", "keep", "server.max-players",
                            "Server.max_players", "server.max_players ", "properties.max-players"})
        EXPECT_FALSE(setting_range(key)) << key;
}

}  // namespace
}  // namespace velmora::server_launch
