// The release layout: recognising it, reading the current and previous releases, switching.
#include "velmora/server/state/release_layout.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/executable_path.hpp"

namespace velmora::server {

std::optional<ReleaseLayout> ReleaseLayout::detect_for(const std::filesystem::path& program) {
    // <root>/releases/<version>/<program>, possibly one folder (bin/) deeper.
    for (auto folder = program.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        const auto releases = folder.parent_path();
        if (releases.filename() != "releases") continue;
        const auto root = releases.parent_path();
        std::error_code ec;
        if (std::filesystem::symlink_status(root / "current", ec).type() ==
            std::filesystem::file_type::not_found) {
            return std::nullopt;
        }
        return ReleaseLayout{root};
    }
    return std::nullopt;
}

std::optional<ReleaseLayout> ReleaseLayout::detect() {
    const auto program = platform::executable_path();
    if (!program) return std::nullopt;
    return detect_for(*program);
}

}  // namespace velmora::server

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (i + extra >= text.size() && extra != 0) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::expected<void, std::string> write_previous(const fs::path& file, std::string_view version) {
    std::string text(version);
    text.push_back('\n');
    if (auto written = platform::write_file_atomically(file, text); !written) {
        return std::unexpected(fmt::format("{}: {}", file.string(), written.error().message()));
    }
    return {};
}

}  // namespace

std::string release_program_name() {
#ifdef _WIN32
    return "velmora-server.exe";
#else
    return "velmora-server";
#endif
}

fs::path ReleaseLayout::release_dir(std::string_view version) const {
    return root / "releases" / fs::path(std::string(version));
}

std::optional<std::string> ReleaseLayout::current_version() const {
    std::error_code ec;
    const auto target = fs::canonical(root / "current", ec);
    if (ec) return std::nullopt;
    auto name = target.filename().string();
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> ReleaseLayout::previous_version() const {
    std::ifstream in(root / "previous", std::ios::binary);
    if (!in) return std::nullopt;
    // A version name is short; a huge file is no version.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!is_utf8(text)) return std::nullopt;
    const auto version = trim(text);
    if (version.empty() || !is_folder(release_dir(version))) return std::nullopt;
    return std::string(version);
}

std::expected<void, std::string> ReleaseLayout::switch_to(std::string_view version) const {
    const auto dir = release_dir(version);
    std::error_code ec;
    if (!fs::is_regular_file(dir / release_program_name(), ec)) {
        return std::unexpected(fmt::format("{} holds no velmora-server", dir.string()));
    }
    if (const auto old = current_version(); old && *old != version) {
        if (auto written = write_previous(root / "previous", *old); !written) return written;
    }
    if (auto switched = switch_current_link(root / "current", dir); !switched) {
        return std::unexpected(
            fmt::format("switching current to {}: {}", version, switched.error().message()));
    }
    return {};
}

std::expected<void, std::string> ReleaseLayout::switch_back(
    std::string_view version, const std::optional<std::string>& previous) const {
    if (auto switched = switch_current_link(root / "current", release_dir(version)); !switched) {
        return std::unexpected(
            fmt::format("switching current back to {}: {}", version, switched.error().message()));
    }
    const auto file = root / "previous";
    if (previous) return write_previous(file, *previous);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", file.string(), ec.message()));
    return {};
}

std::expected<void, std::error_code> switch_current_link(const fs::path& link,
                                                         const fs::path& target) {
    auto tmp = link;
    tmp.replace_extension("switching");
    std::error_code ec;
    if (fs::symlink_status(tmp, ec).type() != fs::file_type::not_found) {
        fs::remove(tmp, ec);
        if (ec) return std::unexpected(ec);
    }
    // A folder link: removing it never touches the release it names.
    fs::create_directory_symlink(target, tmp, ec);
    if (ec) return std::unexpected(ec);
    std::optional<fs::path> old_target;
    if (auto read = fs::read_symlink(link, ec); !ec) old_target = std::move(read);
    if (fs::symlink_status(link, ec).type() != fs::file_type::not_found) {
        fs::remove(link, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return std::unexpected(ec);
        }
    }
    fs::rename(tmp, link, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        if (old_target) fs::create_directory_symlink(*old_target, link, ignored);
        return std::unexpected(ec);
    }
    return {};
}

}  // namespace velmora::server
