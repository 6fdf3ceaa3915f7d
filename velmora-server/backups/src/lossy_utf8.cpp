// Lossy UTF-8 for file names: overlong forms, surrogates and truncated sequences become
// U+FFFD one byte at a time.
#include "lossy_utf8.hpp"

#include <type_traits>

namespace velmora::server::backups {

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        bool ok = length != 0 && i + length <= text.size();
        char32_t cp = ok ? (length == 1 ? lead : lead & (0x7F >> length)) : 0;
        for (std::size_t k = 1; ok && k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(text.substr(i, length));
            i += length;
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
