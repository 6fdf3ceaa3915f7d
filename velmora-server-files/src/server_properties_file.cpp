// Reading and storing server.properties. The game reads the file while the server may be
// rewriting it, so a save goes through a temporary sibling and a rename. Saves of one path
// from this process are serialised, since they share the temporary name.
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/java_properties/java_date.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server_files/server_properties.hpp"

namespace velmora::server_files {

namespace fs = std::filesystem;

namespace {

// One lock per file saved. `guard` is held only to find the file's lock, never while taking
// it, so the two never nest.
std::mutex& save_lock_for(const fs::path& path) {
    static std::mutex guard;
    static std::map<fs::path, std::unique_ptr<std::mutex>> locks;  // guarded by guard
    std::lock_guard lock(guard);
    auto& slot = locks[fs::absolute(path).lexically_normal()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace

fs::path properties_temporary_path(const fs::path& target) {
    fs::path temporary = target;
    temporary.replace_extension(fmt::format("properties.{}.tmp", platform::process_id()));
    return temporary;
}

std::expected<ServerProperties, core::Error> ServerProperties::load(const fs::path& path,
                                                                    RandomSource& rng) {
    Properties document;
    auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        // Only a missing file is an empty one: treating an unreadable file so would let the
        // next save replace the operator's settings with defaults.
        if (!platform::is_missing_file_error(bytes.error()))
            return std::unexpected(core::file_error(path, bytes.error()));
    } else {
        auto parsed = Properties::parse(*bytes);
        if (!parsed)
            return std::unexpected(
                core::Error(std::string(java_properties::PropertiesError::message())));
        document = std::move(*parsed);
    }
    return from_properties(std::move(document), rng);
}

std::expected<void, core::Error> ServerProperties::save(const fs::path& path,
                                                        platform::Clock& clock) const {
    const std::int64_t now = platform::wall_millis(clock);
    const std::string text = properties.store(
        "Minecraft server properties", java_properties::java_date_string(now < 0 ? 0 : now), false);
    std::lock_guard lock(save_lock_for(path));
    // The file holds the management secret and the RCON password: a new one is for its owner
    // only. An existing file keeps the permissions its owner gave it.
    auto written = platform::replace_file_through(
        properties_temporary_path(path), path, std::as_bytes(std::span(text.data(), text.size())),
        platform::owner_only_permissions);
    if (!written) return std::unexpected(core::file_error(path, written.error()));
    return {};
}

}  // namespace velmora::server_files
