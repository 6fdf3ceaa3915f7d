// Reading follows Properties.load step by step (its LineReader, then the key/value split and
// loadConvert), because users' files lean on every quirk: continuations that swallow leading
// white space, comments only at the start of a logical line, a lone backslash as an entry.
//
// It works on the bytes themselves. Every character the rules look at is ASCII, and in UTF-8
// no byte of a longer character is ASCII, so splitting the bytes splits the characters; only
// the text put into keys and values needs the encoding (ISO-8859-1 bytes above 0x7F become
// two UTF-8 bytes). A logical line on one physical line is a view of the input, not a copy.
#include <array>
#include <cstdint>
#include <cstring>

#include "velmora/core/utf8.hpp"
#include "velmora/java_properties/properties.hpp"

namespace velmora::java_properties {
namespace {

enum : std::uint8_t { blank = 1, line_break = 2, special = 4 };

// What the line and escape rules see in a byte; 0 for text.
constexpr std::array<std::uint8_t, 256> byte_classes = [] {
    std::array<std::uint8_t, 256> t{};
    t[' '] = t['\t'] = t['\f'] = blank;
    t['\r'] = t['\n'] = line_break;
    t['\\'] = t['='] = t[':'] = special;
    return t;
}();

constexpr bool is_blank(char c) {
    return byte_classes[static_cast<std::uint8_t>(c)] == blank;
}
constexpr bool is_break(char c) {
    return byte_classes[static_cast<std::uint8_t>(c)] == line_break;
}

class LineReader {
  public:
    explicit LineReader(std::string_view bytes) : s_(bytes) {}

    // The next logical line, valid until the next call; none at the end. end() is then just
    // past the last byte read for it, terminator included.
    std::optional<std::string_view> next() {
        // A logical line starts past blanks and empty lines; a comment runs to its break.
        for (;;) {
            while (pos_ < s_.size() &&
                   byte_classes[static_cast<std::uint8_t>(s_[pos_])] & (blank | line_break))
                ++pos_;
            if (pos_ == s_.size()) return std::nullopt;
            if (s_[pos_] != '#' && s_[pos_] != '!') break;
            while (pos_ < s_.size() && !is_break(s_[pos_++])) {
            }
        }
        const std::size_t begin = pos_;
        std::size_t stop = begin;
        while (stop < s_.size() && !is_break(s_[stop])) ++stop;
        std::size_t backslashes = 0;
        while (stop - backslashes > begin && s_[stop - backslashes - 1] == '\\') ++backslashes;
        const bool continued = backslashes % 2 == 1;
        if (stop == s_.size() || stop + 1 == s_.size() || !continued) {
            // One physical line; a final backslash at the end of the input stands for nothing.
            pos_ = stop == s_.size() ? stop : stop + 1;
            return s_.substr(begin, stop - begin - (continued ? 1 : 0));
        }
        // Continued: gather the rest into the buffer, the backslash dropped.
        line_.assign(s_.substr(begin, stop - begin - 1));
        pos_ = stop + 1;
        if (s_[stop] == '\r' && s_[pos_] == '\n') ++pos_;
        return continuation();
    }

    [[nodiscard]] std::size_t end() const { return pos_; }

  private:
    // The character loop of the JDK's reader, from just after a continued line's break.
    // None when nothing but comments and white space followed a lone backslash.
    std::optional<std::string_view> continuation() {
        bool skip_white = true;
        bool appended_line_begin = true;
        bool preceding_backslash = false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (skip_white) {
                if (is_blank(c)) continue;
                if (!appended_line_begin && is_break(c)) continue;
                skip_white = false;
                appended_line_begin = false;
            }
            if (line_.empty() && (c == '#' || c == '!')) {
                while (pos_ < s_.size() && !is_break(s_[pos_++])) {
                }
                skip_white = true;
                continue;
            }
            if (!is_break(c)) {
                line_.push_back(c);
                preceding_backslash = c == '\\' ? !preceding_backslash : false;
                continue;
            }
            if (line_.empty()) {
                skip_white = true;
                continue;
            }
            if (pos_ == s_.size()) break;
            if (!preceding_backslash) return line_;
            line_.pop_back();
            skip_white = true;
            appended_line_begin = true;
            preceding_backslash = false;
            if (c == '\r' && s_[pos_] == '\n') ++pos_;
        }
        if (line_.empty()) return std::nullopt;
        if (preceding_backslash) line_.pop_back();
        return line_;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string line_;
};

// The physical line of the stretch's end: each LF, and each CR not followed by LF, ends one.
unsigned line_number(std::string_view bytes, std::size_t end) {
    unsigned lines = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && !(i + 1 < end && bytes[i + 1] == '\n')))
            ++lines;
    }
    if (end == 0 || !is_break(bytes[end - 1])) ++lines;
    return lines;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Unescaper {
  public:
    explicit Unescaper(bool latin1) : latin1_(latin1) {}

    // loadConvert into `out`: false when a \u escape is malformed.
    bool run(std::string_view s, std::string& out) {
        out.clear();
        if (!latin1_ && std::memchr(s.data(), '\\', s.size()) == nullptr) {
            out.assign(s);
            return true;
        }
        out.reserve(s.size());
        units_.clear();
        std::size_t i = 0;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '\\') {
                if (i == s.size()) break;  // a final backslash stands for nothing
                c = s[i++];
                if (c == 'u') {
                    if (s.size() - i < 4) return false;
                    int value = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int digit = hex_value(s[i++]);
                        if (digit < 0) return false;
                        value = value * 16 + digit;
                    }
                    // Decoded together, so that an escaped pair makes one character.
                    units_.push_back(static_cast<char16_t>(value));
                    continue;
                }
                switch (c) {
                    case 't':
                        c = '\t';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    default:
                        break;
                }
            }
            flush(out);
            put(c, out);
        }
        flush(out);
        return true;
    }

  private:
    void put(char c, std::string& out) const {
        if (latin1_ && static_cast<std::uint8_t>(c) >= 0x80)
            core::append_utf8(out, static_cast<std::uint8_t>(c));
        else
            out.push_back(c);
    }
    void flush(std::string& out) {
        if (units_.empty()) return;
        core::append_utf16_as_utf8(out, units_);
        units_.clear();
    }

    bool latin1_;
    std::u16string units_;
};

}  // namespace

std::expected<Properties, PropertiesError> Properties::load(std::string_view bytes, bool latin1) {
    Properties document;
    // Keys and values never take more room than the input (twice, from ISO-8859-1); a line
    // holds a few dozen bytes.
    document.reserve(latin1 ? bytes.size() * 2 : bytes.size(), bytes.size() / 32 + 1);
    LineReader reader(bytes);
    Unescaper unescape(latin1);
    // Each entry is put while the next line is read: the look-up of its slot, a cache miss in
    // a big file, then overlaps that work.
    std::string keys[2];
    std::string values[2];
    std::size_t hashes[2] = {};
    int current = 0;
    bool pending = false;
    while (auto line = reader.next()) {
        std::string& key = keys[current];
        std::string& value = values[current];
        const std::string_view text = *line;
        std::size_t key_end = text.size();
        std::size_t value_start = text.size();
        bool has_separator = false;
        bool backslash = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const std::uint8_t kind = byte_classes[static_cast<std::uint8_t>(c)];
            if (kind == 0) {
                backslash = false;
                continue;
            }
            if (!backslash && (c == '=' || c == ':')) {
                key_end = i;
                value_start = i + 1;
                has_separator = true;
                break;
            }
            if (!backslash && kind == blank) {
                key_end = i;
                value_start = i + 1;
                break;
            }
            backslash = c == '\\' ? !backslash : false;
        }
        while (value_start < text.size()) {
            const char c = text[value_start];
            if (!is_blank(c)) {
                if (has_separator || (c != '=' && c != ':')) break;
                has_separator = true;
            }
            ++value_start;
        }
        if (!unescape.run(text.substr(0, key_end), key) ||
            !unescape.run(text.substr(value_start), value))
            return std::unexpected(PropertiesError{line_number(bytes, reader.end())});
        hashes[current] = hash_of(key);
        document.prefetch(hashes[current]);
        current ^= 1;
        if (pending) document.put(keys[current], values[current], hashes[current]);
        pending = true;
    }
    if (pending) document.put(keys[current ^ 1], values[current ^ 1], hashes[current ^ 1]);
    return document;
}

std::expected<Properties, PropertiesError> Properties::parse(std::string_view bytes) {
    return load(bytes, !core::is_valid_utf8(bytes));
}

std::expected<Properties, PropertiesError> Properties::parse(std::span<const std::uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<Properties, PropertiesError> Properties::parse_latin1(std::string_view bytes) {
    return load(bytes, true);
}

std::expected<Properties, PropertiesError> Properties::parse_latin1(
    std::span<const std::uint8_t> bytes) {
    return parse_latin1(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace velmora::java_properties
