// The panel's built-in files, compiled into the program at build time and served from memory:
// the page, its script and style sheet, and the binary assets (the icon and the fonts).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::server::panel {

struct PanelAsset {
    std::string_view path;
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

[[nodiscard]] std::string_view panel_page();
[[nodiscard]] std::string_view panel_script();
[[nodiscard]] std::string_view panel_style();
[[nodiscard]] std::span<const PanelAsset> panel_assets();

}  // namespace velmora::server::panel
