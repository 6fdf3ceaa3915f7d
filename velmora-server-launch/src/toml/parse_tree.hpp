// The reader's view of where things stand in the text, kept beside the parsed tree for the
// editor: every key/value line and every header, in text order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "velmora/server_launch/toml/document.hpp"

namespace velmora::server_launch::toml {

struct StatementLayout {
    std::vector<std::string> header;  // the table header it stands under; empty at the root
    bool under_array_header = false;  // the header is [[...]]
    std::vector<std::string> keys;    // the key's parts, dotted keys give several
    std::size_t line_begin = 0;       // first byte of the line
    Span key;                         // the whole key as written
    std::size_t after_equals = 0;     // first byte after "="
    Span value;
    std::size_t line_end = 0;         // the line's newline (or the end of the text)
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
