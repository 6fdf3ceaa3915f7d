// Text form of a reader error. The caret block is the TOML reader's own, so syntax errors and
// reading errors look alike.
#include "velmora/server_launch/toml_read_error.hpp"

#include "velmora/server_launch/toml/document.hpp"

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

std::string TomlReadError::to_text() const {
    if (range && source)
        return toml::format_error_at(*source, toml::Span{range->begin, range->end}, message);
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
