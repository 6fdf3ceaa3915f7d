// The shared error wordings.
#include "velmora/server/error_text.hpp"

#include <fmt/format.h>

#include "velmora/core/error.hpp"

namespace velmora::server {

// Every wording in these functions ends with the text core::system_error_text gives for the code,
// after a colon; no code is tested for success first.
std::string error_with_path(const std::filesystem::path& path, std::error_code error) {
    return fmt::format("{}: {}", path.string(), core::system_error_text(error));
}

std::string error_with_context(std::string_view context, std::error_code error) {
    return fmt::format("{}: {}", context, core::system_error_text(error));
}

std::string restore_error_moving_aside(std::string_view what, std::error_code error) {
    return fmt::format("moving the current {} aside: {}", what, core::system_error_text(error));
}

// Gives the same text as restore_error_moving_aside with "world", so a change of wording belongs
// in both.
std::string restore_error_moving_world_aside(std::error_code error) {
    return fmt::format("moving the current world aside: {}", core::system_error_text(error));
}

}  // namespace velmora::server
