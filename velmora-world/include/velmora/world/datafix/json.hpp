// JSON values over Java strings: the form text components and similar data take inside NBT
// strings and in older packets. Numbers keep the text they were written with, so nothing is
// rounded on the way through; objects keep their members in insertion order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/nbt.hpp"

namespace velmora::datafix::json {

using core::JavaString;
using core::JavaStringView;

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct Null {
    friend bool operator==(Null, Null) = default;
};
struct Number {
    std::string text;  // ASCII, exactly as read or made
    friend bool operator==(const Number&, const Number&) = default;
};

struct Value {
    // Tags 0 to 5 in this order: Null, Bool, Number, String, Array, Object.
    using Data = std::variant<Null, bool, Number, JavaString, Array, Object>;
    Data data;

    Value() = default;
    Value(Null) {}
    explicit Value(bool b) : data(b) {}
    explicit Value(Number n) : data(std::move(n)) {}
    explicit Value(JavaString s) : data(std::move(s)) {}
    explicit Value(Array a) : data(std::move(a)) {}
    explicit Value(Object o) : data(std::move(o)) {}

    [[nodiscard]] static Value number(std::string text) { return Value(Number{std::move(text)}); }
    [[nodiscard]] static Value string(std::string_view utf8) {
        return Value(core::java_string_from_str(utf8));
    }
    // Members inserted in order: a repeated name keeps its first place and its last value.
    [[nodiscard]] static Value object(std::vector<std::pair<std::string, Value>> members);

    [[nodiscard]] std::size_t tag() const { return data.index(); }
    [[nodiscard]] bool is_null() const { return data.index() == 0; }
    [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&data); }
    [[nodiscard]] const Number* as_number() const { return std::get_if<Number>(&data); }
    [[nodiscard]] const JavaString* as_string() const { return std::get_if<JavaString>(&data); }
    [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data); }
    [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data); }
    [[nodiscard]] Array* as_array() { return std::get_if<Array>(&data); }
    [[nodiscard]] Object* as_object() { return std::get_if<Object>(&data); }

    // The first member named `key` of an object; none for a missing key or a non-object.
    [[nodiscard]] const Value* get(std::string_view key) const;
    [[nodiscard]] Value* get(std::string_view key);

    friend bool operator==(const Value& a, const Value& b);
};

struct Member {
    JavaString key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// Collects an object's members. Small objects search their keys linearly; from the 33rd
// member on an index keeps a hostile object with thousands of keys from costing n^2.
class ObjectBuilder {
  public:
    // A key already present takes the new value in its old place.
    void insert(JavaString key, Value value);
    [[nodiscard]] Object finish() &&;

  private:
    Object members_;
    std::unordered_map<JavaString, std::size_t> index_;
};

enum class Mode : std::uint8_t { Strict = 0, Lenient = 1, StrictAnyCase = 2 };

// The text is borrowed; `pos` is the next unread unit.
struct Reader {
    JavaStringView text;
    std::size_t pos = 0;
    Mode mode = Mode::Strict;
};

struct Skip {
    enum class Kind : std::uint8_t { End, Next, Error };
    Kind kind = Kind::End;
    char16_t unit = 0;  // the next unit, for Next; the position is left on it
};

inline constexpr unsigned max_depth = 255;

[[nodiscard]] Skip skip_whitespace(Reader& in);
// One value at the reader's position; the position is left just behind it.
[[nodiscard]] std::optional<Value> parse_value(Reader& in, unsigned depth);
// The body of a string whose opening quote was just read; consumes the closing quote.
[[nodiscard]] std::optional<JavaString> read_string(Reader& in, char16_t quote);
// The units up to the next delimiter, possibly none.
[[nodiscard]] JavaStringView read_literal(Reader& in);

// A whole text holding one value in the strict mode.
[[nodiscard]] std::optional<Value> parse(JavaStringView text);
// One lenient value; trailing text is tolerated only after a null.
[[nodiscard]] std::optional<Value> parse_lenient(JavaStringView text);

// Compact JSON; object members sorted by key.
void write(const Value& value, JavaString& out);
void write_quoted(JavaStringView units, JavaString& out);
[[nodiscard]] JavaString write(const Value& value);

// {"text":"..."} and {"translate":"..."} as JSON text.
[[nodiscard]] JavaString literal_text(const JavaString& text);
[[nodiscard]] JavaString translatable_text(std::string_view key);

// Null gives none; numbers become the narrowest integer tag when exact, else Float or Double.
[[nodiscard]] std::optional<core::NbtTag> to_nbt(const Value& value);
[[nodiscard]] Value from_nbt(const core::NbtTag& tag);

}  // namespace velmora::datafix::json
