// Reading goes through nlohmann's event parser, in one pass: its own value builder makes the
// value, while the reader around it limits the nesting and words a fault the way the
// protocol's other servers word theirs.
#include "velmora/mcp/json_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace velmora::mcp {

using nlohmann::json;

namespace {

// Builds the value through nlohmann's own builder and follows where the parser is, so a
// fault can say what was being read.
class Reader {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // The builder keeps a reference to value_, so value_ must be declared before it and a Reader
    // must not be copied or moved. The false tells the builder to report faults by its return
    // value and not by throwing.
    explicit Reader(std::string_view text) : text_(text), builder_(value_, false) {}

    // The events are called by nlohmann's parser, and a false from any of them ends the parse.
    bool null() { return builder_.null(); }
    bool boolean(bool v) { return builder_.boolean(v); }
    bool number_integer(number_integer_t v) { return builder_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return builder_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& text) {
        return builder_.number_float(v, text);
    }
    bool string(string_t& v) { return builder_.string(v); }
    bool binary(binary_t& v) { return builder_.binary(v); }
    // The depth check runs first, so a level past the limit never reaches the builder.
    bool start_object(std::size_t n) { return open('{') && builder_.start_object(n); }
    bool key(string_t& v) { return builder_.key(v); }
    bool end_object() { return close() && builder_.end_object(); }
    bool start_array(std::size_t n) { return open('[') && builder_.start_array(n); }
    bool end_array() { return close() && builder_.end_array(); }

    // Called by the parser on a syntax fault. The text is worked out at once, while open_ still
    // shows which brackets were open.
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) {
        describe(position, last_token, error.what());
        return false;
    }

    [[nodiscard]] const std::string& fault() const { return fault_; }
    // Moves the value out, so it is for one call after a successful parse.
    [[nodiscard]] json take() { return std::move(value_); }

  private:
    // Levels 1 to 128 pass and the 129th is refused. The parser reports no error when an event
    // returns false, so the fault text has to be set here.
    bool open(char kind) {
        if (open_.size() >= max_json_depth) {
            line_ = 1;
            column_ = too_deep_position();
            fault_ = fmt::format("recursion limit exceeded at {}", where());
            return false;
        }
        open_.push_back(kind);
        return true;
    }
    bool close() {
        // The parser sends an end event only after its matching start, so open_ is not empty here.
        open_.pop_back();
        return true;
    }

    // "line L column C" of where the parser stopped, both counted from 1.
    [[nodiscard]] std::string where() const {
        return fmt::format("line {} column {}", line_, column_);
    }

    // Takes the place from nlohmann's text ("... at line 1, column 2: ..."), which counts as
    // the protocol's other readers do; `position` (bytes read) stands in when it is missing.
    void locate(std::size_t position, std::string_view what) {
        line_ = 1;
        column_ = std::max<std::size_t>(position, 1);
        const std::size_t at = what.find(" at line ");
        if (at == std::string_view::npos) return;
        unsigned long line = 0;
        unsigned long column = 0;
        // The view has no terminating zero, hence the copy for sscanf. Both numbers must be read
        // before either replaces the fallback.
        if (std::sscanf(std::string(what.substr(at)).c_str(), " at line %lu, column %lu", &line,
                        &column) == 2) {
            line_ = line;
            column_ = column;
        }
    }

    // One past the bracket that opens the first level past the limit.
    [[nodiscard]] std::size_t too_deep_position() const {
        // The start event carries no position, so the text is scanned again from the beginning.
        // Brackets inside strings don't count, and a quote after a backslash doesn't end a string.
        // For 129 "[" in a row, depth passes 128 at index 128 and the result is 129.
        std::size_t depth = 0;
        bool in_string = false;
        bool escaped = false;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            const char c = text_[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > max_json_depth) return i + 1;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
        }
        return text_.size();
    }

    // Whether the character the parser stopped at comes after a comma.
    [[nodiscard]] bool after_comma() const {
        // Turns line_ and column_ back into an offset, then steps back over white space. In
        // {"a":1,} the fault is at column 8, so at is 7 and the character before it is the comma.
        std::size_t at = 0;
        for (std::size_t line = 1; line < line_ && at < text_.size(); ++line) {
            const std::size_t end = text_.find('\n', at);
            // Fewer lines than the fault names means the place can't be found, which counts as no
            // comma.
            if (end == std::string_view::npos) return false;
            at = end + 1;
        }
        at = std::min(at + column_ - 1, text_.size());
        while (at > 0 && (text_[at - 1] == ' ' || text_[at - 1] == '\t' || text_[at - 1] == '\r' ||
                          text_[at - 1] == '\n'))
            --at;
        return at > 0 && text_[at - 1] == ',';
    }

    // Picks the wording by looking for known phrases in nlohmann's message, and the order of the
    // tests matters. Faults inside a token come first, because their messages also name the
    // surrounding context. "while parsing object key" must be tested before "while parsing
    // object", which is part of it.
    void describe(std::size_t position, const std::string& last_token, std::string_view what) {
        locate(position, what);
        const auto has = [&](std::string_view part) {
            return what.find(part) != std::string_view::npos;
        };
        const bool at_end = has("unexpected end of input");
        std::string_view reason;
        if (has("missing closing quote")) {
            reason = "EOF while parsing a string";
        } else if (has("control character")) {
            reason = "control character (\\u0000-\\u001F) found while parsing a string";
        } else if (has("must be followed by 4 hex digits")) {
            reason = "unexpected end of hex escape";
        } else if (has("surrogate U+D800..U+DBFF")) {
            // nlohmann's two surrogate messages each name both ranges; the word "surrogate"
            // directly before a range tells which half was at fault.
            reason = "lone leading surrogate in hex escape";
        } else if (has("surrogate U+DC00..U+DFFF")) {
            reason = "invalid unicode code point";
        } else if (has("forbidden character after backslash")) {
            reason = "invalid escape";
        } else if (has("ill-formed UTF-8")) {
            reason = "invalid unicode code point";
        } else if (has("number overflow")) {
            reason = "number out of range";
        } else if (has("; expected end of input")) {
            // The "; " in the test matters: "unexpected end of input" contains "expected end of
            // input", so without it truncated text would be called trailing characters.
            reason = "trailing characters";
        } else if (has("invalid number") ||
                   (has("invalid literal") && !last_token.empty() &&
                    (last_token[0] == '-' || (last_token[0] >= '0' && last_token[0] <= '9')))) {
            // A bad literal that starts with a digit or "-" is worded as a number fault;
            // last_token is checked for being empty before its first character is read.
            reason = "invalid number";
        } else if (has("invalid literal")) {
            reason = "expected ident";
        } else if (at_end && open_.empty()) {
            reason = "EOF while parsing a value";
        } else if (at_end) {
            // The innermost open bracket decides: "[1,{" ends inside an object, "[1" inside a
            // list.
            reason =
                open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
        } else if (has("expected ':'")) {
            reason = "expected `:`";
        } else if (has("while parsing object key")) {
            // "{"a":1,}" is a trailing comma, while "{1" is a key of the wrong kind.
            reason =
                has("unexpected '}'") && after_comma() ? "trailing comma" : "key must be a string";
        } else if (has("while parsing object")) {
            reason = "expected `,` or `}`";
        } else if (has("while parsing array")) {
            reason = "expected `,` or `]`";
        } else if (has("unexpected ']'") && after_comma()) {
            // Covers "[1,]", where the parser was expecting a value and so doesn't mention an
            // array.
            reason = "trailing comma";
        } else {
            reason = "expected value";
        }
        fault_ = fmt::format("{} at {}", reason, where());
    }

    std::string_view text_;
    json value_;
    nlohmann::detail::json_sax_dom_parser<json> builder_;
    std::vector<char> open_;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::string fault_;
};

}  // namespace

std::expected<json, std::string> parse_json(std::string_view text) {
    try {
        Reader reader(text);
        // By now the fault has been set, either by describe for a syntax fault or by open for too
        // deep nesting.
        if (!json::sax_parse(text, &reader)) return std::unexpected(reader.fault());
        return reader.take();
    } catch (const json::exception& error) {
        // The builder is told not to throw; should it still, its wording is the fault.
        return std::unexpected(std::string(error.what()));
    }
}

std::string write_json(const json& value) {
    // The indent of -1 keeps the output on one line, and line breaks inside strings are escaped,
    // so the text can be framed by "\n". The replace handler avoids the exception that dump would
    // otherwise throw on invalid UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::mcp
