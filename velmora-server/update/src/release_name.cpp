// The release name rule, on the archive paths' own rule for one path part.
#include "velmora/server/update/release_name.hpp"

#include <algorithm>
#include <iterator>

#include "velmora/core/path_text.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/server/backups/safe_path.hpp"

namespace velmora::server::update {

bool is_release_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || !core::is_valid_utf8(name)) return false;
    const auto chars = core::decode_utf8(name);
    if (std::ranges::any_of(chars, core::is_control_character)) return false;
    // The archive rule refuses ".." parts, ":" and reserved names; it drops "." parts and
    // splits at both separators, so one part equal to the name is a plain name.
    const auto safe = backups::safe_relative_path(name);
    return safe && std::distance(safe->begin(), safe->end()) == 1 && core::path_text(*safe) == name;
}

}  // namespace velmora::server::update
