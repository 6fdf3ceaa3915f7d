// The text of the protocol's decode errors.
#include "velmora/protocol/decode_error.hpp"

#include "velmora/core/error.hpp"

namespace velmora::protocol {

std::string debug_form(const FrameTooLarge& record) {
    return fmt::format("FrameTooLarge {{ stage: {}, size: {}, limit: {} }}",
                       record.stage == FrameStage::Encoded ? "Encoded" : "Uncompressed",
                       record.size, record.limit);
}

// Carries over the text alone; the structured size record is dropped, so read it before
// converting.
DecodeError::operator core::Error() const {
    return core::Error(message);
}

DecodeError DecodeError::from_str(std::string_view text) {
    return DecodeError{std::string(text), std::nullopt};
}

// Turns the code into text at once, so the error code itself cannot be recovered from the result.
DecodeError DecodeError::from_io(std::error_code code) {
    return DecodeError{core::system_error_text(code), std::nullopt};
}

// Stores the numbers twice, as text and as a record, so a caller can read the sizes without
// parsing the message. The id is copied, so the view need not outlive the call.
DecodeError DecodeError::payload_too_large(std::string_view id, std::uint64_t size,
                                           std::uint64_t limit) {
    return DecodeError{
        fmt::format("PayloadTooLarge {{ id: {}, size: {}, limit: {} }}", id, size, limit),
        SizeError{PayloadTooLarge{std::string(id), size, limit}}};
}

DecodeError DecodeError::frame_too_large(const FrameTooLarge& record) {
    return DecodeError{fmt::format("FrameTooLarge {}", debug_form(record)), SizeError{record}};
}

}  // namespace velmora::protocol
