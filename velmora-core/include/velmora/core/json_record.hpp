// Reading a JSON text straight into a record, field by field, with the mapping errors that
// operators see when a file the system reads is wrong ("missing field `name`", "invalid type:
// integer `5`, expected a string"). Every error ends in " at line L column C": the line from
// 1, the column the count of bytes read on that line (0 before the first).
//
// A pull reader: the caller asks for what the record holds next, so nothing is built that
// the record does not keep. Files with a record of their own (the upgrade tables, the prune
// journal) all read through this one reader, so they word their errors alike.
//
//   JsonRecordReader in(text);
//   VELMORA_TRY_ASSIGN(auto form, in.begin_record("struct Journal"));
//   while (true) { VELMORA_TRY_ASSIGN(auto key, in.next_key()); if (!key) break; ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::core {

class JsonRecordReader {
  public:
    template <class T>
    using Result = std::expected<T, Error>;

    enum class Form { Object, Array };

    explicit JsonRecordReader(std::string_view text) : text_(text) {}

    // The top-level value opens: an object or an array, anything else is "invalid type: …,
    // expected <record>".
    [[nodiscard]] Result<Form> begin_record(std::string_view record);

    // In an object: the next key, or none at the closing brace.
    [[nodiscard]] Result<std::optional<std::string>> next_key();
    // In an array: whether another element follows (false at the closing bracket).
    [[nodiscard]] Result<bool> next_element();
    // An array of a fixed number of values must close now: "trailing comma" when only a comma
    // stands before the bracket, "trailing characters" for anything else.
    [[nodiscard]] Result<void> end_fixed_array();

    // Opens an array, or fails as "invalid type: …, expected <expectation>".
    [[nodiscard]] Result<void> begin_array(std::string_view expectation);
    [[nodiscard]] Result<std::string> read_string();
    [[nodiscard]] Result<std::int32_t> read_i32();

    // After the top-level value only whitespace may follow.
    [[nodiscard]] Result<void> finish();

    // An error at the reader's position, the position appended.
    [[nodiscard]] Error error(std::string_view message) const;

  private:
    void skip_whitespace();
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }
    // Reads the value here and tells what it is: "string \"x\"", "integer `5`", "map", ...
    [[nodiscard]] Result<std::string> describe_value(int depth);
    [[nodiscard]] Result<std::string> parse_string();
    [[nodiscard]] Result<std::string> parse_number_text(bool& integer);
    [[nodiscard]] Result<void> expect_literal(std::string_view word);
    [[nodiscard]] Result<std::string> unexpected(std::string_view expectation);

    void open() {
        ++depth_;
        first_ = (first_ << 1) | 1U;
    }
    void close() {
        --depth_;
        first_ >>= 1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // One bit per open container, innermost lowest: set until its first member or element.
    // Records nest a few levels; the depth is checked against the bits there are.
    std::uint64_t first_ = 0;
    int depth_ = 0;
};

}  // namespace velmora::core
