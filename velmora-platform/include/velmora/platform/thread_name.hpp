// Naming the calling thread, so threads show up by purpose in debuggers and process lists.
#pragma once

#include <string_view>

namespace velmora::platform {

// Names the calling thread; names longer than the platform allows (15 bytes on Linux) are
// cut. Failure is of no use to the caller and is ignored.
void set_current_thread_name(std::string_view name);

}  // namespace velmora::platform
