// edit_server_toml proper: the check is the settings reading and validation. Kept apart so
// that a program that only uses the checked form does not need the settings readers.
#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_edit.hpp"

namespace velmora::server_launch {

std::expected<void, core::Error> edit_server_toml(const std::filesystem::path& folder,
                                                  std::span<const SettingsChange> changes) {
    return edit_server_toml_checked(folder, changes,
                                    [](std::string_view text) -> std::expected<void, core::Error> {
                                        VELMORA_TRY_ASSIGN(auto settings, Settings::parse(text));
                                        return {};
                                    });
}

std::expected<void, core::Error> edit_server_toml_key(const std::filesystem::path& folder,
                                                      std::string_view section,
                                                      std::string_view key,
                                                      const toml::Value& value) {
    const SettingsChange change{std::string(section), std::string(key), value};
    return edit_server_toml(folder, std::span(&change, 1));
}

}  // namespace velmora::server_launch
