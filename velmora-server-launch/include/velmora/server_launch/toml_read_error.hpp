// The one error of every settings reader: a one-line message, the key path from the section
// inwards, and, when the value came from a parsed document, the byte range that failed. The
// text form is produced once at the top, either with the source line and carets or with the
// key path, depending on what the error carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server_launch {

// Offsets into the document text, end exclusive.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct TomlReadError {
    std::string message;
    std::vector<std::string> key_path;
    std::optional<ByteRange> range;
    std::optional<std::string> source;

    TomlReadError() = default;
    explicit TomlReadError(std::string text) : message(std::move(text)) {}

    // What the level reading a value on behalf of `key` does to an error coming out of it:
    // the innermost range wins, and the key goes to the front of the path.
    TomlReadError& in_key(std::string_view key, std::optional<ByteRange> value_range);
    // The same for an array element or other keyless value: only the range.
    TomlReadError& at(std::optional<ByteRange> value_range);

    // With a range and the source text: the five-line "TOML parse error at line L, column C"
    // block with the source line and carets. Otherwise the message and, when there is a key
    // path, "in `a.b`". Every line ends with a line break.
    [[nodiscard]] std::string to_text() const;

    friend bool operator==(const TomlReadError&, const TomlReadError&) = default;
};

// The name the supervisor's side of the system uses for the same error.
using SettingsReadError = TomlReadError;

}  // namespace velmora::server_launch
