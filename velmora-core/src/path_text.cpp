// Paths as text: the lossy UTF-8 form of a native path and the check that it is valid Unicode.
#include "velmora/core/path_text.hpp"

#include <string>

#include "velmora/core/utf8.hpp"

namespace velmora::core {
namespace {

// Templates, so each platform instantiates only the branch of its own native form.
template <class Char>
std::string text_of(const std::basic_string<Char>& native) {
    if constexpr (sizeof(Char) == 1) {
        return std::string(native.begin(), native.end());
    } else {
        std::u16string units;
        units.reserve(native.size());
        for (const Char unit : native) units.push_back(static_cast<char16_t>(unit));
        std::string out;
        append_utf16_as_utf8(out, units);
        return out;
    }
}

template <class Char>
bool is_unicode(const std::basic_string<Char>& native) {
    if constexpr (sizeof(Char) == 1) {
        return is_valid_utf8(std::string_view(native.data(), native.size()));
    } else {
        for (std::size_t i = 0; i < native.size(); ++i) {
            const auto unit = static_cast<char16_t>(native[i]);
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 1 >= native.size()) return false;
                const auto next = static_cast<char16_t>(native[i + 1]);
                if (next < 0xDC00 || next > 0xDFFF) return false;
                ++i;
            }
        }
        return true;
    }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    return text_of(path.native());
}

bool path_is_unicode(const std::filesystem::path& path) {
    return is_unicode(path.native());
}

}  // namespace velmora::core
