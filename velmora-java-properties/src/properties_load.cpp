// Reading follows Properties.load step by step (its LineReader, then the key/value split and
// loadConvert), because users' files lean on every quirk: continuations that swallow leading
// white space, comments only at the start of a logical line, a lone backslash as an entry.
#include <cstdint>
#include "velmora/core/utf8.hpp"

#include "unicode_text.hpp"
#include "velmora/java_properties/properties.hpp"

namespace velmora::java_properties {
namespace {

constexpr bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\f'; }
constexpr bool is_break(char32_t c) { return c == U'\r' || c == U'\n'; }

struct LogicalLine {
    std::u32string text;
    std::size_t end = 0;  // just past the last character read for it, terminator included
};

class LineReader {
public:
    explicit LineReader(std::u32string_view chars) : s_(chars) {}

    std::optional<LogicalLine> next() {
        std::u32string line;
        bool skip_white = true;
        bool appended_line_begin = false;
        bool preceding_backslash = false;
        while (pos_ < s_.size()) {
            const char32_t c = s_[pos_++];
            if (skip_white) {
                if (is_blank(c)) continue;
                if (!appended_line_begin && is_break(c)) continue;
                skip_white = false;
                appended_line_begin = false;
            }
            if (line.empty() && (c == U'#' || c == U'!')) {
                while (pos_ < s_.size() && !is_break(s_[pos_++])) {
                }
                skip_white = true;
                continue;
            }
            if (!is_break(c)) {
                line.push_back(c);
                preceding_backslash = c == U'\\' ? !preceding_backslash : false;
                continue;
            }
            if (line.empty()) {
                skip_white = true;
                continue;
            }
            if (pos_ == s_.size()) break;
            if (!preceding_backslash) return LogicalLine{std::move(line), pos_};
            // Continuation: drop the backslash, go on after the break and its indentation.
            line.pop_back();
            skip_white = true;
            appended_line_begin = true;
            preceding_backslash = false;
            if (c == U'\r' && s_[pos_] == U'\n') ++pos_;
        }
        if (line.empty()) return std::nullopt;
        if (preceding_backslash) line.pop_back();
        return LogicalLine{std::move(line), pos_};
    }

private:
    std::u32string_view s_;
    std::size_t pos_ = 0;
};

// The physical line of the stretch's end: each LF, and each CR not followed by LF, ends one.
unsigned line_number(std::u32string_view chars, std::size_t end) {
    unsigned lines = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (chars[i] == U'\n' || (chars[i] == U'\r' && !(i + 1 < end && chars[i + 1] == U'\n'))) ++lines;
    }
    if (end == 0 || !is_break(chars[end - 1])) ++lines;
    return lines;
}

int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// UTF-16 units from \u escapes, decoded together so that an escaped pair makes one character.
void flush_units(std::u16string& units, std::string& out) {
    core::append_utf16_as_utf8(out, units);
    units.clear();
}

// loadConvert: none when a \u escape is malformed.
std::optional<std::string> unescape(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    std::u16string units;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i++];
        if (c == U'\\') {
            if (i == s.size()) break;  // a final backslash stands for nothing
            c = s[i++];
            if (c == U'u') {
                if (s.size() - i < 4) return std::nullopt;
                int value = 0;
                for (int k = 0; k < 4; ++k) {
                    const int digit = hex_value(s[i++]);
                    if (digit < 0) return std::nullopt;
                    value = value * 16 + digit;
                }
                units.push_back(static_cast<char16_t>(value));
                continue;
            }
            switch (c) {
                case U't': c = U'\t'; break;
                case U'n': c = U'\n'; break;
                case U'r': c = U'\r'; break;
                case U'f': c = U'\f'; break;
                default: break;
            }
        }
        flush_units(units, out);
        core::append_utf8(out, c);
    }
    flush_units(units, out);
    return out;
}

std::expected<Properties, PropertiesError> load(std::u32string_view chars) {
    Properties document;
    LineReader reader(chars);
    while (auto line = reader.next()) {
        const std::u32string_view text = line->text;
        std::size_t key_end = text.size();
        std::size_t value_start = text.size();
        bool has_separator = false;
        bool backslash = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (!backslash && (c == U'=' || c == U':')) {
                key_end = i;
                value_start = i + 1;
                has_separator = true;
                break;
            }
            if (!backslash && is_blank(c)) {
                key_end = i;
                value_start = i + 1;
                break;
            }
            backslash = c == U'\\' ? !backslash : false;
        }
        while (value_start < text.size()) {
            const char32_t c = text[value_start];
            if (!is_blank(c)) {
                if (has_separator || (c != U'=' && c != U':')) break;
                has_separator = true;
            }
            ++value_start;
        }
        auto key = unescape(text.substr(0, key_end));
        auto value = key ? unescape(text.substr(value_start)) : std::nullopt;
        if (!key || !value) return std::unexpected(PropertiesError{line_number(chars, line->end)});
        document.set(*key, std::move(*value));
    }
    return document;
}

std::u32string latin1_chars(std::string_view bytes) {
    std::u32string chars;
    chars.reserve(bytes.size());
    for (const char b : bytes) chars.push_back(static_cast<std::uint8_t>(b));
    return chars;
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<Properties, PropertiesError> Properties::parse(std::string_view bytes) {
    if (detail::is_valid_utf8(bytes)) return load(detail::decode_utf8(bytes));
    return load(latin1_chars(bytes));
}

std::expected<Properties, PropertiesError> Properties::parse(std::span<const std::uint8_t> bytes) {
    return parse(as_chars(bytes));
}

std::expected<Properties, PropertiesError> Properties::parse_latin1(std::string_view bytes) {
    return load(latin1_chars(bytes));
}

std::expected<Properties, PropertiesError> Properties::parse_latin1(std::span<const std::uint8_t> bytes) {
    return parse_latin1(as_chars(bytes));
}

}  // namespace velmora::java_properties
