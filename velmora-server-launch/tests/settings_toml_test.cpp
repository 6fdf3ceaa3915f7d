// The settings record as TOML: sections, exact floats, enumerations and owned keys.
#include "velmora/server_launch/settings.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

#include "velmora/server_launch/toml/writer.hpp"

using namespace velmora::server_launch;
namespace vt = velmora::server_launch::toml;

namespace {

// Returns the keys in the table's own order, so comparing with a sorted list also checks the
// order.
std::vector<std::string> keys_of(const vt::Table& table) {
    std::vector<std::string> keys;
    for (const auto& e : table) keys.push_back(e.key);
    return keys;
}

// The returned reference points into `root`, so the table must live as long as the result is used.
const vt::Table& section(const vt::Table& root, std::string_view name) {
    const vt::Value* v = root.find(name);
    EXPECT_NE(v, nullptr) << name;
    return v->as_table();
}

}  // namespace

TEST(SettingsToml, default_record_gives_the_ten_sorted_always_written_sections) {
    const Settings defaults;
    const auto table = defaults.to_toml_table();
    EXPECT_EQ(keys_of(table),
              (std::vector<std::string>{"api", "backups", "discord", "engine", "panel",
                                        "properties", "server", "transfer", "updates", "world"}));
    // An empty properties table is still written, as is the empty seed below: a default value does
    // not remove an always-written section or key.
    EXPECT_TRUE(section(table, "properties").empty());
    EXPECT_EQ(section(table, "world").find("seed")->as_string(), "");
    EXPECT_EQ(section(table, "server").size(), 16u);
    EXPECT_EQ(section(table, "server").find("port")->as_integer(), 25565);
    const auto& events = section(table, "discord").find("events")->as_array();
    // Asserted before the fourth event is read by index.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].as_string(), "death");
    // The value form must wrap the same table, so callers can use either.
    EXPECT_EQ(defaults.to_toml_value().as_table(), table);
}

TEST(SettingsToml, an_optional_section_is_written_whole_once_any_key_differs) {
    // `keys` counts the direct entries of the section, where a sub-table counts as one: anticheat
    // has five plain keys and four tables, so 9.
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        const char* section;
        std::size_t keys;
    };
    // A list differs by order as well as by content, so swapping two files is a change. NaN is
    // unequal to any number, so it also makes the section appear.
    const std::vector<Case> cases = {
        {"timer kick", [](Settings& s) { s.anticheat.timer.kick = 3; }, "anticheat", 9},
        {"nan decay", [](Settings& s) { s.anticheat.ground.decay = NAN; }, "anticheat", 9},
        {"words file", [](Settings& s) { s.chat_filter.words_file = "w.txt"; }, "chat_filter", 8},
        {"allow mods", [](Settings& s) { s.missing_mods.allow = true; }, "missing_mods", 1},
        {"keep files swapped",
         [](Settings& s) { std::swap(s.prune_chunks.keep_files[0], s.prune_chunks.keep_files[1]); },
         "prune_chunks", 5},
        {"one keep file more", [](Settings& s) { s.prune_chunks.keep_files.push_back("x"); },
         "prune_chunks", 5},
        {"legacy combat", [](Settings& s) { s.combat.legacy = true; }, "combat", 1},
        {"vanilla regions", [](Settings& s) { s.biome_regions.missing = MissingRegions::vanilla; },
         "biome_regions", 2},
        {"adopt regions", [](Settings& s) { s.biome_regions.adopt_installed = true; },
         "biome_regions", 2},
        {"max collisions", [](Settings& s) { s.entities.max_collisions = 8; }, "entities", 7},
        {"proxy hold 61", [](Settings& s) { s.proxy.hold_seconds = 61; }, "proxy", 3},
    };
    for (const auto& c : cases) {
        Settings s;
        c.change(s);
        const auto table = s.to_toml_table();
        // The ten sections that are always written plus the one that was changed; a second
        // optional section slipping in would give 12.
        EXPECT_EQ(table.size(), 11u) << c.name;
        const vt::Value* sec = table.find(c.section);
        ASSERT_NE(sec, nullptr) << c.name;
        EXPECT_EQ(sec->as_table().size(), c.keys) << c.name;
    }
    // Back at its defaults, the section is left out again.
    Settings s;
    // These keys are assigned, but to their default values. The section depends on the value, not
    // on whether the key was ever set, so the count falls back to ten.
    s.proxy.hold_seconds = 60;
    s.missing_mods.allow = false;
    s.biome_regions.missing = MissingRegions::refuse;
    EXPECT_EQ(s.to_toml_table().size(), 10u);
}

// The full form holds all eighteen sections; where the plain form holds one, the two agree.
TEST(SettingsToml, full_form_adds_the_optional_sections_at_their_defaults) {
    Settings s;
    // Moves one optional section off its defaults, so the comparison at the end covers the proxy
    // as well as the ten fixed sections.
    s.proxy.hold_seconds = 61;
    const auto full = s.to_full_toml_table();
    // Ten fixed sections plus eight optional ones: anticheat, biome_regions, chat_filter, combat,
    // entities, missing_mods, proxy and prune_chunks.
    EXPECT_EQ(full.size(), 18u);
    EXPECT_EQ(section(full, "missing_mods").find("allow")->as_boolean(), false);
    EXPECT_EQ(section(full, "combat").find("legacy")->as_boolean(), false);
    EXPECT_EQ(section(full, "anticheat").find("timer")->as_table().size(), 8u);
    // Values are compared as written text, which also shows a difference in type, such as 1
    // against 1.0.
    for (const auto& entry : s.to_toml_table())
        EXPECT_EQ(vt::write_value(*full.find(entry.key)), vt::write_value(entry.value))
            << entry.key;
}

TEST(SettingsToml, single_precision_keys_hold_their_exact_value_and_print_every_digit) {
    Settings s;
    // One key off its default brings the whole section into the table, so the default numbers
    // below can be read from it.
    s.anticheat.enabled = false;
    const auto table = s.to_toml_table();
    const auto& anticheat = section(table, "anticheat");
    EXPECT_EQ(keys_of(anticheat),
              (std::vector<std::string>{"alert_level", "alerts", "combat", "enabled", "ground",
                                        "log", "prediction", "strikes", "timer"}));
    const auto& timer = anticheat.find("timer")->as_table();
    const double decay = timer.find("decay")->as_float();
    // The nearest float to 0.02 lies slightly below it. Widening to double keeps that exact value,
    // so it equals the float and is less than the double 0.02.
    EXPECT_EQ(decay, static_cast<double>(0.02f));
    EXPECT_LT(decay, 0.02);
    EXPECT_EQ(vt::write_value(*timer.find("decay")), "0.019999999552965164");
    // The tolerance is a double, so 0.03 prints short; as a float it would print as
    // 0.029999999329447746. The ".0" in the next line keeps a whole number a TOML float.
    EXPECT_EQ(vt::write_value(*anticheat.find("prediction")->as_table().find("tolerance")), "0.03");
    EXPECT_EQ(vt::write_value(*timer.find("tolerance_ms")), "300.0");
    EXPECT_EQ(timer.size(), 8u);
    EXPECT_EQ(anticheat.find("ground")->as_table().size(), 6u);
    EXPECT_EQ(anticheat.find("prediction")->as_table().size(), 7u);

    // A NaN loses its sign.
    s.anticheat.timer.max_lag_ms = -std::nan("");
    // The temporary table lives until the end of this statement, which is long enough because the
    // result is a plain double and not a reference into it.
    const double lag = section(s.to_toml_table(), "anticheat")
                           .find("timer")
                           ->as_table()
                           .find("max_lag_ms")
                           ->as_float();
    EXPECT_TRUE(std::isnan(lag));
    // A NaN compares unequal to everything, itself included, so its sign has to be read from the
    // bit.
    EXPECT_FALSE(std::signbit(lag));
}

TEST(SettingsToml, enumerations_and_properties_keep_their_written_forms) {
    Settings s;
    s.prune_chunks.mode = PruneMode::dry_run;
    s.biome_regions.missing = MissingRegions::vanilla;
    s.world.seed = "12345";
    vt::Table nested;
    nested.insert_or_assign("x", vt::Value(1));
    s.properties.insert_or_assign("spawn-protection", vt::Value(16));
    s.properties.insert_or_assign("list", vt::Value(vt::Array{vt::Value("a"), vt::Value("b")}));
    s.properties.insert_or_assign("table", vt::Value(nested));
    const auto table = s.to_toml_table();
    // The written name has a hyphen where the enumerator has an underscore.
    EXPECT_EQ(section(table, "prune_chunks").find("mode")->as_string(), "dry-run");
    EXPECT_EQ(section(table, "biome_regions").find("missing")->as_string(), "vanilla");
    // Only `missing` was changed, but the section is written whole, so this key is there with its
    // default.
    EXPECT_EQ(section(table, "biome_regions").find("adopt_installed")->as_boolean(), false);
    EXPECT_EQ(section(table, "world").find("seed")->as_string(), "12345");
    // Entries pass through with their types, arrays and nested tables included. They were inserted
    // in another order and come out sorted by key.
    EXPECT_EQ(section(table, "properties"), s.properties);
    EXPECT_EQ(keys_of(section(table, "properties")),
              (std::vector<std::string>{"list", "spawn-protection", "table"}));
}

TEST(SettingsToml, classifiers_match_names_exactly_and_list_the_record_keys) {
    // The result is the zero-based position in the record's field list: port is second, so 1, and
    // proxy is the last of eighteen sections, so 17.
    EXPECT_EQ(Server::field_from_name("port"), 1u);
    EXPECT_EQ(Settings::field_from_name("proxy"), 17u);
    EXPECT_EQ(CombatConfig::field_from_name("ban_after"), 5u);
    // The wording depends on the number of known fields: one is named alone, two are joined by
    // "or", more follow "one of". The wrong names differ only by a capital or a trailing space in
    // some cases, so no trimming or case folding may creep in.
    const std::vector<std::pair<std::expected<std::size_t, std::string>, std::string>> refusals = {
        {Backups::field_from_name("often"), "unknown field `often`, expected `every` or `keep`"},
        {Updates::field_from_name("Keep"), "unknown field `Keep`, expected `keep`"},
        {Combat::field_from_name("legacy "), "unknown field `legacy `, expected `legacy`"},
        {GroundConfig::field_from_name("tolerance"),
         "unknown field `tolerance`, expected one of `enabled`, `setback`, `alert`, `kick`, "
         "`decay`, `ban_after`"},
        {Server::field_from_name("Port"),
         "unknown field `Port`, expected one of `motd`, `port`, `bind`, `max_players`, "
         "`online_mode`, `whitelist`, `enforce_whitelist`, `view_distance`, "
         "`simulation_distance`, `max_view_distance`, `max_viewed_loaded_chunks`, "
         "`max_viewed_ticking_chunks`, `max_viewed_loaded_chunks_per_level`, "
         "`max_viewed_ticking_chunks_per_level`, `admin_feedback_to_ops`, "
         "`accept_older_clients`"},
    };
    for (const auto& [result, message] : refusals) {
        ASSERT_FALSE(result) << message;
        EXPECT_EQ(result.error(), message);
    }
}

TEST(SettingsToml, owned_property_keys_are_the_server_then_world_keys_in_order) {
    // One row for each field of the two sections, with none left over; the index arithmetic below
    // relies on this.
    ASSERT_EQ(OWNED_PROPERTY_KEYS.size(), Server::FIELDS.size() + World::FIELDS.size());
    for (std::size_t i = 0; i < OWNED_PROPERTY_KEYS.size(); ++i) {
        const auto& row = OWNED_PROPERTY_KEYS[i];
        // Rows below the number of server fields belong to the server and the rest to the world.
        // With 16 server fields, row 16 is the first world field.
        const bool server = i < Server::FIELDS.size();
        EXPECT_EQ(row.section, server ? "server" : "world");
        EXPECT_EQ(row.key, server ? Server::FIELDS[i] : World::FIELDS[i - Server::FIELDS.size()]);
    }
    // Spot checks where the property's name is not the key's: row 5 is the server's whitelist, and
    // row 18 is the third world field, 18 - 16 = 2 counted from zero.
    EXPECT_EQ(OWNED_PROPERTY_KEYS[5].property, "white-list");
    EXPECT_EQ(OWNED_PROPERTY_KEYS[18].property, "gamemode");
}
