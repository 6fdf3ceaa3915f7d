// Layout-preserving edits of server.toml, checked before the file is replaced.
#include "velmora/server_launch/settings_edit.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace velmora::server_launch {

namespace {

// One mutex serves the whole process, whatever the folder; it does not hold off other processes.
// The local static is built on first use, even when several threads arrive at once.
std::mutex& settings_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::expected<std::string, core::Error> read_text(const std::filesystem::path& path) {
    // A folder in the file's place opens as a stream on some systems; refuse it as reading
    // it would.
    if (std::error_code code; std::filesystem::is_directory(path, code))
        return std::unexpected(
            core::file_error(path, std::make_error_code(std::errc::is_a_directory)));
    // Cleared so that a value left by an earlier call is not reported as the reason the open
    // failed. If the stream leaves it at zero, EIO stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec(errno ? errno : EIO, std::generic_category());
        return std::unexpected(core::file_error(path, ec));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::unexpected(core::file_error(path, std::make_error_code(std::errc::io_error)));
    std::string text = std::move(buffer).str();
    if (!core::is_valid_utf8(text))
        return std::unexpected(
            core::Error(fmt::format("{}: stream did not contain valid UTF-8", path.string())));
    return text;
}

// Takes one optional sign and then ASCII digits only: "+5" gives 5 and "007" gives 7, while "",
// "-" and 9223372036854775808 (one past the largest value) give nothing. The digit check also
// stops "+-5", which from_chars would read as -5 once the plus is dropped.
std::optional<std::int64_t> signed_decimal(std::string_view t) {
    std::string_view digits = t;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes "-" but not "+".
    std::string_view number = t[0] == '+' ? t.substr(1) : t;
    std::int64_t v = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), v);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return std::nullopt;
    return v;
}

}  // namespace

std::unique_lock<std::mutex> lock_settings_file() {
    // std::mutex is never poisoned: a thread that fails while holding the lock releases it
    // as its unique_lock unwinds, and the next caller simply takes it.
    return std::unique_lock<std::mutex>(settings_file_mutex());
}

// The lock is held from the read to the replacement, so two edits in this process can't start from
// the same text and lose one change. The mutex is not recursive: neither the caller nor the check
// may take lock_settings_file on this thread.
std::expected<void, core::Error> edit_server_toml_checked(const std::filesystem::path& folder,
                                                          std::span<const SettingsChange> changes,
                                                          const SettingsCheck& check) {
    auto lock = lock_settings_file();
    const auto path = folder / "server.toml";
    VELMORA_TRY_ASSIGN(auto text, read_text(path));
    auto document = toml::Document::parse(text);
    if (!document)
        return std::unexpected(core::Error(toml::format_parse_error(text, document.error())));

    // Points into the caller's changes, which outlive this call.
    std::vector<const SettingsChange*> not_applied;
    for (const auto& change : changes) {
        const auto outcome =
            set_document_value_outcome(*document, change.section, change.key, change.value);
        // Collected rather than returned at once, so that an error from the check below comes
        // first.
        if (outcome != toml::EditOutcome::changed) not_applied.push_back(&change);
    }
    const std::string& edited = document->text();
    // The check sees the text with all the applied changes in it, so values that are valid only
    // together can be changed in one call. If it fails, the file on disk has not been touched.
    VELMORA_TRY(check(edited));
    // A change that could not be made must not pass for a saved one, even when the file
    // is valid settings without it.
    if (!not_applied.empty()) {
        const auto& c = *not_applied.front();
        return std::unexpected(core::Error(fmt::format(
            "{}.{} can't be changed in server.toml: it is not written as a key of a `[{}]` table",
            c.section, c.key, c.section)));
    }
    if (auto written = platform::write_file_atomically(path, std::string_view(edited)); !written)
        return std::unexpected(core::file_error(path, written.error()));
    return {};
}

// Text becomes a number only if printing that number gives the same characters back: "10" becomes
// 10, but "007", "+5" and "-0" stay strings, so their spelling is kept. "True" stays a string too.
toml::Value property_to_toml_value(std::string_view text) {
    if (text.empty()) return toml::Value(std::string());
    if (text == "true") return toml::Value(true);
    if (text == "false") return toml::Value(false);
    if (auto v = signed_decimal(text); v && fmt::format("{}", *v) == text) return toml::Value(*v);
    return toml::Value(std::string(text));
}

// The kind is already known here, so spelling matters less than above: " 20 " gives 20 and "+5"
// gives 5. Only an unreadable integer gives an empty result, and the import then keeps the
// default.
std::optional<toml::Value> property_to_toml_value_as(std::string_view text, toml::Kind kind) {
    switch (kind) {
        case toml::Kind::integer: {
            auto v = signed_decimal(core::trim_unicode_white_space(text));
            if (!v) return std::nullopt;
            return toml::Value(*v);
        }
        case toml::Kind::boolean: {
            if (text.size() != 4) return toml::Value(false);
            // Setting bit 0x20 lowers an ASCII capital, so "TRUE" and "True" count as true. Other
            // text, such as "yes" or "true" with a space after it, is false and not an error.
            for (std::size_t i = 0; i < 4; ++i)
                if ((text[i] | 0x20) != "true"[i]) return toml::Value(false);
            return toml::Value(true);
        }
        default:
            return toml::Value(std::string(text));
    }
}

}  // namespace velmora::server_launch
