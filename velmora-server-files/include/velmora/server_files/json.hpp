// The server files' small JSON module: one value type, one reader and two writers. The reader
// keeps what it read (numbers as written, members in first-seen order) so a file can be read
// and written back without drift; the pretty writer gives the player list files the layout the
// game itself writes (two-space indent, line feeds, nulls left out, HTML-safe strings).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::server_files {

struct JsonMember;

class JsonValue {
  public:
    struct Null {
        friend bool operator==(Null, Null) = default;
    };
    // A number kept as its written text ("1.50", "-0", "1E5").
    struct Number {
        std::string text;
        friend bool operator==(const Number&, const Number&) = default;
    };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;

    JsonValue() = default;
    JsonValue(Null) {}
    JsonValue(bool value) : value_(value) {}
    JsonValue(Number number) : value_(std::move(number)) {}
    JsonValue(std::string text) : value_(std::move(text)) {}
    JsonValue(const char* text) : value_(std::string(text)) {}
    JsonValue(Array array) : value_(std::move(array)) {}
    JsonValue(Object object) : value_(std::move(object)) {}

    [[nodiscard]] static JsonValue object() { return JsonValue(Object{}); }
    [[nodiscard]] static JsonValue number(std::string text) {
        return JsonValue(Number{std::move(text)});
    }

    [[nodiscard]] bool is_null() const { return std::holds_alternative<Null>(value_); }
    [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&value_); }
    [[nodiscard]] const Number* as_number() const { return std::get_if<Number>(&value_); }
    [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&value_); }
    [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&value_); }
    [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&value_); }
    [[nodiscard]] Array* as_array() { return std::get_if<Array>(&value_); }
    [[nodiscard]] Object* as_object() { return std::get_if<Object>(&value_); }

    // The member of that name (names compared byte for byte), or null when there is none or
    // this is not an object.
    [[nodiscard]] const JsonValue* find(std::string_view name) const;

    // Sets a member: a member of that name keeps its place and takes the new value, otherwise
    // the member is appended. Does nothing on a value that is not an object.
    void insert(std::string name, JsonValue value);

    friend bool operator==(const JsonValue&, const JsonValue&);

  private:
    std::variant<Null, bool, Number, std::string, Array, Object> value_;
};

struct JsonMember {
    std::string name;
    JsonValue value;
    friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

namespace json {

// Reads one value. With whole_document set, only white space may follow it ("Did not consume
// the entire document."); without it, the rest of the text is not looked at.
[[nodiscard]] std::expected<JsonValue, core::Error> parse(std::string_view text,
                                                          bool whole_document);

// Appends the value in the pretty layout at `depth` (0 for a document); no final line end.
void write_pretty(const JsonValue& value, std::string& out, int depth = 0);
// Appends the value with no white space; members holding null are kept.
void write_compact(const JsonValue& value, std::string& out);
// Appends the quoted, escaped text; html_safe also escapes & ' < = >.
void write_string(std::string_view text, std::string& out, bool html_safe);

}  // namespace json

}  // namespace velmora::server_files
