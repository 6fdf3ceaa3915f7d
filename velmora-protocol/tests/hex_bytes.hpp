// Hex helpers shared by the protocol tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::protocol::test {

using Bytes = std::vector<std::uint8_t>;

// Turns spaced hex text into bytes and bytes into unspaced lower-case hex. Spaces and newlines go
// first, so digits pair up across them.
inline Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (const char c : text)
        if (c != ' ' && c != '\n') digits.push_back(c);
    // Stops before an unpaired last digit: "0a b" yields just 0a.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        // High four bits first: 0x1f becomes "1", then "f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace velmora::protocol::test
