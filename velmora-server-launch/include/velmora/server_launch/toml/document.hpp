// A TOML 1.0 document read from text, every key and value carrying its byte range, and the
// layout-preserving editor over it. Readers walk the tree (tables hand out their entries in
// ascending byte order of the keys); the editor changes one value at a time and keeps every
// other byte of the text as it was read. No general TOML library edits while keeping the
// layout, which is why this is our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server_launch/toml/value.hpp"

namespace velmora::server_launch::toml {

// Byte offsets into the document text, `end` one past the last byte.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// How a table came to be. Standard tables are the ones a header, a dotted key or the header
// of a sub-table made; inline tables are written `{ ... }` as a value.
enum class TableForm : std::uint8_t { header, dotted, implicit, inline_table };

// Limits on what the reader accepts, so that a hostile file cannot exhaust the stack or the
// memory. Nesting counts arrays, inline tables and the parts of dotted keys and headers.
// Values count every value, table and key part: each costs a few hundred bytes in the tree,
// so the count, not the size, bounds the memory a small file of tiny values can claim.
struct ReadLimits {
    std::size_t max_bytes = 4u << 20;
    std::size_t max_depth = 128;
    std::size_t max_values = 262144;
};

struct ParseError {
    std::string message;
    Span span;  // where the reader stopped; at least one byte wide unless at the end
};

// "TOML parse error at line L, column C", the line with a caret under the error, then the
// message: the five-line form every settings error takes when it points into a text.
[[nodiscard]] std::string format_error_at(std::string_view text, Span span,
                                          std::string_view message);
// The same for a parse error of `text`.
[[nodiscard]] std::string format_parse_error(std::string_view text, const ParseError& error);

struct DocEntry;
struct Layout;

// One value of the document. Tables (standard or inline) hold entries sorted by key; arrays
// hold elements in order; an array of tables is an array whose elements are header tables.
class DocValue {
  public:
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is(Kind k) const { return kind_ == k; }

    // The value's bytes. For a table made by a header: the header line's brackets and
    // name; by a dotted key: that key; implicitly: the first header that named it. For an
    // array of tables: the first of its headers.
    [[nodiscard]] Span span() const { return span_; }

    [[nodiscard]] const std::string& as_string() const { return string_; }
    [[nodiscard]] std::int64_t as_integer() const { return integer_; }
    [[nodiscard]] double as_float() const { return float_; }
    [[nodiscard]] bool as_boolean() const { return boolean_; }
    [[nodiscard]] const DateTime& as_date_time() const { return date_time_; }

    // Arrays (an array of tables included).
    [[nodiscard]] std::span<const DocValue> elements() const { return elements_; }
    [[nodiscard]] bool is_array_of_tables() const { return array_of_tables_; }

    // Tables, entries in ascending byte order of their keys.
    [[nodiscard]] std::span<const DocEntry> entries() const;
    [[nodiscard]] const DocEntry* find(std::string_view key) const;
    [[nodiscard]] TableForm table_form() const { return form_; }
    // A table made by a header, a dotted key or a sub-table's header.
    [[nodiscard]] bool is_standard_table() const {
        return kind_ == Kind::table && form_ != TableForm::inline_table;
    }
    [[nodiscard]] bool is_inline_table() const {
        return kind_ == Kind::table && form_ == TableForm::inline_table;
    }

    // The value without its positions.
    [[nodiscard]] Value to_value() const;

  private:
    friend class DocumentBuilder;
    Kind kind_ = Kind::table;
    TableForm form_ = TableForm::implicit;
    bool array_of_tables_ = false;
    Span span_;
    std::string string_;
    std::int64_t integer_ = 0;
    double float_ = 0;
    bool boolean_ = false;
    DateTime date_time_;
    std::vector<DocValue> elements_;
    std::vector<DocEntry> entries_;
};

struct DocEntry {
    std::string key;
    // The key as written: for `a.b = 1` the entry b of table a spans `b`; for a header
    // `[a.b]` the entry b of a spans `b` inside the brackets.
    Span key_span;
    DocValue value;
};

inline std::span<const DocEntry> DocValue::entries() const {
    return entries_;
}

// What an edit did: changed the text, or left it alone because the named section is not a
// table that can take keys (a plain value or an array of tables), or the key holds a table
// or an array of tables rather than a value.
enum class EditOutcome : std::uint8_t { changed, section_not_a_table, key_not_a_value };

class Document {
  public:
    // Reads `text` as a TOML 1.0 document. The text must be UTF-8.
    [[nodiscard]] static std::expected<Document, ParseError> parse(std::string text,
                                                                   ReadLimits limits = {});

    [[nodiscard]] const DocValue& root() const { return root_; }
    // The document as text: what was read, with every edit made so far.
    [[nodiscard]] const std::string& text() const { return text_; }

    // Sets `key` of the table `section` of the root to `value`, keeping the layout:
    // - an existing plain key keeps its place, the white space after "=" and the white
    //   space and comment after the value; the key is printed in its plain form at the
    //   start of its line. The lines above it are kept;
    // - a new key goes after the section's last key (right after its header when it has
    //   none), or before the closing brace of an inline table;
    // - a missing section becomes a new table after the document's last table, before
    //   the comment lines that end the document.
    // A section that is a plain value or an array of tables, or a key that holds a table,
    // is left alone and the outcome says so.
    EditOutcome set_value(std::string_view section, std::string_view key, const Value& value);
    // set_value for each entry of `values` in order, with the same result, but the keys new
    // to a standard table go in as one block with one read of the text: thousands of keys
    // cost one pass, not one pass each. The first outcome that is not `changed` is returned.
    EditOutcome set_values(std::string_view section, const Table& values);

  private:
    Document() = default;
    // Splices the text and reads it afresh; false, and nothing changed, if it does not read.
    bool replace_text(std::size_t begin, std::size_t end, const std::string& replacement);
    std::string text_;
    DocValue root_;
    ReadLimits limits_;
    std::shared_ptr<const Layout> layout_;  // where each key and header stands in text_
};

}  // namespace velmora::server_launch::toml
