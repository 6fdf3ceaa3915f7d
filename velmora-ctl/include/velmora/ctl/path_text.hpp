// A path as UTF-8 text for replies and messages. JSON output replaces bytes that are not
// UTF-8, so a path the system allows but Unicode does not still prints.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::ctl {

[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace velmora::ctl
