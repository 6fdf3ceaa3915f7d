// Writing server.properties from server.toml before every start.
#include "velmora/server_launch/settings_properties.hpp"

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/unreachable.hpp"
#include "velmora/java_properties/java_date.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server_files/random_source.hpp"
#include "velmora/server_files/server_properties.hpp"
#include "velmora/server_launch/toml/writer.hpp"

namespace velmora::server_launch {

namespace fs = std::filesystem;
using java_properties::Properties;

namespace {

// A string gives its text as it is (escaping is the store's job); anything else the text
// the TOML writer gives it as a lone value.
std::string value_text(const toml::Value& value) {
    if (value.is(toml::Kind::string)) return value.as_string();
    return toml::write_value(value);
}

const toml::Value& section_value(const toml::Table& table, std::string_view section,
                                 std::string_view key) {
    const toml::Value* found = table.find(section);
    // The TOML form always writes [server] and [world] with every owned key.
    const toml::Value* value = found ? found->as_table().find(key) : nullptr;
    if (!value) VELMORA_UNREACHABLE("a configuration holds every owned key");
    return *value;
}

void set_pair(PropertyPairs& pairs, std::string_view key, std::string value) {
    for (auto& pair : pairs)
        if (pair.first == key) {
            pair.second = std::move(value);
            return;
        }
}

std::string parse_error_text(const fs::path& path, const java_properties::PropertiesError& error) {
    return fmt::format("{}, line {}: {}", path.string(), error.line,
                       java_properties::PropertiesError::message());
}

// The existing file with the settings' pairs laid over it; a missing or broken file counts
// as empty here, since nothing is written.
Properties effective_document(const Settings& settings, const fs::path& dir) {
    auto document = read_properties_file(dir / "server.properties").value_or(Properties{});
    for (auto& [key, value] : settings.to_property_pairs()) document.set(key, std::move(value));
    return document;
}

}  // namespace

PropertyPairs Settings::to_property_pairs() const {
    const toml::Table table = to_toml_table();
    PropertyPairs pairs;
    pairs.reserve(OWNED_PROPERTY_KEYS.size() + properties.size());
    for (const auto& row : OWNED_PROPERTY_KEYS)
        pairs.emplace_back(std::string(row.property),
                           value_text(section_value(table, row.section, row.key)));
    for (const auto& entry : properties) pairs.emplace_back(entry.key, value_text(entry.value));
    if (proxy.enabled && proxy.game_port != 0) {
        // The game listens only on loopback behind the proxy, which checks accounts itself.
        set_pair(pairs, "server-ip", "127.0.0.1");
        set_pair(pairs, "server-port", std::to_string(proxy.game_port));
        set_pair(pairs, "online-mode", "false");
    }
    return pairs;
}

std::expected<Properties, core::Error> read_properties_file(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(core::file_error(path, bytes.error()));
    auto document = Properties::parse(*bytes);
    if (!document) return std::unexpected(core::Error(parse_error_text(path, document.error())));
    return std::move(*document);
}

std::expected<PropertyPairs, core::Error> write_server_properties(const Settings& settings,
                                                                  const fs::path& dir,
                                                                  platform::Clock& clock) {
    const fs::path path = dir / "server.properties";
    Properties document;
    if (auto bytes = platform::read_whole_file(path)) {
        auto parsed = Properties::parse(*bytes);
        if (!parsed)
            return std::unexpected(
                core::Error(parse_error_text(path, parsed.error()) + " (left as it is)",
                            std::make_error_code(std::errc::invalid_argument)));
        document = std::move(*parsed);
    } else {
        const bool not_found = bytes.error() == std::errc::no_such_file_or_directory;
        std::error_code link_error;
        const auto link_status = fs::symlink_status(path, link_error);
        const bool path_missing = link_status.type() == fs::file_type::not_found;
        if (!(not_found && path_missing)) {
            const std::string reason = not_found
                                           ? std::string("it links to a file that isn't there")
                                           : bytes.error().message();
            return std::unexpected(core::Error(
                fmt::format("{}: {} (left as it is)", path.string(), reason), bytes.error()));
        }
    }

    PropertyPairs pairs = settings.to_property_pairs();
    for (const auto& [key, value] : pairs) document.set(key, value);
    const std::string text =
        document.store("Minecraft server properties",
                       java_properties::java_date_string(platform::wall_millis(clock)), false);
    // The game keeps its management secret and RCON password here: a new file is the owner's.
    if (auto written =
            platform::write_file_atomically(path, text, platform::owner_only_permissions);
        !written)
        return std::unexpected(core::file_error(path, written.error()));
    return pairs;
}

std::optional<std::string> effective_property(const Settings& settings, const fs::path& dir,
                                              std::string_view key) {
    auto document = effective_document(settings, dir);
    auto value = document.get(key);
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::int32_t effective_op_permission_level(const Settings& settings, const fs::path& dir) {
    auto document = effective_document(settings, dir);
    auto rng = server_files::SplitMix64::from_os();
    auto model = server_files::ServerProperties::from_properties(document, rng);
    if (model) return model->op_permission_level;
    // A fault in an unrelated key (the build refuses only two keys) must not hand new
    // operators a different level: read the level the way the model reads it.
    return server_files::property_permission_level(document, "op-permission-level", 4);
}

}  // namespace velmora::server_launch
