// Filling the template with a record's values, and setting one key of a parsed server.toml.
#include "velmora/server_launch/settings_template.hpp"

#include "velmora/core/unreachable.hpp"
#include "velmora/server_launch/toml/writer.hpp"

namespace velmora::server_launch {

namespace {

// The sections of the template's other live keys, filled after the owned keys.
constexpr std::pair<std::string_view, std::string_view> TEMPLATE_FILL[] = {
    {"engine", "path"},
    {"engine", "resources"},
    {"engine", "restart_on_crash"},
    {"engine", "low_memory"},
    {"engine", "parallel_tick"},
    {"backups", "every"},
    {"backups", "keep"},
    {"updates", "keep"},
    {"panel", "bind"},
    {"panel", "allow_public"},
    {"api", "bind"},
    {"api", "token"},
    {"api", "allow_public"},
    {"transfer", "enabled"},
    {"transfer", "expect_seconds"},
    {"transfer", "max_expect_seconds"},
    {"transfer", "max_expected"},
    {"transfer", "max_freeze_seconds"},
    {"transfer", "max_hold_seconds"},
    {"transfer", "stop_wait_seconds"},
    // The template holds the [discord] keys too; filling them keeps a webhook or a list of
    // events that differ from the defaults. The list goes in as an array, not as text.
    {"discord", "webhook"},
    {"discord", "enabled"},
};

constexpr std::string_view OPTIONAL_SECTIONS[] = {
    "anticheat", "chat_filter",   "missing_mods", "prune_chunks",
    "combat",    "biome_regions", "entities",     "proxy",
};

const toml::Value& setting(const toml::Table& table, std::string_view section,
                           std::string_view key) {
    const toml::Value* sec = table.find(section);
    if (!sec || !sec->is(toml::Kind::table))
        VELMORA_UNREACHABLE("a section's settings are a table");
    const toml::Value* value = sec->as_table().find(key);
    if (!value) VELMORA_UNREACHABLE("a section's settings hold every key");
    return *value;
}

// A string, integer, float or boolean as itself; other kinds as a string of their TOML text.
toml::Value as_document_value(const toml::Value& value) {
    switch (value.kind()) {
        case toml::Kind::string:
        case toml::Kind::integer:
        case toml::Kind::floating:
        case toml::Kind::boolean:
            return value;
        default:
            return toml::Value(toml::write_value(value));
    }
}

}  // namespace

toml::EditOutcome set_document_value_outcome(toml::Document& document, std::string_view section,
                                             std::string_view key, const toml::Value& value) {
    return document.set_value(section, key, as_document_value(value));
}

void set_document_value(toml::Document& document, std::string_view section, std::string_view key,
                        const toml::Value& value) {
    (void)set_document_value_outcome(document, section, key, value);
}

std::string write_server_toml(const Settings& settings) {
    auto parsed = toml::Document::parse(std::string(server_toml_template()));
    if (!parsed) VELMORA_UNREACHABLE("the template parses");
    toml::Document& document = *parsed;
    const toml::Table table = settings.to_toml_table();

    for (const auto& row : OWNED_PROPERTY_KEYS)
        set_document_value(document, row.section, row.key, setting(table, row.section, row.key));
    for (const auto& [section, key] : TEMPLATE_FILL)
        set_document_value(document, section, key, setting(table, section, key));
    // The events list is an array, which set_document_value would turn into text; it is
    // written as an array only when it differs from the template's.
    if (settings.discord.events != Discord{}.events)
        (void)document.set_value("discord", "events", setting(table, "discord", "events"));
    // [properties] may hold thousands of keys (an imported server.properties): they go in
    // last and together, so filling the template stays one pass over them. Each keeps its
    // own form (an array, a table, a date), so the file reads back as the same settings.
    (void)document.set_values("properties", settings.properties);

    std::string text = document.text();
    for (std::string_view section : OPTIONAL_SECTIONS) {
        const toml::Value* value = table.find(section);
        if (!value) continue;
        if (!value->is(toml::Kind::table)) VELMORA_UNREACHABLE("a section's settings are a table");
        toml::Table only;
        only.insert_or_assign(std::string(section), *value);
        text += '\n';
        text += toml::write_document(only);
    }
    return text;
}

}  // namespace velmora::server_launch
