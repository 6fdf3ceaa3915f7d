// Test support for the walkers: values written as SNBT, a closure that records what it is
// handed, and an upgrade tables fixture installed before any test of the program runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "table_keys.hpp"
#include "velmora/core/nbt_snbt.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/world/datafix/schema_walker.hpp"
#include "velmora/world/snbt_text.hpp"

namespace velmora::datafix::testing {

inline NbtTag snbt(std::string_view text) {
    auto value = core::snbt_to_nbt(text);
    if (!value) ADD_FAILURE() << text << ": " << value.error();
    return value ? std::move(*value) : NbtTag();
}

// A visited value's label: a String's text, a compound's String "n", else its SNBT.
inline std::string label(const NbtTag& value) {
    if (const auto* text = value.as_string()) return core::java_string_to_string(*text);
    if (const NbtTag* n = value.get("n"); n && n->as_string())
        return core::java_string_to_string(*n->as_string());
    return world::snbt_text::to_snbt(value);
}

struct Recorder {
    std::vector<std::string> seen;
    void operator()(NbtTag& value) { seen.push_back(label(value)); }
};

inline std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& l : labels) out += (out.empty() ? "" : " ") + l;
    return out;
}

// The labels a walk of `text` as `kind` hands a closure for `target` at `key`.
inline std::string visits(DatafixType kind, DatafixType target, VersionKey key,
                          std::string_view text) {
    NbtTag value = snbt(text);
    Recorder recorder;
    SchemaWalker(recorder, key, target).walk(kind, value);
    return joined(recorder.seen);
}

// A small upgrade tables file, pointed at by VELMORA_RESOURCES for the whole program.
class TablesFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string text = "{";
        const auto& keys = table_keys;
        for (int i = 0; i < 32; ++i) {
            std::string value = "[]";
            if (std::string_view(keys[i]) == "ENTITIES_V1460")
                value = R"(["minecraft:zombie","minecraft:pig","minecraft:item",
                            "minecraft:spawner_minecart","minecraft:villager",
                            "minecraft:puffer_fish","minecraft:cod_mob","minecraft:xp_orb"])";
            if (std::string_view(keys[i]) == "ENTITIES_V99")
                value = R"(["Zombie","Pig","Item","MinecartSpawner","minecraft:zombie"])";
            if (std::string_view(keys[i]) == "BLOCK_ENTITIES_V99")
                value = R"(["Chest","MobSpawner","Sign"])";
            text += (i ? "," : "") + std::string("\"") + keys[i] + "\":" + value;
        }
        std::ofstream(dir_.path() / "datafix-tables.json") << text << "}";
        ::setenv("VELMORA_RESOURCES", dir_.path().c_str(), 1);
    }

  private:
    velmora::testing::TempDir dir_;
};

}  // namespace velmora::datafix::testing
