// Paths as text: the lossy UTF-8 form of a native path and the check that it is valid Unicode.
#include "path_text.hpp"

#include <type_traits>

#include "velmora/core/utf8.hpp"

namespace velmora::server::update {

// Both functions choose their branch at compile time from the native character type: UTF-16 units
// where it is `wchar_t`, plain bytes elsewhere. `path_text` reports no error for malformed input,
// so `path_is_unicode` is the way to learn whether its text stands for the path exactly.
std::string path_text(const std::filesystem::path& path) {
    const auto& native = path.native();
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        std::u16string units(native.begin(), native.end());
        std::string out;
        core::append_utf16_as_utf8(out, units);
        return out;
    } else {
        return native;
    }
}

bool path_is_unicode(const std::filesystem::path& path) {
    const auto& native = path.native();
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        for (std::size_t i = 0; i < native.size(); ++i) {
            const auto unit = static_cast<char16_t>(native[i]);
            // A low half seen here has no high half before it, because a complete pair such as
            // D83D DE00 is stepped over as a whole below.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 1 >= native.size()) return false;
                const auto next = static_cast<char16_t>(native[i + 1]);
                if (next < 0xDC00 || next > 0xDFFF) return false;
                ++i;
            }
        }
        return true;
    } else {
        return core::is_valid_utf8(native);
    }
}

}  // namespace velmora::server::update
