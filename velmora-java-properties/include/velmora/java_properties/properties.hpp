// Java .properties documents, read as java.util.Properties.load reads them and written in
// the sorted form of Properties.store, so that server.properties and eula.txt come out
// byte for byte as the game would write them. Bytes in, text out: no file access here.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::java_properties {

// A malformed \uxxxx escape. `line` is the 1-based physical line on which the failing entry
// ends; message() is Java's text alone, for callers that add the line themselves.
struct PropertiesError {
    unsigned line = 0;

    [[nodiscard]] static std::string_view message() { return "Malformed \\uxxxx encoding."; }
    friend bool operator==(const PropertiesError&, const PropertiesError&) = default;
};

class Properties {
public:
    Properties() = default;

    // UTF-8 when the whole input is valid UTF-8, otherwise ISO-8859-1 throughout.
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse(std::string_view bytes);
    // ISO-8859-1 always: every byte is the character of the same code.
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse_latin1(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse_latin1(std::string_view bytes);

    // The value, valid until the document next changes.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view key) const;
    void set(std::string_view key, std::string value);
    std::optional<std::string> remove(std::string_view key);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

    // The entries in the order store writes them: keys by UTF-16 code units.
    [[nodiscard]] std::vector<std::pair<std::string_view, std::string_view>> sorted_entries() const;

    // The whole document: the optional comment, "#" and the date text, then key=value lines
    // in sorted order, every line ended by CR LF. With escape_unicode, characters outside
    // U+0020..U+007E in keys and values are written as \uXXXX escapes.
    [[nodiscard]] std::string store(std::optional<std::string_view> comment, std::string_view date,
                                    bool escape_unicode) const;

    friend bool operator==(const Properties&, const Properties&) = default;

private:
    // Only the sorted store order is observable, so any map serves; this one is plain byte order.
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace velmora::java_properties
