// Java .properties documents, read as java.util.Properties.load reads them and written in
// the sorted form of Properties.store, so that server.properties and eula.txt come out
// byte for byte as the game would write them. Bytes in, text out: no file access here.
#pragma once

#include <cstdint>
#include <expected>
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
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse(
        std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse(std::string_view bytes);
    // ISO-8859-1 always: every byte is the character of the same code.
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse_latin1(
        std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::expected<Properties, PropertiesError> parse_latin1(
        std::string_view bytes);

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

    // The same keys with the same values.
    friend bool operator==(const Properties& a, const Properties& b);

  private:
    // Only the sorted store order is observable, so the entries are kept in no order: their
    // bytes in one buffer and a hash index over them, which makes reading a big file a
    // matter of copying bytes rather than of allocating two strings and a node per entry.
    struct Entry {
        std::size_t hash;
        std::size_t key_at;
        std::size_t key_size;
        std::size_t value_at;
        std::size_t value_size;
    };

    // The reader of every parse: ISO-8859-1 or UTF-8 bytes.
    [[nodiscard]] static std::expected<Properties, PropertiesError> load(std::string_view bytes,
                                                                         bool latin1);

    [[nodiscard]] std::string_view key_of(const Entry& e) const {
        return {text_.data() + e.key_at, e.key_size};
    }
    [[nodiscard]] std::string_view value_of(const Entry& e) const {
        return {text_.data() + e.value_at, e.value_size};
    }
    // The slot of `key`, or the empty slot where it would go.
    [[nodiscard]] std::size_t slot_of(std::string_view key, std::size_t hash) const;
    [[nodiscard]] static std::size_t hash_of(std::string_view key);
    void put(std::string_view key, std::string_view value, std::size_t hash);
    // Asks for the slot of a key about to be put, so that its cache miss overlaps other work.
    void prefetch(std::size_t hash) const;
    void reserve(std::size_t bytes, std::size_t entries);
    void grow(std::size_t at_least);
    void drop_slot(std::size_t slot);
    void compact();

    std::string text_;            // keys and values; replaced ones stay until compaction
    std::size_t garbage_ = 0;     // bytes of text_ no entry refers to
    std::vector<Entry> entries_;  // the live entries, in no particular order
    // Open addressing over entries_: index + 1 in the low half, 0 for empty, and the top half
    // of the key's hash in the high half, so most probes never touch an entry.
    std::vector<std::uint64_t> slots_;
};

}  // namespace velmora::java_properties
