// The vocabulary of the upgrade engine: the kinds of values it walks (`DatafixType`), the
// version keys that order its fixes (`VersionKey`), the two marker keys a value carries
// only while an upgrade runs, and the per-thread flag under which the legacy walk marks
// entities whose ids its schema does not know.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/core/nbt.hpp"

namespace velmora::datafix {

enum class DatafixType : std::uint8_t {
    Level = 0,
    LevelSummary = 1,
    Player = 2,
    Chunk = 3,
    EntityChunk = 4,
    PoiChunk = 5,
    BlockEntity = 6,
    EntityTree = 7,
    Entity = 8,
    ItemStack = 9,
    DataComponents = 10,
    TextComponent = 11,
    VillagerTrade = 12,
    SpawnerData = 13,
    Particle = 14,
    BlockState = 15,
    FlatBlockState = 16,
    BlockName = 17,
    ItemName = 18,
    EntityName = 19,
    Biome = 20,
    Recipe = 21,
    StructureFeature = 22,
    GameEventName = 23,
    Advancements = 24,
    Stats = 25,
    Hotbar = 26,
    Objective = 27,
    Team = 28,
    WorldGenSettings = 29,
    SavedDataBossEvents = 30,
    SavedDataMap = 31,
    SavedDataScoreboard = 32,
    SavedDataWorldGenSettings = 33,
    SavedDataStructureFeatures = 34,
    SavedDataChunkTickets = 38,
    SavedDataRaids = 39,
    SavedDataRandomSequences = 40,
    SavedDataWorldBorder = 41,
    SavedDataUnwrapped = 46,
};

// Data version × 10 + sub-version: 14511 is data version 1451, sub-version 1.
using VersionKey = std::uint32_t;

[[nodiscard]] constexpr VersionKey version_key(std::uint32_t data_version,
                                               std::uint32_t sub_version = 0) {
    return data_version * 10 + sub_version;
}

// A block entity's or entity's copy of itself as it was read, free of markers.
inline constexpr core::JavaStringView last_read_key{u"\0last_read", 10};
// An entity whose id the schema of the walk did not know: a Byte 1.
inline constexpr core::JavaStringView untyped_key{u"\0untyped", 8};

// Set only for the length of one marking walk, on the thread that walks.
[[nodiscard]] bool mark_untyped() noexcept;

// Sets the flag for its lifetime and clears it on every way out, a throw included.
class UntypedMarking {
  public:
    UntypedMarking() noexcept;
    ~UntypedMarking();
    UntypedMarking(const UntypedMarking&) = delete;
    UntypedMarking& operator=(const UntypedMarking&) = delete;
};

}  // namespace velmora::datafix
