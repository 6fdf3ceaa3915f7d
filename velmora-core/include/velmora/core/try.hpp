// Early return of an error from a std::expected: VELMORA_TRY and VELMORA_TRY_ASSIGN. They live
// with the platform layer, the lowest library, so its code returns errors the same way.
#pragma once

#include "velmora/platform/try.hpp"
