// A Windows path in its extended form written the plain way, so a canonical path compares
// with one the user gave.
#include "plain_drive_form.hpp"

namespace velmora::server::update {

std::filesystem::path plain_drive_form(const std::filesystem::path& path) {
    using Native = std::filesystem::path::string_type;
    const Native& native = path.native();
    const auto is = [&](std::size_t at, char c) {
        return at < native.size() && native[at] == static_cast<Native::value_type>(c);
    };
    if (!(is(0, '\\') && is(1, '\\') && is(2, '?') && is(3, '\\'))) return path;
    const auto letter = native.size() > 4 ? native[4] : 0;
    const bool drive = ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
                       is(5, ':') && (native.size() == 6 || is(6, '\\'));
    if (drive) return std::filesystem::path(native.substr(4));
    if (is(4, 'U') && is(5, 'N') && is(6, 'C') && is(7, '\\')) {
        Native plain(2, static_cast<Native::value_type>('\\'));
        plain += native.substr(8);
        return std::filesystem::path(plain);
    }
    return path;
}

}  // namespace velmora::server::update
