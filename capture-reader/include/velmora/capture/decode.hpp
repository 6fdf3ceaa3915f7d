// Decoding the decompressed bytes of a capture file into a `Capture`, and its text form.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "velmora/capture/capture.hpp"

namespace velmora::capture {

// How much memory the decoded records may take. A record costs far more as a value than on
// the wire (an empty record is two bytes there), so the decompressed size alone does not
// bound it.
inline constexpr std::size_t default_max_decoded_bytes = std::size_t{1} << 30;

// One `Capture` from its wire bytes, or the decode error's text ("failed to decode Protobuf
// message: Record.field: …: description"). Nothing partial is returned.
[[nodiscard]] std::expected<Capture, std::string> decode_capture(
    std::string_view bytes, std::size_t max_decoded_bytes = default_max_decoded_bytes);

// The capture in Protocol Buffers text format, as `protoc --decode` prints it: fields in
// number order, plain fields only when not at their default, optional ones when present.
[[nodiscard]] std::string capture_text(const Capture& capture);

}  // namespace velmora::capture
