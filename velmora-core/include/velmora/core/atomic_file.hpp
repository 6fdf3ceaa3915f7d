// Atomic replacement now lives in the platform layer (velmora/platform/atomic_file.hpp). This
// header keeps code written against the old name compiling until it moves over; include the
// platform header in new code.
#pragma once

#include "velmora/platform/atomic_file.hpp"

namespace velmora::core {

using platform::next_temporary_sibling;
using platform::owner_only_permissions;
using platform::replace_file_through;
using platform::write_file_atomically;

}  // namespace velmora::core
