// Decoding a whole `Capture` from its wire bytes, and printing one as text.
#include <cstdint>

#include "capture_tables.hpp"
#include "velmora/capture/decode.hpp"

namespace velmora::capture {

namespace {
// The fields of `Capture` itself have this budget; each level of nesting has one less.
constexpr int top_level_budget = 100;
}  // namespace

std::expected<Capture, std::string> decode_capture(std::string_view bytes,
                                                   std::size_t max_decoded_bytes) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    wire::Decoder decoder(begin, begin + bytes.size(), max_decoded_bytes);
    Capture capture;
    if (!wire::decode_fields(capture, decoder, begin + bytes.size(), top_level_budget))
        return std::unexpected(decoder.failure().text());
    return capture;
}

std::string capture_text(const Capture& capture) {
    wire::TextWriter writer;
    wire::print_fields(capture, writer);
    return std::move(writer.out);
}

}  // namespace velmora::capture
