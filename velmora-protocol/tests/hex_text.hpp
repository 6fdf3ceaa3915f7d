// Hex text of byte strings for the protocol tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmora/testing/hex.hpp"

namespace velmora::protocol::test {

using Bytes = std::vector<std::uint8_t>;
using velmora::testing::from_hex;
using velmora::testing::lines_of;
using velmora::testing::to_hex;

// Bytes from hex text, white space ignored.
inline Bytes hex(std::string_view text) {
    return from_hex(text);
}

}  // namespace velmora::protocol::test
