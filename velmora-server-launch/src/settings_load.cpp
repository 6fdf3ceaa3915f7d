// Settings::parse and Settings::load: the one road from server.toml to a validated record.
// Nothing is cached, so every caller sees the file as it is now.
#include "velmora/server_launch/settings.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/server_launch/settings_reader.hpp"
#include "velmora/server_launch/settings_validation.hpp"

namespace velmora::server_launch {

namespace {

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t min = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead >> 5) == 0x6) {
            length = 2, min = 0x80;
        } else if ((lead >> 4) == 0xE) {
            length = 3, min = 0x800;
        } else if ((lead >> 3) == 0x1E) {
            length = 4, min = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        char32_t cp = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code))
        return std::unexpected(core::system_error_text(std::make_error_code(std::errc::is_a_directory)));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int cause = errno != 0 ? errno : EACCES;
        return std::unexpected(core::system_error_text(std::error_code(cause, std::generic_category())));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(core::system_error_text(std::make_error_code(std::errc::io_error)));
    if (!is_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

std::expected<Settings, std::string> Settings::parse(std::string_view text) {
    auto settings = read_settings_document(text);
    if (!settings) {
        TomlReadError error = std::move(settings).error();
        error.source = std::string(text);
        return std::unexpected(error.to_text());
    }
    if (auto valid = validate_settings(*settings); !valid) return std::unexpected(std::move(valid).error());
    return std::move(*settings);
}

std::expected<Settings, std::string> Settings::load(const std::filesystem::path& folder) {
    const auto path = folder / "server.toml";
    auto text = read_text(path);
    if (!text)
        return std::unexpected(
            fmt::format("{}: {} (run `velmora-server init` first)", path.string(), text.error()));
    auto settings = parse(*text);
    if (!settings) return std::unexpected(fmt::format("{}: {}", path.string(), settings.error()));
    return std::move(*settings);
}

}  // namespace velmora::server_launch
