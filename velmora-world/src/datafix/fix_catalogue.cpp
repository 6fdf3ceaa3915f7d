// The fix catalogue's registry. The catalogue's fixes are registered here, in the order of
// their version keys; until they land the registry is empty and an upgrade only prepares
// and normalises the value.
#include "velmora/world/datafix/upgrade.hpp"

namespace velmora::datafix {

const FixRegistry& fix_registry() {
    static const FixRegistry registry(std::vector<FixEntry>{});
    return registry;
}

}  // namespace velmora::datafix
