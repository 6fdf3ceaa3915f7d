// Reading goes through nlohmann's event parser first, to limit the nesting and to word its
// faults the way the protocol's other servers word them; only a text that passed is then
// built into a value.
#include "velmora/mcp/json_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace velmora::mcp {

using nlohmann::json;

namespace {

// Follows where the parser is, so a fault can say what was being read.
class Checker final : public nlohmann::json_sax<json> {
  public:
    explicit Checker(std::string_view text) : text_(text) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open('{'); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override {
        describe(position, last_token, error.what());
        return false;
    }

    [[nodiscard]] const std::string& fault() const { return fault_; }

  private:
    static bool value() { return true; }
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
        open_.pop_back();
        return value();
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
        if (std::sscanf(std::string(what.substr(at)).c_str(), " at line %lu, column %lu", &line,
                        &column) == 2) {
            line_ = line;
            column_ = column;
        }
    }

    // One past the bracket that opens the first level past the limit.
    [[nodiscard]] std::size_t too_deep_position() const {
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
        std::size_t at = 0;
        for (std::size_t line = 1; line < line_ && at < text_.size(); ++line) {
            const std::size_t end = text_.find('\n', at);
            if (end == std::string_view::npos) return false;
            at = end + 1;
        }
        at = std::min(at + column_ - 1, text_.size());
        while (at > 0 && (text_[at - 1] == ' ' || text_[at - 1] == '\t' || text_[at - 1] == '\r' ||
                          text_[at - 1] == '\n'))
            --at;
        return at > 0 && text_[at - 1] == ',';
    }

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
            reason = "lone leading surrogate in hex escape";
        } else if (has("surrogate U+DC00..U+DFFF")) {
            reason = "invalid unicode code point";
        } else if (has("forbidden character after backslash")) {
            reason = "invalid escape";
        } else if (has("ill-formed UTF-8")) {
            reason = "invalid unicode code point";
        } else if (has("; expected end of input")) {
            reason = "trailing characters";
        } else if (has("invalid number") ||
                   (has("invalid literal") && !last_token.empty() &&
                    (last_token[0] == '-' || (last_token[0] >= '0' && last_token[0] <= '9')))) {
            reason = "invalid number";
        } else if (has("invalid literal")) {
            reason = "expected ident";
        } else if (at_end && open_.empty()) {
            reason = "EOF while parsing a value";
        } else if (at_end) {
            reason =
                open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
        } else if (has("expected ':'")) {
            reason = "expected `:`";
        } else if (has("while parsing object key")) {
            reason =
                has("unexpected '}'") && after_comma() ? "trailing comma" : "key must be a string";
        } else if (has("while parsing object")) {
            reason = "expected `,` or `}`";
        } else if (has("while parsing array")) {
            reason = "expected `,` or `]`";
        } else if (has("unexpected ']'") && after_comma()) {
            reason = "trailing comma";
        } else {
            reason = "expected value";
        }
        fault_ = fmt::format("{} at {}", reason, where());
    }

    std::string_view text_;
    std::vector<char> open_;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::string fault_;
};

}  // namespace

std::expected<json, std::string> parse_json(std::string_view text) {
    try {
        Checker checker(text);
        if (!json::sax_parse(text, &checker)) return std::unexpected(checker.fault());
        return json::parse(text);
    } catch (const json::exception& error) {
        // The checker passed the same text; a failure here is nlohmann's own wording.
        return std::unexpected(std::string(error.what()));
    }
}

std::string write_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::mcp
