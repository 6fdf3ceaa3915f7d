// What the status report shows of a release-managed install: the release `current` points
// to and the one to go back to.
#pragma once

#include <optional>
#include <string>

#include "velmora/server/update/release_layout.hpp"

namespace velmora::server::api {

// The final name of the folder the `current` link points to; none when it can't be read.
[[nodiscard]] std::optional<std::string> installed_release(const update::ReleaseLayout& layout);
// The trimmed text of `previous` when it names a folder of `releases/`.
[[nodiscard]] std::optional<std::string> previous_release(const update::ReleaseLayout& layout);

}  // namespace velmora::server::api
