// From a vanilla server.properties to server.toml: the reverse of the mapping the settings
// write before every start.
#include "velmora/server_launch/settings_import.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/new_file.hpp"
#include "velmora/server_files/random_source.hpp"
#include "velmora/server_files/server_properties.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_edit.hpp"
#include "velmora/server_launch/settings_properties.hpp"
#include "velmora/server_launch/settings_reader.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/settings_validation.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace velmora::server_launch {

namespace fs = std::filesystem;
using java_properties::Properties;

namespace {

// The model drops these old keys from its document, but the game still reads them (the
// pack's hash when no resource-pack-sha1 is given; the announcement setting), so their
// text is taken from the file itself.
constexpr std::string_view LEGACY_KEYS[] = {"announce-player-achievements", "resource-pack-hash"};

bool is_owned_property(std::string_view key) {
    return std::ranges::any_of(OWNED_PROPERTY_KEYS,
                               [&](const OwnedPropertyKey& row) { return row.property == key; });
}

bool is_legacy_key(std::string_view key) {
    return std::ranges::find(LEGACY_KEYS, key) != std::end(LEGACY_KEYS);
}

std::expected<Properties, core::Error> effective_document(const Properties& document) {
    auto rng = server_files::SplitMix64::from_os();
    auto model = server_files::ServerProperties::from_properties(document, rng);
    if (!model) return std::unexpected(core::Error(std::move(model).error().message));
    return std::move(model->properties);
}

// The reader's text ends every line with a line break; the caller prints its own.
std::string without_final_line_break(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string already_exists(const fs::path& target) {
    return fmt::format("{} already exists; move it away first", target.string());
}

}  // namespace

std::expected<void, std::error_code> write_new_server_toml(const fs::path& target,
                                                           std::string_view text) {
    return platform::write_new_file(target, std::as_bytes(std::span(text.data(), text.size())),
                                    platform::owner_only_permissions);
}

std::expected<Settings, core::Error> Settings::from_server_properties(const Properties& document) {
    auto effective = effective_document(document);
    if (!effective) return std::unexpected(std::move(effective).error());
    auto defaults = effective_document(Properties{});
    if (!defaults) return std::unexpected(std::move(defaults).error());

    toml::Table table = Settings{}.to_toml_table();
    for (const auto& row : OWNED_PROPERTY_KEYS) {
        auto text = effective->get(row.property);
        if (!text) continue;
        // [server] and [world] are always in the TOML form, with every key.
        toml::Table& section = table.find(row.section)->as_table();
        const toml::Kind kind = section.find(row.key)->kind();
        if (auto value = property_to_toml_value_as(*text, kind))
            section.insert_or_assign(std::string(row.key), std::move(*value));
    }

    // The file's own keys only: what the model merely filled in is the game's default anyway.
    std::vector<std::string_view> keys;
    for (const auto& [key, value] : document.sorted_entries()) keys.push_back(key);
    std::ranges::sort(keys);  // byte order, the order the settings keep [properties] in
    toml::Table properties;
    for (std::string_view key : keys) {
        if (is_owned_property(key)) continue;
        const auto text = is_legacy_key(key) ? document.get(key) : effective->get(key);
        const std::string_view value = text.value_or("");
        if (defaults->get(key) == value) continue;
        properties.insert_or_assign(std::string(key), property_to_toml_value(value));
    }
    table.insert_or_assign("properties", toml::Value(std::move(properties)));

    auto settings = deserialize_settings(table);
    if (!settings)
        return std::unexpected(core::Error(without_final_line_break(settings.error().to_text())));
    VELMORA_TRY(validate_settings(*settings));
    return std::move(*settings);
}

std::expected<void, core::Error> import_server_properties(const fs::path& dir,
                                                          std::span<const std::string> args,
                                                          std::ostream& out) {
    if (args.size() != 1)
        return std::unexpected(core::Error("import needs the server.properties to read"));
    const fs::path target = dir / "server.toml";
    std::error_code unknown;
    if (fs::exists(fs::status(target, unknown)))
        return std::unexpected(core::Error(already_exists(target)));

    auto document = read_properties_file(fs::path(args[0]));
    if (!document) return std::unexpected(std::move(document).error());
    auto settings = Settings::from_server_properties(*document);
    if (!settings) return std::unexpected(std::move(settings).error());
    const std::string text = write_server_toml(*settings);
    // A file the settings reader refuses would leave the folder with a server.toml that
    // nothing starts from (a value of tens of megabytes, hundreds of thousands of keys).
    if (auto readable = toml::Document::parse(text); !readable)
        return std::unexpected(core::Error(
            fmt::format("{}: the server.toml made from it would be refused when read ({})", args[0],
                        readable.error().message)));

    if (auto written = write_new_server_toml(target, text); !written) {
        // Made by someone else since the check above (or a link to nowhere): still theirs.
        if (written.error() == std::errc::file_exists)
            return std::unexpected(core::Error(already_exists(target)));
        return std::unexpected(core::file_error(target, written.error()));
    }
    out << "Wrote " << target.string() << '\n';
    return {};
}

}  // namespace velmora::server_launch
