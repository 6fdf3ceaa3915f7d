// Entry names from an archive are outside input: they decide where files are written.
#include "velmora/server/backups/safe_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velmora::server::backups {
namespace {

// Windows ignores the extension and spaces before it when matching device names, so "con .txt" is
// reduced to CON and refused.
bool reserved_on_windows(std::string_view part) {
    std::string base(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
    if (base == "CONIN$" || base == "CONOUT$") return true;
    // Four characters exactly: com1.log is refused while com10 passes.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '0' && base[3] <= '9';
}

// The part must not be empty, as back() is read below; safe_relative_path skips empty parts before
// calling.
bool safe_part(std::string_view part) {
    if (part == "..") return false;
    for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("<>:\"|?*").find(ch) != std::string_view::npos) return false;
    }
    // Windows drops trailing dots and spaces, so "a." and "a" would name the same file.
    if (part.back() == '.' || part.back() == ' ') return false;
    return !reserved_on_windows(part);
}

}  // namespace

// Both slashes separate parts on every platform. Empty and "." parts are dropped, so
// world//./level.dat becomes world/level.dat, but a ".." refuses the whole name instead of being
// resolved.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    std::filesystem::path path;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (!safe_part(part)) return std::nullopt;
        path /= std::filesystem::path(std::u8string(part.begin(), part.end()));
    }
    // Names such as "." or "./" have no part left and would otherwise mean the target folder
    // itself.
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace velmora::server::backups
