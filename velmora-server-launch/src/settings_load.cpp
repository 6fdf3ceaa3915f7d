// Settings::parse and Settings::load: the one road from server.toml to a validated record.
// Nothing is cached, so every caller sees the file as it is now.
#include "velmora/server_launch/settings.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/server_launch/settings_reader.hpp"
#include "velmora/server_launch/settings_validation.hpp"

namespace velmora::server_launch {

namespace {

// Errors from here don't name the file; load puts the path in front of them.
std::expected<std::string, core::Error> read_text(const std::filesystem::path& path) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code))
        return std::unexpected(core::Error(std::make_error_code(std::errc::is_a_directory)));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream need not set errno, and a zero code would read as success, so a failed open
        // without a cause is reported as EACCES.
        const int cause = errno != 0 ? errno : EACCES;
        return std::unexpected(core::Error(std::error_code(cause, std::generic_category())));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(core::Error(std::make_error_code(std::errc::io_error)));
    if (!core::is_valid_utf8(text))
        return std::unexpected(core::Error("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

// Reads the text into a record first and checks its values second, so validate_settings runs only
// on a record that was read in full.
std::expected<Settings, core::Error> Settings::parse(std::string_view text) {
    auto settings = read_settings_document(text);
    if (!settings) {
        TomlReadError error = std::move(settings).error();
        // The error's range counts bytes of this text, so a copy of the text goes with it before
        // the message is made.
        error.source = std::string(text);
        return std::unexpected(core::Error(error.to_text()));
    }
    VELMORA_TRY(validate_settings(*settings));
    return std::move(*settings);
}

// Both failures get the path in front, but only a failed read suggests init and passes on its
// error code. A file that was read but refused needs correcting, not creating.
std::expected<Settings, core::Error> Settings::load(const std::filesystem::path& folder) {
    const auto path = folder / "server.toml";
    auto text = read_text(path);
    if (!text)
        return std::unexpected(core::Error(
            fmt::format("{}: {} (run `velmora-server init` first)", path.string(), text.error()),
            text.error().code));
    auto settings = parse(*text);
    if (!settings)
        return std::unexpected(core::Error(fmt::format("{}: {}", path.string(), settings.error())));
    return std::move(*settings);
}

}  // namespace velmora::server_launch
