// The copy-back after a game run: changed server.properties values into server.toml.
//
// One value the settings refuse (a port of 70000 set by hand in server.properties) must not
// cost every other change the game made, so the changes are checked together first and,
// when that fails, the refused ones are found and left out.
#include "velmora/server_launch/settings_sync.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server_launch/settings_edit.hpp"
#include "velmora/server_launch/settings_reader.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace velmora::server_launch {

namespace fs = std::filesystem;

namespace {

// One changed entry, converted: where it goes in server.toml and as what.
struct Change {
    std::string property;  // the server.properties key
    std::string found;     // the game's text
    std::string section;
    std::string key;
    toml::Value value;
};

const OwnedPropertyKey* owned_row(std::string_view property) {
    for (const auto& row : OWNED_PROPERTY_KEYS)
        if (row.property == property) return &row;
    return nullptr;
}

// The changed entries as server.toml changes. The kinds of owned keys come from the default
// settings, never from the operator's file; an owned integer whose text is not a number is
// dropped, and the key keeps its value.
std::vector<Change> convert(const std::vector<std::pair<std::string, std::string>>& changed) {
    const toml::Table defaults = Settings{}.to_toml_table();
    std::vector<Change> changes;
    for (const auto& [property, found] : changed) {
        if (const OwnedPropertyKey* row = owned_row(property)) {
            // The TOML form always holds [server] and [world] with every owned key.
            const toml::Value& default_value =
                *defaults.find(row->section)->as_table().find(row->key);
            auto value = property_to_toml_value_as(found, default_value.kind());
            if (!value) continue;
            changes.push_back({property, found, std::string(row->section), std::string(row->key),
                               std::move(*value)});
        } else {
            changes.push_back(
                {property, found, "properties", property, property_to_toml_value(found)});
        }
    }
    return changes;
}

struct Attempt {
    std::string text;
    // The first change the editor could not make, when there was one.
    std::optional<std::size_t> not_applied;
};

// `original` with the changes picked by `use` applied in order.
template <typename Pick>
Attempt apply(const toml::Document& original, const std::vector<Change>& changes, Pick use) {
    toml::Document document = original;
    Attempt attempt;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!use(i)) continue;
        const Change& c = changes[i];
        if (set_document_value_outcome(document, c.section, c.key, c.value) !=
                toml::EditOutcome::changed &&
            !attempt.not_applied)
            attempt.not_applied = i;
    }
    attempt.text = document.text();
    return attempt;
}

// `document` with change `i` made in place.
Attempt apply_one(toml::Document& document, const std::vector<Change>& changes, std::size_t i) {
    const Change& c = changes[i];
    Attempt attempt;
    if (set_document_value_outcome(document, c.section, c.key, c.value) !=
        toml::EditOutcome::changed)
        attempt.not_applied = i;
    attempt.text = document.text();
    return attempt;
}

std::string not_a_table_text(const Change& c) {
    return fmt::format(
        "{}.{} can't be changed in server.toml: it is not written as a key of a `[{}]` table",
        c.section, c.key, c.section);
}

// Why the settings would refuse `attempt`, or none when they take it.
std::optional<std::string> refusal(const Attempt& attempt, const std::vector<Change>& changes) {
    if (auto settings = Settings::parse(attempt.text); !settings)
        return std::move(settings).error().message;
    // An edit the editor could not make (a section written as an inline table) must not
    // pass for a copied value.
    if (attempt.not_applied) return not_a_table_text(changes[*attempt.not_applied]);
    return std::nullopt;
}

// The keys the proxy override writes in place of the settings' own values while the game
// runs behind the proxy: the game's private listener, not the server's public one.
constexpr std::string_view PROXY_WRITTEN_KEYS[] = {"server-ip", "server-port", "online-mode"};

bool behind_proxy(std::string_view server_toml) {
    auto settings = read_settings_document(server_toml);
    return settings && settings->proxy.enabled && settings->proxy.game_port != 0;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::string SettingsSyncResult::refused_text() const {
    std::string text;
    for (const auto& r : refused) {
        if (!text.empty()) text += '\n';
        text += fmt::format("{}={} was not copied: {}", r.key, r.value, r.reason);
    }
    return text;
}

std::expected<SettingsSyncResult, core::Error> sync_server_toml_from_properties(
    const fs::path& dir, const PropertyPairs& written) {
    // Steps before the lock only read server.properties, which the stopped game no longer
    // writes. A file that can't be read means there is nothing to copy.
    auto properties = read_properties_file(dir / "server.properties");
    if (!properties || written.empty() || properties->empty()) return SettingsSyncResult{};
    std::vector<std::pair<std::string, std::string>> changed;
    for (const auto& [key, value] : written) {
        auto found = properties->get(key);
        if (found && *found != value) changed.emplace_back(key, std::string(*found));
    }
    if (changed.empty()) return SettingsSyncResult{};

    auto lock = lock_settings_file();
    const fs::path path = dir / "server.toml";
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(core::file_error(path, bytes.error()));
    auto document = toml::Document::parse(*bytes);
    if (!document)
        return std::unexpected(core::Error(toml::format_parse_error(*bytes, document.error())));
    // Behind the proxy the game was given its private address, port and account mode; what it
    // made of them says nothing about the public server.
    if (behind_proxy(*bytes)) {
        std::erase_if(changed, [](const auto& change) {
            return std::ranges::find(PROXY_WRITTEN_KEYS, change.first) !=
                   std::end(PROXY_WRITTEN_KEYS);
        });
        if (changed.empty()) return SettingsSyncResult{};
    }

    const std::vector<Change> changes = convert(changed);
    std::vector<bool> refused(changes.size(), false);
    std::vector<std::string> reasons(changes.size());

    Attempt attempt = apply(*document, changes, [](std::size_t) { return true; });
    if (auto whole = refusal(attempt, changes)) {
        // Not even the file without any change is valid settings: nothing is copied.
        attempt = apply(*document, changes, [](std::size_t) { return false; });
        if (refusal(attempt, changes)) return std::unexpected(core::Error(std::move(*whole)));
        // Keep each change, in order, when the settings still take it on top of the ones
        // kept so far. Each step makes one edit to the kept document, so many changes
        // stay cheap.
        toml::Document kept = *document;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            toml::Document with = kept;
            Attempt step = apply_one(with, changes, i);
            if (auto why = refusal(step, changes)) {
                refused[i] = true;
                reasons[i] = trimmed(std::move(*why));
                continue;
            }
            kept = std::move(with);
            attempt = std::move(step);
        }
    }

    if (auto replaced = platform::write_file_atomically(path, std::string_view(attempt.text));
        !replaced)
        return std::unexpected(core::file_error(path, replaced.error()));

    SettingsSyncResult result;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (refused[i])
            result.refused.push_back(
                {changes[i].property, changes[i].found, std::move(reasons[i])});
        else
            result.copied.push_back(changes[i].property);
    }
    return result;
}

}  // namespace velmora::server_launch
