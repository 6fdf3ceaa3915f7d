// Lossy UTF-8 for file names: overlong forms, surrogates and truncated sequences become
// U+FFFD one byte at a time.
#include "lossy_utf8.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::server::backups {

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = core::decode_utf8_at(text, i);
        if (c.well_formed) {
            out.append(text.substr(i, c.length));
            i += c.length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string file_name_text(const std::filesystem::path& name) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return lossy_utf8(name.native());
    } else {
        // UTF-16 names convert with their unpaired surrogates replaced.
        const std::u8string text = name.u8string();
        return std::string(text.begin(), text.end());
    }
}

}  // namespace velmora::server::backups
