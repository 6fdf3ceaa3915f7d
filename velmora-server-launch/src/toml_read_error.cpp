// Text form of a reader error. The column counts characters, the carets count bytes: a range
// over multibyte text gets one caret per byte, as the format has always shown it.
#include "velmora/server_launch/toml_read_error.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::server_launch {

TomlReadError& TomlReadError::in_key(std::string_view key, std::optional<ByteRange> value_range) {
    at(value_range);
    key_path.insert(key_path.begin(), std::string(key));
    return *this;
}

TomlReadError& TomlReadError::at(std::optional<ByteRange> value_range) {
    if (!range) range = value_range;
    return *this;
}

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string render_error_at(std::string_view source, ByteRange range, std::string_view message) {
    const std::size_t begin = std::min(range.begin, source.size());
    const std::size_t line_start = [&] {
        const auto nl = source.rfind('\n', begin == 0 ? std::string_view::npos : begin - 1);
        if (begin == 0) return std::size_t{0};
        return nl == std::string_view::npos ? std::size_t{0} : nl + 1;
    }();
    std::size_t line_end = source.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = source.size();
    std::string_view line = source.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::size_t line_number =
        1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    std::size_t column = 1;
    for (std::size_t i = line_start; i < begin; ++i)
        if (!is_continuation_byte(source[i])) ++column;

    // One caret per byte of the range that lies on this line, never fewer than one.
    const std::size_t visible_end = std::min(range.end, line_start + line.size());
    const std::size_t carets = visible_end > begin ? visible_end - begin : 1;

    const std::string number = std::to_string(line_number);
    const std::string gutter(number.size() + 1, ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n",
                       line_number, column, gutter, number, line, gutter,
                       std::string(column, ' '), std::string(carets, '^'), message);
}

std::string TomlReadError::to_text() const {
    if (range && source) return render_error_at(*source, *range, message);
    std::string text = message + "\n";
    if (!key_path.empty()) {
        std::string joined;
        for (const auto& key : key_path) {
            if (!joined.empty()) joined += '.';
            joined += key;
        }
        text += fmt::format("in `{}`\n", joined);
    }
    return text;
}

}  // namespace velmora::server_launch
