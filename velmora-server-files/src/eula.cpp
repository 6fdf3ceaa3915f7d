// Reading eula.txt, and rewriting a missing or damaged one with a refusal.
#include "velmora/server_files/eula.hpp"

#include <fmt/format.h>

#include "velmora/java_properties/java_date.hpp"
#include "velmora/java_properties/properties.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::server_files {

std::string eula_file_text(std::int64_t millis, bool accepted) {
    java_properties::Properties document;
    document.set("eula", accepted ? "true" : "false");
    const std::string comment = fmt::format(
        "By changing the setting below to TRUE you are indicating your agreement to our EULA ({}).",
        eula_address);
    return document.store(comment, java_properties::java_date_string(millis), true);
}

std::expected<bool, core::Error> read_eula(const std::filesystem::path& path,
                                           platform::Clock& clock) {
    const auto failed = core::Error(fmt::format("Failed to load {}", path.string()));
    if (auto bytes = platform::read_whole_file(path)) {
        if (auto document = java_properties::Properties::parse_latin1(*bytes)) {
            const auto value = document->get("eula");
            if (!value || value->size() != 4) return false;
            for (std::size_t i = 0; i < 4; ++i)
                if ((static_cast<unsigned char>((*value)[i]) | 0x20) !=
                    static_cast<unsigned char>("true"[i]))
                    return false;
            return true;
        }
    }
    // Missing, unreadable or malformed alike: the file becomes a refusal, so the agreement is
    // asked for again rather than assumed. A folder in its place stays, as the write fails.
    const std::int64_t now = platform::wall_millis(clock);
    (void)platform::write_file_atomically(path, eula_file_text(now < 0 ? 0 : now, false));
    return std::unexpected(failed);
}

}  // namespace velmora::server_files
