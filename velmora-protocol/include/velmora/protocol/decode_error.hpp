// The one error of every protocol read: packet fields, frames and the connection itself.
// Its display form is the message alone; a size failure also carries the numbers as a
// detail so an owner can tell "too large" apart from "malformed" without parsing text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "velmora/core/error.hpp"

namespace velmora::protocol {

enum class FrameStage : std::uint8_t {
    Encoded = 0,       // the body as sent
    Uncompressed = 1,  // the packet before compression
};

struct FrameTooLarge {
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    FrameStage stage = FrameStage::Encoded;

    friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
};

// "FrameTooLarge { stage: Encoded, size: 2097152, limit: 2097151 }"
[[nodiscard]] std::string debug_form(const FrameTooLarge& record);

struct PayloadTooLarge {
    std::string id;  // what was too large, for example a channel
    std::uint64_t size = 0;
    std::uint64_t limit = 0;

    friend bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
};

using SizeError = std::variant<FrameTooLarge, PayloadTooLarge>;

struct DecodeError {
    std::string message;
    std::optional<SizeError> detail;

    // A fixed message without detail.
    [[nodiscard]] static DecodeError from_str(std::string_view text);
    // An I/O failure: its display text, no detail.
    [[nodiscard]] static DecodeError from_io(std::error_code code);
    // "PayloadTooLarge { id: {}, size: {}, limit: {} }" with the record as detail.
    [[nodiscard]] static DecodeError payload_too_large(std::string_view id, std::uint64_t size,
                                                       std::uint64_t limit);
    // "FrameTooLarge {}" around the record's debug form, with the record as detail.
    [[nodiscard]] static DecodeError frame_too_large(const FrameTooLarge& record);

    // Passed up as the general error in the same words, so VELMORA_TRY converts it.
    operator core::Error() const {
        return core::Error(message);
    }  // NOLINT(google-explicit-constructor)

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;

}  // namespace velmora::protocol

template <>
struct fmt::formatter<velmora::protocol::DecodeError> : fmt::formatter<std::string_view> {
    auto format(const velmora::protocol::DecodeError& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message, ctx);
    }
};
