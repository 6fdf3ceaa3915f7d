// The key lists of every server.toml record, in declaration order, each key with the reader
// and writer of its kind. The order here is the order of array elements and of unknown-key
// messages; the record names are what wrong-kind messages say was expected.
#include "settings_records.hpp"

#include <array>

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::server_launch::reading {

namespace {

// The keys here must be the record's own list, in its order.
template <class Fields>
consteval bool same_keys(const Fields& fields, std::span<const std::string_view> names) {
    // The sizes are compared first because the loop indexes both lists up to names.size(). Without
    // this test a list here with one key too many would pass, its last entry never looked at, and
    // one with a key too few would be indexed past its end.
    if (fields.size() != names.size()) return false;
    // Keys are compared position by position, so the right keys in the wrong order fail too:
    // "every", "keep" against "keep", "every" already differs at index 0.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (fields[i].key != names[i]) return false;
    return true;
}

// A seed is a string kept as written, or a signed 64-bit integer kept as its decimal text.
Read<std::string> read_seed(const Node& node, Form) {
    // The text is not trimmed or checked for being a number: "007" stays "007" and an empty seed
    // stays empty. The form parameter is unnamed because both forms are read alike.
    if (node.kind == NodeKind::string) return std::string(node.text);
    // seed = -42 becomes "-42", the same text that seed = "-42" gives, so after reading the two
    // spellings can no longer be told apart.
    if (node.kind == NodeKind::integer) return fmt::format("{}", node.integer);
    // Any other kind, such as the boolean of seed = true, is an error rather than being turned
    // into text.
    return std::unexpected(TomlReadError("data did not match any variant of untagged enum Seed"));
}

// The array takes its length from the entries, so a new key needs no count changed. same_keys
// looks at the key strings alone: "view_distance" paired with &Server::simulation_distance would
// still pass it, so check the member beside each key by eye.
constexpr std::array server_fields{
    field<&Server::motd>("motd"),
    field<&Server::port>("port"),
    field<&Server::bind>("bind"),
    field<&Server::max_players>("max_players"),
    field<&Server::online_mode>("online_mode"),
    field<&Server::whitelist>("whitelist"),
    field<&Server::enforce_whitelist>("enforce_whitelist"),
    field<&Server::view_distance>("view_distance"),
    field<&Server::simulation_distance>("simulation_distance"),
    field<&Server::max_view_distance>("max_view_distance"),
    field<&Server::max_viewed_loaded_chunks>("max_viewed_loaded_chunks"),
    field<&Server::max_viewed_ticking_chunks>("max_viewed_ticking_chunks"),
    field<&Server::max_viewed_loaded_chunks_per_level>("max_viewed_loaded_chunks_per_level"),
    field<&Server::max_viewed_ticking_chunks_per_level>("max_viewed_ticking_chunks_per_level"),
    field<&Server::admin_feedback_to_ops>("admin_feedback_to_ops"),
    field<&Server::accept_older_clients>("accept_older_clients"),
};
// The string is message text and nothing looks the record up by it. With server = 5 in the file,
// this is the name given as what was expected.
constexpr RecordLayout<Server> server_layout{"struct Server", server_fields};
// A new server key needs a member, an entry in Server::FIELDS and a row above, at the same
// position in both lists. Forgetting one of the two lists, or placing the key differently in them,
// stops the build here.
static_assert(same_keys(server_fields, Server::FIELDS));

constexpr std::array world_fields{
    field<&World::name>("name"),
    // Kept as text whichever way it was written, so it is written back as a string.
    field_with<&World::seed, &read_seed>("seed"),
    field<&World::game_mode>("game_mode"),
    field<&World::difficulty>("difficulty"),
    field<&World::hardcore>("hardcore"),
};
constexpr RecordLayout<World> world_layout{"struct World", world_fields};
static_assert(same_keys(world_fields, World::FIELDS));

// The keys of this record are named again in TEMPLATE_FILL, which copies them into the template by
// section and key. Renaming one here needs the same change there, and no static_assert ties the
// two lists together.
constexpr std::array engine_fields{
    field<&Engine::path>("path"),
    field<&Engine::resources>("resources"),
    field<&Engine::restart_on_crash>("restart_on_crash"),
    field<&Engine::low_memory>("low_memory"),
    field<&Engine::parallel_tick>("parallel_tick"),
};
constexpr RecordLayout<Engine> engine_layout{"struct Engine", engine_fields};
static_assert(same_keys(engine_fields, Engine::FIELDS));

constexpr std::array backups_fields{
    field<&Backups::every>("every"),
    field<&Backups::keep>("keep"),
};
constexpr RecordLayout<Backups> backups_layout{"struct Backups", backups_fields};
static_assert(same_keys(backups_fields, Backups::FIELDS));

// A key has to be unique within its own record only: this "keep" counts releases, the one in
// Backups counts backups, and the section they sit in keeps them apart.
constexpr std::array updates_fields{field<&Updates::keep>("keep")};
constexpr RecordLayout<Updates> updates_layout{"struct Updates", updates_fields};
static_assert(same_keys(updates_fields, Updates::FIELDS));

constexpr std::array panel_fields{
    field<&Panel::bind>("bind"),
    field<&Panel::allow_public>("allow_public"),
};
constexpr RecordLayout<Panel> panel_layout{"struct Panel", panel_fields};
static_assert(same_keys(panel_fields, Panel::FIELDS));

// The token is an ordinary row, so a table written from the settings carries it in plain text.
// Treat such a table, and text made from it, as holding a secret.
constexpr std::array api_fields{
    field<&Api::bind>("bind"),
    field<&Api::token>("token"),
    field<&Api::allow_public>("allow_public"),
};
constexpr RecordLayout<Api> api_layout{"struct Api", api_fields};
static_assert(same_keys(api_fields, Api::FIELDS));

constexpr std::array transfer_fields{
    field<&Transfer::enabled>("enabled"),
    field<&Transfer::expect_seconds>("expect_seconds"),
    field<&Transfer::max_expect_seconds>("max_expect_seconds"),
    field<&Transfer::max_expected>("max_expected"),
    field<&Transfer::max_freeze_seconds>("max_freeze_seconds"),
    field<&Transfer::max_hold_seconds>("max_hold_seconds"),
    field<&Transfer::stop_wait_seconds>("stop_wait_seconds"),
};
constexpr RecordLayout<Transfer> transfer_layout{"struct Transfer", transfer_fields};
static_assert(same_keys(transfer_fields, Transfer::FIELDS));

// The template shows these keys in another order (webhook, events, enabled). That is harmless for
// a table, where keys are found by name, but an array's elements follow the order here.
constexpr std::array discord_fields{
    field<&Discord::enabled>("enabled"),
    field<&Discord::webhook>("webhook"),
    field<&Discord::events>("events"),
};
constexpr RecordLayout<Discord> discord_layout{"struct Discord", discord_fields};
static_assert(same_keys(discord_fields, Discord::FIELDS));

// The four anticheat checks share their first six keys.
#define VELMORA_CHECK_FIELDS(Type)                                                              \
    field<&Type::enabled>("enabled"), field<&Type::setback>("setback"),                         \
        field<&Type::alert>("alert"), field<&Type::kick>("kick"), field<&Type::decay>("decay"), \
        field<&Type::ban_after>("ban_after")

// The macro puts enabled to ban_after at indexes 0 to 5, so tolerance_ms is 6 and max_lag_ms is 7.
// TimerConfig::FIELDS must therefore begin with the same six keys. Reordering the macro moves the
// elements of all four checks at once.
constexpr std::array timer_fields{
    VELMORA_CHECK_FIELDS(TimerConfig),
    field<&TimerConfig::tolerance_ms>("tolerance_ms"),
    field<&TimerConfig::max_lag_ms>("max_lag_ms"),
};
constexpr RecordLayout<TimerConfig> timer_layout{"struct TimerConfig", timer_fields};
static_assert(same_keys(timer_fields, TimerConfig::FIELDS));

constexpr std::array ground_fields{VELMORA_CHECK_FIELDS(GroundConfig)};
constexpr RecordLayout<GroundConfig> ground_layout{"struct GroundConfig", ground_fields};
static_assert(same_keys(ground_fields, GroundConfig::FIELDS));

constexpr std::array prediction_fields{
    VELMORA_CHECK_FIELDS(PredictionConfig),
    field<&PredictionConfig::tolerance>("tolerance"),
};
constexpr RecordLayout<PredictionConfig> prediction_layout{"struct PredictionConfig",
                                                           prediction_fields};
static_assert(same_keys(prediction_fields, PredictionConfig::FIELDS));

// This is the [anticheat.combat] check, hence the longer name: combat_fields further down belongs
// to the separate top-level [combat] section.
constexpr std::array combat_check_fields{VELMORA_CHECK_FIELDS(CombatConfig)};
constexpr RecordLayout<CombatConfig> combat_check_layout{"struct CombatConfig",
                                                         combat_check_fields};
static_assert(same_keys(combat_check_fields, CombatConfig::FIELDS));

#undef VELMORA_CHECK_FIELDS

// The checks use nested, not optional_nested, so once [anticheat] is written at all, its four
// checks go with it, even those still at their defaults. Their layouts are template arguments here
// and so have to be declared above.
constexpr std::array anticheat_fields{
    field<&AnticheatConfig::enabled>("enabled"),
    field<&AnticheatConfig::alerts>("alerts"),
    field<&AnticheatConfig::alert_level>("alert_level"),
    field<&AnticheatConfig::log>("log"),
    field<&AnticheatConfig::strikes>("strikes"),
    nested<&AnticheatConfig::timer, timer_layout>("timer"),
    nested<&AnticheatConfig::ground, ground_layout>("ground"),
    nested<&AnticheatConfig::prediction, prediction_layout>("prediction"),
    nested<&AnticheatConfig::combat, combat_check_layout>("combat"),
};
// The name is not the C++ type's. The chat filter and the whole settings also say "struct Config",
// so that text alone does not tell which section a message is about.
constexpr RecordLayout<AnticheatConfig> anticheat_layout{"struct Config", anticheat_fields};
static_assert(same_keys(anticheat_fields, AnticheatConfig::FIELDS));

constexpr std::array chat_filter_fields{
    field<&ChatFilterConfig::enabled>("enabled"),
    field<&ChatFilterConfig::mute_after>("mute_after"),
    field<&ChatFilterConfig::tempban_after>("tempban_after"),
    field<&ChatFilterConfig::window_minutes>("window_minutes"),
    field<&ChatFilterConfig::mute_minutes>("mute_minutes"),
    field<&ChatFilterConfig::tempban_hours>("tempban_hours"),
    field<&ChatFilterConfig::words_file>("words_file"),
    field<&ChatFilterConfig::log>("log"),
};
constexpr RecordLayout<ChatFilterConfig> chat_filter_layout{"struct Config", chat_filter_fields};
static_assert(same_keys(chat_filter_fields, ChatFilterConfig::FIELDS));

constexpr std::array missing_mods_fields{field<&MissingMods::allow>("allow")};
constexpr RecordLayout<MissingMods> missing_mods_layout{"struct MissingMods", missing_mods_fields};
static_assert(same_keys(missing_mods_fields, MissingMods::FIELDS));

// The words accepted for mode come from PRUNE_MODE_NAMES, so a new mode gets its name in that
// table and this row stays as it is.
constexpr std::array prune_chunks_fields{
    enum_field<&PruneChunksConfig::mode, PRUNE_MODE_NAMES>("mode"),
    field<&PruneChunksConfig::min_inhabited_ticks>("min_inhabited_ticks"),
    field<&PruneChunksConfig::spawn_radius>("spawn_radius"),
    field<&PruneChunksConfig::ring>("ring"),
    field<&PruneChunksConfig::keep_files>("keep_files"),
};
// This "struct Settings" is the [prune_chunks] record, not the outer Settings type, whose layout
// is named "struct Config".
constexpr RecordLayout<PruneChunksConfig> prune_chunks_layout{"struct Settings",
                                                              prune_chunks_fields};
static_assert(same_keys(prune_chunks_fields, PruneChunksConfig::FIELDS));

constexpr std::array combat_fields{field<&Combat::legacy>("legacy")};
constexpr RecordLayout<Combat> combat_layout{"struct Combat", combat_fields};
static_assert(same_keys(combat_fields, Combat::FIELDS));

constexpr std::array biome_regions_fields{
    enum_field<&BiomeRegions::missing, MISSING_REGIONS_NAMES>("missing"),
    field<&BiomeRegions::adopt_installed>("adopt_installed"),
};
constexpr RecordLayout<BiomeRegions> biome_regions_layout{"struct BiomeRegions",
                                                          biome_regions_fields};
static_assert(same_keys(biome_regions_fields, BiomeRegions::FIELDS));

// The template's commented example mentions three of these seven keys. The four dab keys are read
// and written all the same.
constexpr std::array entities_fields{
    field<&Entities::villager_lobotomize>("villager_lobotomize"),
    field<&Entities::villager_lobotomize_check_interval>("villager_lobotomize_check_interval"),
    field<&Entities::dab>("dab"),
    field<&Entities::dab_start_distance>("dab_start_distance"),
    field<&Entities::dab_max_tick_freq>("dab_max_tick_freq"),
    field<&Entities::dab_activation_dist_mod>("dab_activation_dist_mod"),
    field<&Entities::max_collisions>("max_collisions"),
};
constexpr RecordLayout<Entities> entities_layout{"struct Entities", entities_fields};
static_assert(same_keys(entities_fields, Entities::FIELDS));

// The copy-back from server.properties takes the game to be behind the proxy when enabled is true
// and game_port is not 0. With game_port = 0 it copies the address, port and account mode like
// other keys.
constexpr std::array proxy_fields{
    field<&Proxy::enabled>("enabled"),
    field<&Proxy::game_port>("game_port"),
    field<&Proxy::hold_seconds>("hold_seconds"),
};
constexpr RecordLayout<Proxy> proxy_layout{"struct Proxy", proxy_fields};
static_assert(same_keys(proxy_fields, Proxy::FIELDS));

// [properties] has no fixed key list, so no RecordLayout can describe it and its row names these
// two functions instead. The reader is handed the whole Settings, not one section, and an error
// from read_properties is passed on unchanged.
Read<void> read_properties_field(const Node& node, Form form, Settings& settings) {
    return read_properties(node, form, settings);
}

// The map is written even when it is empty, as [properties] is not one of the optional sections.
// The settings are const, so the table gets its own copy, which replaces a value already under the
// key.
void write_properties_field(const Settings& settings, std::string_view key, toml::Table& table) {
    table.insert_or_assign(std::string(key), toml::Value(settings.properties));
}

// nested sections are written every time, optional_nested ones only when they differ from their
// defaults. A new optional section also has to go into optional_sections in write_settings_in_full
// and into OPTIONAL_SECTIONS of the template filler. No check here covers those lists: missed in
// the first, the section vanishes from the full table while at its defaults; missed in the second,
// it never reaches the generated file.
constexpr std::array settings_fields{
    nested<&Settings::server, server_layout>("server"),
    nested<&Settings::world, world_layout>("world"),
    FieldSpec<Settings>{"properties", &read_properties_field, &write_properties_field},
    nested<&Settings::engine, engine_layout>("engine"),
    nested<&Settings::backups, backups_layout>("backups"),
    nested<&Settings::updates, updates_layout>("updates"),
    nested<&Settings::panel, panel_layout>("panel"),
    nested<&Settings::api, api_layout>("api"),
    nested<&Settings::transfer, transfer_layout>("transfer"),
    nested<&Settings::discord, discord_layout>("discord"),
    optional_nested<&Settings::anticheat, anticheat_layout>("anticheat"),
    optional_nested<&Settings::chat_filter, chat_filter_layout>("chat_filter"),
    optional_nested<&Settings::missing_mods, missing_mods_layout>("missing_mods"),
    optional_nested<&Settings::prune_chunks, prune_chunks_layout>("prune_chunks"),
    optional_nested<&Settings::combat, combat_layout>("combat"),
    optional_nested<&Settings::biome_regions, biome_regions_layout>("biome_regions"),
    optional_nested<&Settings::entities, entities_layout>("entities"),
    optional_nested<&Settings::proxy, proxy_layout>("proxy"),
};
// The whole record's own name; a TOML root is always a table, so it never shows.
constexpr RecordLayout<Settings> settings_layout{"struct Config", settings_fields};
// This compares the section names alone. The keys inside each section are covered by the assert
// next to that section's own list.
static_assert(same_keys(settings_fields, Settings::FIELDS));

}  // namespace

Read<Settings> read_settings(const Node& root, Form form) {
    Settings settings;
    // The record is filled in place over default-constructed settings, so a member the reader
    // leaves alone keeps its default. On an error this returns at once, and the partly filled
    // object is dropped.
    VELMORA_TRY(read_record(settings_layout, root, form, settings));
    return settings;
}

toml::Table write_settings(const Settings& settings) {
    // An optional section missing from the result means it is at its defaults, not that something
    // failed. A caller looking one up must expect to find nothing, as write_server_toml does when
    // it skips it.
    return write_record(settings_layout, settings);
}

// These rows use nested where settings_fields uses optional_nested, and that is the whole
// difference: nested does not compare a section with its defaults before writing it.
toml::Table write_settings_in_full(const Settings& settings) {
    // The optional sections once more, written whatever they hold.
    static constexpr std::array optional_sections{
        nested<&Settings::anticheat, anticheat_layout>("anticheat"),
        nested<&Settings::chat_filter, chat_filter_layout>("chat_filter"),
        nested<&Settings::missing_mods, missing_mods_layout>("missing_mods"),
        nested<&Settings::prune_chunks, prune_chunks_layout>("prune_chunks"),
        nested<&Settings::combat, combat_layout>("combat"),
        nested<&Settings::biome_regions, biome_regions_layout>("biome_regions"),
        nested<&Settings::entities, entities_layout>("entities"),
        nested<&Settings::proxy, proxy_layout>("proxy"),
    };
    toml::Table table = write_settings(settings);
    // With [proxy] at its defaults and [combat] changed, the first step leaves proxy out and this
    // loop adds it, while combat is simply written again from the same settings. The key is passed
    // along because a row's writer takes the name to write under as an argument.
    for (const auto& section : optional_sections) section.write(settings, section.key, table);
    return table;
}

}  // namespace velmora::server_launch::reading
