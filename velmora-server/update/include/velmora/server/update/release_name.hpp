// Whether a text may name a release folder: it becomes a folder of `releases/`, so it must be
// one plain name that every system accepts and that reaches no other folder.
#pragma once

#include <string_view>

namespace velmora::server::update {

// Not empty, well-formed UTF-8, no leading "." (the root, `releases/` itself and staging
// folders), no separator, no ":", no control character, and no name Windows reserves or
// changes (CON, NUL, COM1, ... or a trailing "." or " ").
[[nodiscard]] bool is_release_name(std::string_view name);

}  // namespace velmora::server::update
