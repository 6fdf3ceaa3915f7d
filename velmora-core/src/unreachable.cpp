// The one stop for broken invariants.
#include "velmora/core/unreachable.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::core {

void unreachable(const char* why, const char* file, int line) noexcept {
    // A bug report, not a message for the operator: stderr is all that is left to trust.
    std::fprintf(stderr, "velmora: internal error at %s:%d: %s\n", file, line, why);
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmora::core
