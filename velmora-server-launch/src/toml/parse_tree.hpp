// The reader's view of where things stand in the text, kept beside the parsed tree for the
// editor: every key/value line and every header, in text order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server_launch/toml/document.hpp"

namespace velmora::server_launch::toml {

// UTF-8's byte-order mark, which the reader skips at the very start of a text.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct StatementLayout {
    // The table header it stands under, null at the root. Shared by every statement under
    // one header, so a long header path is not held once per line.
    std::shared_ptr<const std::vector<std::string>> header;
    bool under_array_header = false;  // the header is [[...]]
    std::vector<std::string> keys;    // the key's parts, dotted keys give several
    std::size_t line_begin = 0;       // first byte of the line
    Span key;                         // the whole key as written
    std::size_t after_equals = 0;     // first byte after "="
    Span value;
    std::size_t line_end = 0;  // the line's newline (or the end of the text)

    [[nodiscard]] bool at_root() const { return header == nullptr; }
    [[nodiscard]] bool under(const std::vector<std::string>& path) const {
        return header != nullptr && *header == path;
    }
};

struct HeaderLayout {
    std::vector<std::string> path;
    bool array = false;
    std::size_t line_end = 0;
};

struct Layout {
    std::vector<StatementLayout> statements;
    std::vector<HeaderLayout> headers;
};

struct ParsedText {
    DocValue root;
    Layout layout;
};

[[nodiscard]] std::expected<ParsedText, ParseError> parse_text(std::string_view text,
                                                               const ReadLimits& limits);

}  // namespace velmora::server_launch::toml
