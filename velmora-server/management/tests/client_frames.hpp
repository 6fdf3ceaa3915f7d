// Client frames as a WebSocket client writes them (masked), for tests that speak raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::server::management::test {

using Bytes = std::vector<std::uint8_t>;

// Builds the raw bytes of one WebSocket client frame from a description whose defaults give a
// final, masked frame with the shortest length, and whose other settings let a test break those
// rules.
inline Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct FrameSpec {
    std::uint8_t opcode;
    Bytes payload;
    bool fin = true;
    bool mask = true;
    int length_form = 0;  // 0 shortest, 2 the 16-bit form, 8 the 64-bit form
    // Merged into the first byte as it stands, so the bits must already be in place, such as 0x40.
    std::uint8_t rsv = 0;
};

inline Bytes client_frame(const FrameSpec& f) {
    Bytes out{static_cast<std::uint8_t>((f.fin ? 0x80 : 0) | f.rsv | f.opcode)};
    const std::uint64_t n = f.payload.size();
    const std::uint8_t mask_bit = f.mask ? 0x80 : 0;
    // A forced form may be longer than needed: 5 bytes in form 2 are announced as 126, 0, 5.
    const int form = f.length_form != 0 ? f.length_form : n < 126 ? 0 : n < 65536 ? 2 : 8;
    if (form == 0) {
        out.push_back(static_cast<std::uint8_t>(mask_bit | n));
    } else {
        out.push_back(static_cast<std::uint8_t>(mask_bit | (form == 2 ? 126 : 127)));
        for (int shift = (form == 2 ? 8 : 56); shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    // A fixed key gives the same bytes on each run. An unmasked frame leaves out both the key and
    // the XOR below.
    const std::array<std::uint8_t, 4> key{0x37, 0xfa, 0x21, 0x3d};
    if (f.mask) out.insert(out.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(f.payload[i] ^ (f.mask ? key[i % 4] : 0)));
    return out;
}

}  // namespace velmora::server::management::test
