// The one renumbering the common field codecs need from the version translators: a sound
// event registry id in the other numbering for the thread's remap direction, or -1 when it
// has no counterpart. Until the translators provide it, an identity stands in.
#pragma once

#include <cstdint>

namespace velmora::protocol::remap {

[[nodiscard]] std::int32_t sound_event(std::int32_t id);

}  // namespace velmora::protocol::remap
