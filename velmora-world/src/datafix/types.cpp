// The per-thread marking flag.
#include "velmora/world/datafix/types.hpp"

namespace velmora::datafix {
namespace {
thread_local bool marking = false;
}

bool mark_untyped() noexcept {
    return marking;
}

UntypedMarking::UntypedMarking() noexcept {
    marking = true;
}

// Clears the flag instead of restoring an earlier value, so an inner scope would end the outer
// one's marking.
UntypedMarking::~UntypedMarking() {
    marking = false;
}

}  // namespace velmora::datafix
