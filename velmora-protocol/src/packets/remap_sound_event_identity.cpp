// Stand-in until the version translators supply the thread's remap context: no context
// means no renumbering. Remove this file when the real lookup lands.
#include "velmora/protocol/packets/remap_sound_event.hpp"

namespace velmora::protocol::remap {

std::int32_t sound_event(std::int32_t id) {
    return id;
}

}  // namespace velmora::protocol::remap
