// The TOML 1.0 reader. It builds the tree in an arena of nodes addressed by index (so that
// growing one table never moves another under a held reference), checks TOML's rules on
// defining tables as it goes, and only at the end turns the arena into the sorted DocValue
// tree. Nesting of every kind counts against one depth limit, so neither the parse nor the
// later walk or destruction of the tree can run the stack out.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include "velmora/core/utf8.hpp"

#include <fmt/format.h>

#include "toml/parse_tree.hpp"
#include "velmora/core/try.hpp"

namespace velmora::server_launch::toml {

// Reads TOML text with one cursor, `pos_`, which run moves forward, sending headers to
// parse_header and key/value lines to parse_statement. A header picks the table in `current_`;
// each statement after it parses a value into a new node and hands its index to assign, which
// hangs it in that table. Both also record their place in `layout_`, so tree and layout come from
// the same pass. The first error ends the parse and no partial result is returned. An object is
// good for one run, since cursor, nodes and counters carry over.
class DocumentBuilder {
  public:
    // Keeps a view of the text, not a copy, so the caller's text must live until run returns.
    DocumentBuilder(std::string_view text, const ReadLimits& limits)
        : text_(text), limits_(limits) {}

    std::expected<ParsedText, ParseError> run();

  private:
    // How a node came to be, which decides what may be added to it later: a header may define an
    // implicit table, dotted keys may pass only through dotted ones, and a table_array takes
    // further elements while a plain array does not.
    enum class NodeForm : std::uint8_t {
        value,
        header,
        dotted,
        implicit,
        inline_table,
        array,
        table_array
    };

    // One slot of the arena, with room for every kind of value. Only the fields that fit `kind`
    // are filled; convert copies the scalar ones regardless, so each needs a default.
    struct Node {
        Kind kind = Kind::table;
        NodeForm form = NodeForm::implicit;
        Span span;
        // Levels below the root, which is 0. Under `[a.b]` the table b is at 2 and a plain key in
        // it at 3.
        std::size_t depth = 0;
        std::string string;
        std::int64_t integer = 0;
        double floating = 0;
        bool boolean = false;
        DateTime date_time;
        std::vector<std::size_t> elements;                   // arrays
        // Runs in parallel with `children`: position i is the same key in both, in order of first
        // appearance.
        std::vector<std::pair<std::string, Span>> keys;      // tables: key and key span
        std::vector<std::size_t> children;                   // tables: node per key
        // The position counts within `keys` and `children` and is not an index into `nodes_`;
        // child takes that second step.
        std::unordered_map<std::string, std::size_t> index;  // tables: key to position
        bool frozen = false;  // inline tables and their insides take no more keys
    };

    // The text is the key after unquoting and escapes, the span covers it as written: `"a\tb"` has
    // a text of 3 characters and a span of 6 bytes.
    struct KeyPart {
        std::string text;
        Span span;
    };

    using Fail = std::unexpected<ParseError>;

    // --- errors and the cursor
    Fail fail(std::string message, std::size_t begin, std::size_t end) const {
        // A span never reaches past the text, also for an error found by looking ahead.
        begin = std::min(begin, text_.size());
        // An empty range is widened to one byte, except at the end of the text, where it stays
        // empty: with 10 bytes and begin 10, the end is cut back from 11 to 10.
        end = std::min(end <= begin ? begin + 1 : end, text_.size());
        return Fail(ParseError{std::move(message), Span{begin, std::max(end, begin)}});
    }
    Fail fail_here(std::string message) const { return fail(std::move(message), pos_, pos_ + 1); }
    bool at_end() const { return pos_ >= text_.size(); }
    // Gives '\0' past the end, so callers can look ahead without a bounds test. A NUL byte in the
    // text looks the same, so loops that must tell the two apart ask at_end.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    void skip_spaces() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
    }
    // A lone '\r' does not count as a newline; callers turn it into an error.
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    // Call only when at_newline holds: it steps over one or two bytes without checking them.
    void take_newline() { pos_ += peek() == '\r' ? 2 : 1; }

    std::expected<void, ParseError> skip_comment();
    // Spaces, an optional comment, then a newline or the end of the text.
    std::expected<void, ParseError> finish_line();
    // Spaces, newlines and comments, inside arrays.
    std::expected<void, ParseError> skip_blank_and_comments();

    // --- pieces
    std::expected<std::vector<KeyPart>, ParseError> parse_key();
    std::expected<std::string, ParseError> parse_basic_string(bool multiline);
    std::expected<std::string, ParseError> parse_literal_string(bool multiline);
    std::expected<bool, ParseError> take_quotes(char quote, bool multiline, std::string& out);
    // Gives the index in `nodes_` of the finished value, as parse_array and parse_inline_table do.
    std::expected<std::size_t, ParseError> parse_value(std::size_t depth);
    std::expected<void, ParseError> parse_scalar_token(Node& node);
    std::expected<void, ParseError> parse_number(std::string_view token, Node& node);
    // False leaves the cursor and the node untouched, so the text can still be read as a number.
    // An error means that it began like a date or time but is malformed.
    std::expected<bool, ParseError> try_date_time(Node& node);
    std::expected<std::size_t, ParseError> parse_array(std::size_t depth);
    std::expected<std::size_t, ParseError> parse_inline_table(std::size_t depth);

    // --- the tree
    std::size_t new_node(Node node) {
        // Growing the vector may move every node, so a reference into `nodes_` taken before this
        // call must not be used after it. Indexes stay good.
        nodes_.push_back(std::move(node));
        return nodes_.size() - 1;
    }
    std::optional<std::size_t> child(std::size_t table, const std::string& key) const {
        const auto& idx = nodes_[table].index;
        auto it = idx.find(key);
        if (it == idx.end()) return std::nullopt;
        return nodes_[table].children[it->second];
    }
    // The caller must have found the key absent with child first. On a duplicate, emplace would
    // keep the old index entry while the two vectors still grew.
    void add_child(std::size_t table, const KeyPart& key, std::size_t node) {
        auto& t = nodes_[table];
        t.index.emplace(key.text, t.children.size());
        t.keys.emplace_back(key.text, key.span);
        t.children.push_back(node);
    }
    std::expected<std::size_t, ParseError> check_depth(std::size_t depth, Span where) const {
        // The limit itself is allowed: with max_depth 3, depth 3 passes and 4 fails.
        if (depth > limits_.max_depth)
            return fail(fmt::format("nesting deeper than {} levels", limits_.max_depth),
                        where.begin, where.end);
        return depth;
    }
    std::expected<void, ParseError> check_count(Span where) const {
        // The root counts too. With max_values 4, `a = 1` brings the sum to 3 (root, key, value),
        // the next key makes it 4, and that key's value is refused.
        if (nodes_.size() + key_parts_ >= limits_.max_values)
            return fail(fmt::format("more than {} values, tables and keys", limits_.max_values),
                        where.begin, where.end);
        return {};
    }
    // Walks the dotted key of a key/value pair from `table`, creating dotted tables, and
    // stores `value` under the last part.
    std::expected<void, ParseError> assign(std::size_t table, const std::vector<KeyPart>& keys,
                                           std::size_t value);
    std::expected<void, ParseError> parse_header();
    std::expected<void, ParseError> parse_statement();
    DocValue convert(std::size_t node) const;

    std::string_view text_;
    ReadLimits limits_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;  // past a leading byte-order mark
    // Nodes are appended and not removed during a parse. Slot 0 is the root.
    std::vector<Node> nodes_;
    // Key parts read so far. A repeated name counts again: the second `a` in `a.x` and `a.y` adds
    // to this though it makes no new node.
    std::size_t key_parts_ = 0;
    std::size_t current_ = 0;  // the table whose body is being read
    // Replaced at each header, not changed in place, because the statements already recorded share
    // the older path.
    std::shared_ptr<const std::vector<std::string>> current_header_;  // null at the root
    bool current_is_array_ = false;
    Layout layout_;
};

namespace {

// Also tells where a bare value ends, so that `truex` is not taken for `true` with something left
// over.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes from 0x80 up pass, as parts of longer UTF-8 sequences. The parameter is unsigned because a
// signed char would make them negative, hence below 0x20.
bool is_control(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Length of the valid UTF-8 sequence at `s`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const core::Utf8Char c = core::decode_utf8_at(s, i);
    return c.well_formed ? c.length : 0;
}

std::string dotted(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

// Digits with single underscores between them (never leading, trailing or doubled).
bool valid_digit_groups(std::string_view s, bool (*digit)(char)) {
    // Testing the last character here also keeps `s[i + 1]` below in range, since an underscore
    // can't be the last one.
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // `1_000` passes; `1__0` fails because the first underscore is followed by another.
            if (!digit(s[i + 1])) return false;
        } else if (!digit(s[i])) {
            return false;
        }
    }
    return true;
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
bool is_binary(char c) {
    return c == '0' || c == '1';
}

// std::from_chars would stop at an underscore, so digits go through here after valid_digit_groups
// has approved them.
std::string without_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Roughly the power of ten of a float literal (digits, ".", exponent): above 0 for a number
// of at least 1. Only its sign matters, to tell overflow from underflow.
long decimal_magnitude(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    const std::size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view x = s.substr(e + 1);
        const bool negative = !x.empty() && x[0] == '-';
        if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
        // The cap keeps a very long exponent from overflowing; a million is already far beyond the
        // range of a double.
        for (char c : x) exponent = std::min(exponent * 10 + (c - '0'), 1000000L);
        if (negative) exponent = -exponent;
    }
    // Without a point, the minimum turns npos into the length, which puts the point after the last
    // digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // All digits are zero, so the number is zero whatever its exponent and counts as small.
    if (first == std::string_view::npos) return -1;
    // `12.5e3` has its first digit at 0 and its point at 2, giving 2 + 3 = 5. `0.001` has them at
    // 4 and 1, giving -2.
    const long position =
        first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
    return position + exponent;
}

// The month must be 1 to 12, since it indexes the table; try_date_time tests it earlier in the
// same condition.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

}  // namespace

// Stops in front of the newline, so that the caller still sees it. Does nothing when the cursor
// isn't on `#`.
std::expected<void, ParseError> DocumentBuilder::skip_comment() {
    if (peek() != '#') return {};
    while (!at_end() && !at_newline()) {
        const auto c = static_cast<unsigned char>(peek());
        // The loop has already stopped at "\r\n", so a '\r' that gets here stands alone.
        if (c == '\r') return fail_here("a carriage return must be followed by a line feed");
        if (is_control(c)) return fail_here("control character in a comment");
        ++pos_;
    }
    return {};
}

// Leaves the cursor on the newline: parse_header and parse_statement save that place as line_end,
// and run takes the newline afterwards.
std::expected<void, ParseError> DocumentBuilder::finish_line() {
    skip_spaces();
    if (auto r = skip_comment(); !r) return r;
    if (at_end()) return {};
    if (!at_newline()) return fail_here("expected a newline or the end of the line's comment");
    return {};
}

// At the end of the text it returns without an error; parse_array is the one to report the missing
// bracket.
std::expected<void, ParseError> DocumentBuilder::skip_blank_and_comments() {
    for (;;) {
        skip_spaces();
        if (peek() == '#') {
            if (auto r = skip_comment(); !r) return r;
        } else if (at_newline()) {
            take_newline();
        } else {
            return {};
        }
    }
}

// Leaves the cursor past the spaces after the key, and the caller checks for `=` or `]`. The list
// has at least one part, which callers rely on when they use keys.back(). After a dot the loop
// wants another part, so `a.` fails with "expected a key".
std::expected<std::vector<DocumentBuilder::KeyPart>, ParseError> DocumentBuilder::parse_key() {
    std::vector<KeyPart> parts;
    for (;;) {
        skip_spaces();
        const std::size_t begin = pos_;
        KeyPart part;
        if (peek() == '"') {
            // Without this test `"""` would be read as the empty key `""` followed by a stray
            // quote.
            if (peek(1) == '"' && peek(2) == '"')
                return fail_here("a key can't be a multi-line string");
            VELMORA_TRY_ASSIGN(part.text, parse_basic_string(false));
        } else if (peek() == '\'') {
            if (peek(1) == '\'' && peek(2) == '\'')
                return fail_here("a key can't be a multi-line string");
            VELMORA_TRY_ASSIGN(part.text, parse_literal_string(false));
        } else if (is_bare_key_char(peek())) {
            while (!at_end() && is_bare_key_char(peek())) ++pos_;
            part.text = std::string(text_.substr(begin, pos_ - begin));
        } else {
            return fail_here("expected a key");
        }
        // Taken before the spaces are skipped, so the parts of `a . b` have spans of one byte
        // each.
        part.span = Span{begin, pos_};
        VELMORA_TRY(check_count(part.span));
        ++key_parts_;
        parts.push_back(std::move(part));
        // Refuses an overlong dotted key before assign or parse_header makes a node for any of its
        // parts.
        if (parts.size() > limits_.max_depth)
            return fail(fmt::format("nesting deeper than {} levels", limits_.max_depth), begin,
                        pos_);
        skip_spaces();
        if (peek() != '.') return parts;
        ++pos_;
    }
}

// At a quote inside a string: true when it closes the string; quotes that belong to the text
// (up to two before a multi-line string's closing three) are appended to it.
std::expected<bool, ParseError> DocumentBuilder::take_quotes(char quote, bool multiline,
                                                             std::string& out) {
    if (!multiline) {
        ++pos_;
        return true;
    }
    std::size_t run = 0;
    while (peek(run) == quote) ++run;
    if (run >= 3) {
        if (run > 5) return fail("too many quotes at the end of a string", pos_, pos_ + run);
        // A run of 5 quotes appends 2 and closes the string; a run of 3 appends none.
        out.append(run - 3, quote);
        pos_ += run;
        return true;
    }
    out.append(run, quote);
    pos_ += run;
    return false;
}

// Starts on the opening quote and ends after the closing one, returning the text with its escapes
// decoded. `open` is kept so that an unterminated string is marked from its start.
std::expected<std::string, ParseError> DocumentBuilder::parse_basic_string(bool multiline) {
    const std::size_t open = pos_;
    pos_ += multiline ? 3 : 1;
    std::string out;
    // A newline right after the opening quotes is not part of the string.
    if (multiline && at_newline()) take_newline();
    for (;;) {
        if (at_end()) return fail("unterminated string", open, pos_);
        const char c = peek();
        if (c == '"') {
            VELMORA_TRY_ASSIGN(const bool closed, take_quotes('"', multiline, out));
            if (closed) return out;
            continue;
        }
        if (c == '\\') {
            const std::size_t esc = pos_;
            ++pos_;
            const char e = peek();
            if (multiline && (e == ' ' || e == '\t' || e == '\n' || e == '\r')) {
                // A line-ending backslash: drop the white space and newlines that follow.
                std::size_t look = pos_;
                while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t')) ++look;
                pos_ = look;
                if (!at_newline()) return fail("invalid escape sequence", esc, pos_);
                // Runs over blank lines and indentation too: `a \`, a newline and then `   b` give
                // `a b`, where the space is the one before the backslash.
                while (!at_end() && (peek() == ' ' || peek() == '\t' || at_newline())) {
                    if (at_newline())
                        take_newline();
                    else
                        ++pos_;
                }
                continue;
            }
            switch (e) {
                case 'b':
                    out += '\b';
                    ++pos_;
                    continue;
                case 't':
                    out += '\t';
                    ++pos_;
                    continue;
                case 'n':
                    out += '\n';
                    ++pos_;
                    continue;
                case 'f':
                    out += '\f';
                    ++pos_;
                    continue;
                case 'r':
                    out += '\r';
                    ++pos_;
                    continue;
                case '"':
                    out += '"';
                    ++pos_;
                    continue;
                case '\\':
                    out += '\\';
                    ++pos_;
                    continue;
                case 'u':
                case 'U': {
                    // Eight hex digits fill 32 bits exactly, so `cp` can't overflow before its
                    // range is tested.
                    const std::size_t digits = e == 'u' ? 4 : 8;
                    ++pos_;
                    std::uint32_t cp = 0;
                    for (std::size_t k = 0; k < digits; ++k) {
                        const char h = peek();
                        if (!is_hex(h)) return fail("invalid unicode escape", esc, pos_ + 1);
                        // `| 0x20` turns an upper-case letter into lower case: 'C' becomes 'c',
                        // and 'c' - 'a' + 10 is 12. is_hex has already ruled out other characters.
                        cp = cp * 16 + static_cast<std::uint32_t>(
                                           is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                        ++pos_;
                    }
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        return fail("unicode escape is not a scalar value", esc, pos_);
                    core::append_utf8(out, static_cast<char32_t>(cp));
                    continue;
                }
                default:
                    return fail("invalid escape sequence", esc, pos_ + 1);
            }
        }
        // Must come before the control character test, which would refuse both bytes. Either form
        // of newline is stored as "\n", so the value doesn't depend on the file's line endings.
        if (c == '\r' || c == '\n') {
            if (!multiline) return fail("unterminated string", open, pos_);
            if (!at_newline())
                return fail_here("a carriage return must be followed by a line feed");
            if (c == '\r') ++pos_;
            out += '\n';
            ++pos_;
            continue;
        }
        if (is_control(static_cast<unsigned char>(c)))
            return fail_here("control character in a string");
        // Copies byte by byte; longer UTF-8 sequences arrive whole because run has checked the
        // entire text beforehand.
        out += c;
        ++pos_;
    }
}

// Works as parse_basic_string does, except that a backslash is plain text: `'C:\n'` gives four
// characters.
std::expected<std::string, ParseError> DocumentBuilder::parse_literal_string(bool multiline) {
    const std::size_t open = pos_;
    pos_ += multiline ? 3 : 1;
    std::string out;
    if (multiline && at_newline()) take_newline();
    for (;;) {
        if (at_end()) return fail("unterminated string", open, pos_);
        const char c = peek();
        if (c == '\'') {
            VELMORA_TRY_ASSIGN(const bool closed, take_quotes('\'', multiline, out));
            if (closed) return out;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!multiline) return fail("unterminated string", open, pos_);
            if (!at_newline())
                return fail_here("a carriage return must be followed by a line feed");
            if (c == '\r') ++pos_;
            out += '\n';
            ++pos_;
            continue;
        }
        if (is_control(static_cast<unsigned char>(c)))
            return fail_here("control character in a string");
        out += c;
        ++pos_;
    }
}

std::expected<bool, ParseError> DocumentBuilder::try_date_time(Node& node) {
    const std::size_t begin = pos_;
    auto digits = [&](std::size_t at, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            if (!is_digit(peek(at + k))) return false;
        return true;
    };
    // Call only after `digits` has passed for the same range. Both count from `pos_`, so offsets
    // start again from 0 once the cursor has moved past the date or the time.
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) v = v * 10 + (peek(at + k) - '0');
        return v;
    };
    // Four digits and `-`, or two digits and `:`, can't begin a valid number, so from here on a
    // mismatch is an error and not a reason to try another reading.
    const bool has_date = digits(0, 4) && peek(4) == '-';
    const bool has_time_only = digits(0, 2) && peek(2) == ':';
    if (!has_date && !has_time_only) return false;
    auto bad = [&] { return fail("invalid date-time", begin, pos_ + 1); };

    DateTime dt;
    // May leave the cursor part of the way through when it returns false. That only affects where
    // the reported error ends, since each false leads to bad().
    auto parse_time = [&]() -> bool {
        if (!digits(0, 2) || peek(2) != ':' || !digits(3, 2) || peek(5) != ':' || !digits(6, 2))
            return false;
        LocalTime t;
        const int h = number(0, 2), m = number(3, 2), s = number(6, 2);
        if (h > 23 || m > 59 || s > 59) return false;
        t.hour = static_cast<std::uint8_t>(h);
        t.minute = static_cast<std::uint8_t>(m);
        t.second = static_cast<std::uint8_t>(s);
        pos_ += 8;
        if (peek() == '.') {
            std::size_t n = 0;
            while (is_digit(peek(1 + n))) ++n;
            if (n == 0) return false;
            std::uint64_t frac = 0;
            // Scales the fraction to nine digits: `.5` becomes 500000000, while `.1234567891` is
            // cut to 123456789. The cursor still moves past all the digits.
            for (std::size_t k = 0; k < 9; ++k)
                frac = frac * 10 + (k < n ? static_cast<std::uint64_t>(peek(1 + k) - '0') : 0);
            t.nanosecond = static_cast<std::uint32_t>(frac);
            t.fraction_digits = static_cast<std::uint8_t>(std::min<std::size_t>(n, 9));
            pos_ += 1 + n;
        }
        dt.time = t;
        return true;
    };

    if (has_date) {
        if (!digits(5, 2) || peek(7) != '-' || !digits(8, 2)) return bad();
        const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
        // The month is tested before days_in_month is called with it. `2023-02-29` fails here, as
        // that February has 28 days.
        if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return bad();
        dt.date = LocalDate{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(mo),
                            static_cast<std::uint8_t>(d)};
        pos_ += 10;
        const char sep = peek();
        // A space may separate date and time or simply follow a date, so two digits and a colon
        // must come after it. In `1979-05-27 # note` the value is the date alone.
        const bool time_follows =
            (sep == 'T' || sep == 't') ||
            (sep == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
        if (time_follows) {
            ++pos_;
            if (!parse_time()) return bad();
            if (peek() == 'Z' || peek() == 'z') {
                dt.offset_minutes = 0;
                // Keeps `Z` apart from `+00:00`, which has the same offset of 0.
                dt.offset_is_z = true;
                ++pos_;
            } else if (peek() == '+' || peek() == '-') {
                if (!digits(1, 2) || peek(3) != ':' || !digits(4, 2)) return bad();
                const int oh = number(1, 2), om = number(4, 2);
                if (oh > 23 || om > 59) return bad();
                const int sign = peek() == '-' ? -1 : 1;
                // The sign covers hours and minutes together: `-07:30` is -(7 * 60 + 30) = -450.
                dt.offset_minutes = static_cast<std::int16_t>(sign * (oh * 60 + om));
                pos_ += 6;
            }
        } else if (sep == 'T' || sep == 't') {
            return bad();
        }
    } else if (!parse_time()) {
        return bad();
    }
    // The value has to end here. This also refuses an offset on a time without a date, such as
    // `12:30:00Z`.
    if (!at_end() && (is_bare_key_char(peek()) || peek() == ':' || peek() == '.' || peek() == '+'))
        return bad();
    node.kind = Kind::date_time;
    node.date_time = dt;
    return true;
}

// Expects the cursor just past `token`, since the start of the error span is counted back from it.
// Tries inf and nan first, then the prefixed bases, then decimal numbers.
std::expected<void, ParseError> DocumentBuilder::parse_number(std::string_view token, Node& node) {
    const std::size_t begin = pos_ - token.size();
    auto bad = [&](std::string_view what) { return fail(std::string(what), begin, pos_); };
    std::string_view body = token;
    bool negative = false;
    const bool has_sign = !body.empty() && (body[0] == '+' || body[0] == '-');
    if (has_sign) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
        node.kind = Kind::floating;
        node.floating = body == "inf" ? std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::quiet_NaN();
        if (negative) node.floating = -node.floating;
        return {};
    }
    // A bare `0x` is too short for this branch and fails further down as an invalid number.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        if (has_sign) return bad("invalid integer");
        const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        const auto digits = body.substr(2);
        if (!valid_digit_groups(digits, base == 16 ? is_hex : base == 8 ? is_octal : is_binary))
            return bad("invalid integer");
        const std::string plain = without_underscores(digits);
        std::uint64_t v = 0;
        auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v, base);
        // Read as unsigned, so the top half needs its own test: 0x7FFFFFFFFFFFFFFF is the largest
        // accepted, and 0x8000000000000000 is refused though it fits in 64 bits.
        if (r.ec != std::errc() ||
            v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return bad("integer out of range");
        node.kind = Kind::integer;
        node.integer = static_cast<std::int64_t>(v);
        return {};
    }
    // Split into integer part, fraction and exponent to hold each to TOML's rules.
    std::size_t i = 0;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
    const std::string_view int_part = body.substr(0, i);
    if (!valid_digit_groups(int_part, is_digit)) return bad("invalid number");
    // `0` and `0.5` pass, `01` does not.
    if (int_part.size() > 1 && int_part[0] == '0') return bad("leading zeros are not allowed");
    bool is_float = false;
    if (i < body.size() && body[i] == '.') {
        is_float = true;
        // Steps over the point. With nothing after it, as in `1.`, the fraction is empty and
        // valid_digit_groups refuses it.
        const std::size_t f = ++i;
        while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
        if (!valid_digit_groups(body.substr(f, i - f), is_digit)) return bad("invalid float");
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        is_float = true;
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t e = i;
        while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
        if (!valid_digit_groups(body.substr(e, i - e), is_digit)) return bad("invalid float");
    }
    // Anything left over, such as the second point in `1.2.3`, makes the whole token invalid.
    if (i != body.size()) return bad("invalid number");
    // std::from_chars takes a leading `-` but not a `+`, so only the plus is dropped: `+1_000`
    // becomes `1000`.
    const std::string plain = without_underscores(token[0] == '+' ? token.substr(1) : token);
    if (is_float) {
        double v = 0;
        auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v);
        if (r.ec == std::errc::result_out_of_range) {
            // Too small reads as zero, as other readers do; only too large is refused.
            if (decimal_magnitude(plain) > 0) return bad("float out of range");
            // `-1e-400` has magnitude 1 - 400 = -399 and reads as -0.0; `1e400` has 401 and was
            // refused above.
            v = plain[0] == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) {
            return bad("invalid float");
        }
        node.kind = Kind::floating;
        node.floating = v;
        return {};
    }
    std::int64_t v = 0;
    // The sign is parsed along with the digits, so the smallest 64-bit value, whose positive
    // counterpart would not fit, is read correctly.
    auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    if (r.ec != std::errc() || r.ptr != plain.data() + plain.size())
        return bad("integer out of range");
    node.kind = Kind::integer;
    node.integer = v;
    return {};
}

std::expected<void, ParseError> DocumentBuilder::parse_scalar_token(Node& node) {
    const char c = peek();
    if (text_.compare(pos_, 4, "true") == 0 &&
        (pos_ + 4 >= text_.size() || !is_bare_key_char(text_[pos_ + 4]))) {
        node.kind = Kind::boolean;
        node.boolean = true;
        pos_ += 4;
        return {};
    }
    if (text_.compare(pos_, 5, "false") == 0 &&
        (pos_ + 5 >= text_.size() || !is_bare_key_char(text_[pos_ + 5]))) {
        node.kind = Kind::boolean;
        node.boolean = false;
        pos_ += 5;
        return {};
    }
    if (is_digit(c)) {
        // Must come before the number branch, which would gather `1979-05-27` into one token and
        // refuse it.
        VELMORA_TRY_ASSIGN(const bool date_time, try_date_time(node));
        if (date_time) return {};
    }
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
        // Takes letters as well, so that `12abc` is reported as one bad number and not as 12
        // followed by something unexpected.
        const std::size_t begin = pos_;
        while (!at_end() && (is_bare_key_char(peek()) || peek() == '.' || peek() == '+')) ++pos_;
        return parse_number(text_.substr(begin, pos_ - begin), node);
    }
    return fail_here("expected a value");
}

// Arrays and inline tables call back into this method for their contents. Checking depth and count
// before going down is what bounds that recursion.
std::expected<std::size_t, ParseError> DocumentBuilder::parse_value(std::size_t depth) {
    const std::size_t begin = pos_;
    VELMORA_TRY(check_depth(depth, Span{begin, begin + 1}));
    VELMORA_TRY(check_count(Span{begin, begin + 1}));
    const char c = peek();
    if (c == '[') return parse_array(depth);
    if (c == '{') return parse_inline_table(depth);
    Node node;
    node.form = NodeForm::value;
    node.depth = depth;
    if (c == '"' || c == '\'') {
        const bool multiline = peek(1) == c && peek(2) == c;
        VELMORA_TRY_ASSIGN(node.string, c == '"' ? parse_basic_string(multiline)
                                                 : parse_literal_string(multiline));
        node.kind = Kind::string;
    } else {
        VELMORA_TRY(parse_scalar_token(node));
    }
    node.span = Span{begin, pos_};
    return new_node(std::move(node));
}

// Built in a local and stored after its elements, because parsing them may grow `nodes_`.
std::expected<std::size_t, ParseError> DocumentBuilder::parse_array(std::size_t depth) {
    Node node;
    node.kind = Kind::array;
    node.form = NodeForm::array;
    node.depth = depth;
    const std::size_t begin = pos_++;
    for (;;) {
        VELMORA_TRY(skip_blank_and_comments());
        // Being at the top of the loop, this ends both `[]` and an array with a trailing comma,
        // such as `[1, 2,]`. `[,]` goes on to parse_value and fails there.
        if (peek() == ']') break;
        if (at_end()) return fail("unterminated array", begin, pos_);
        VELMORA_TRY_ASSIGN(const std::size_t element, parse_value(depth + 1));
        node.elements.push_back(element);
        VELMORA_TRY(skip_blank_and_comments());
        if (peek() == ',') {
            ++pos_;
            continue;
        }
        if (peek() == ']') break;
        return fail_here("expected `,` or `]` in an array");
    }
    ++pos_;
    node.span = Span{begin, pos_};
    return new_node(std::move(node));
}

std::expected<std::size_t, ParseError> DocumentBuilder::parse_inline_table(std::size_t depth) {
    Node node;
    node.kind = Kind::table;
    node.form = NodeForm::inline_table;
    node.depth = depth;
    const std::size_t begin = pos_++;
    // Stored before its contents, unlike an array, because assign needs an existing table to add
    // keys to.
    const std::size_t table = new_node(std::move(node));
    // Only spaces and tabs are skipped between the parts, so a newline is accepted only inside a
    // value, such as an array or a multi-line string.
    skip_spaces();
    if (peek() == '}') {
        ++pos_;
    } else {
        for (;;) {
            VELMORA_TRY_ASSIGN(const auto keys, parse_key());
            if (peek() != '=') return fail_here("expected `=` after a key");
            ++pos_;
            skip_spaces();
            // The value sits one level down for each key part: in a table at depth 1, the value of
            // `a.b` is at 3.
            VELMORA_TRY_ASSIGN(const std::size_t value, parse_value(depth + keys.size()));
            VELMORA_TRY(assign(table, keys, value));
            skip_spaces();
            if (peek() == ',') {
                ++pos_;
                skip_spaces();
                if (peek() == '}') return fail_here("trailing comma in an inline table");
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                break;
            }
            return fail_here("expected `,` or `}` in an inline table");
        }
    }
    // Looked up again by index, since parsing the contents may have moved the node.
    nodes_[table].span = Span{begin, pos_};
    // Stops parse_header from passing through this table. Tables nested in it need no mark, as a
    // header could reach them only by this way.
    nodes_[table].frozen = true;
    return table;
}

std::expected<void, ParseError> DocumentBuilder::assign(std::size_t table,
                                                        const std::vector<KeyPart>& keys,
                                                        std::size_t value) {
    std::size_t t = table;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const auto& part = keys[i];
        if (auto existing = child(t, part.text)) {
            const Node& n = nodes_[*existing];
            // Dotted keys extend only tables that dotted keys made, in the same body.
            if (n.kind != Kind::table || n.form != NodeForm::dotted || n.frozen)
                return fail(
                    fmt::format("cannot add keys to `{}`: it is already defined", part.text),
                    part.span.begin, part.span.end);
            t = *existing;
            continue;
        }
        Node n;
        n.kind = Kind::table;
        n.form = NodeForm::dotted;
        n.span = part.span;
        n.depth = nodes_[t].depth + 1;
        VELMORA_TRY(check_depth(n.depth, part.span));
        const std::size_t id = new_node(std::move(n));
        add_child(t, part, id);
        t = id;
    }
    const auto& last = keys.back();
    // Whatever holds the name counts as a duplicate, a table too: `a = 2` after `a.b = 1` fails
    // here.
    if (child(t, last.text))
        return fail(fmt::format("duplicate key `{}`", last.text), last.span.begin, last.span.end);
    add_child(t, last, value);
    return {};
}

// Finds or creates the table that the header names and makes it `current_`, so that the statements
// that follow land in it.
std::expected<void, ParseError> DocumentBuilder::parse_header() {
    const std::size_t line_begin = pos_;
    const bool array = peek(1) == '[';
    pos_ += array ? 2 : 1;
    VELMORA_TRY_ASSIGN(const auto keys, parse_key());
    if (peek() != ']' || (array && peek(1) != ']'))
        return fail_here(array ? "expected `]]` to end a table array header"
                               : "expected `]` to end a table header");
    pos_ += array ? 2 : 1;
    const Span header_span{line_begin, pos_};
    std::vector<std::string> path;
    for (const auto& k : keys) path.push_back(k.text);

    // Header paths are absolute, so the walk starts at the root whatever table came before.
    std::size_t t = 0;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const auto& part = keys[i];
        if (auto existing = child(t, part.text)) {
            const Node& n = nodes_[*existing];
            if (n.form == NodeForm::table_array) {
                // A path through an array of tables means its latest element: `[a.b]` after two
                // `[[a]]` puts b in the second. The list can't be empty, because such an array is
                // created together with its first element.
                t = n.elements.back();
                continue;
            }
            // Scalars and plain arrays fail on their kind, inline tables on `frozen`. Tables made
            // by headers or dotted keys may be passed through to define a table beneath them.
            if (n.kind != Kind::table || n.frozen)
                return fail(fmt::format("`{}` is not a table", part.text), part.span.begin,
                            part.span.end);
            t = *existing;
            continue;
        }
        Node n;
        n.kind = Kind::table;
        // Marks a table that was only mentioned on the way, so that `[a]` may still define it
        // after `[a.b]`.
        n.form = NodeForm::implicit;
        n.span = part.span;
        n.depth = nodes_[t].depth + 1;
        VELMORA_TRY(check_depth(n.depth, part.span));
        const std::size_t id = new_node(std::move(n));
        add_child(t, part, id);
        t = id;
    }
    const auto& last = keys.back();
    const auto existing = child(t, last.text);
    const std::size_t depth = nodes_[t].depth + 1;
    VELMORA_TRY(check_depth(depth, last.span));
    if (array) {
        Node table;
        table.kind = Kind::table;
        table.form = NodeForm::header;
        table.span = header_span;
        table.depth = depth + 1;
        if (existing) {
            Node& n = nodes_[*existing];
            // An array written as a value has the form `array`, so `[[a]]` can't extend `a = [{x =
            // 1}]`.
            if (n.form != NodeForm::table_array)
                return fail(fmt::format("`{}` is already defined and is not an array of tables",
                                        dotted(path)),
                            last.span.begin, last.span.end);
            const std::size_t id = new_node(std::move(table));
            // Goes back through the index because new_node may have moved the array, which leaves
            // `n` unusable.
            nodes_[*existing].elements.push_back(id);
            current_ = id;
        } else {
            Node arr;
            arr.kind = Kind::array;
            arr.form = NodeForm::table_array;
            arr.span = header_span;
            arr.depth = depth;
            const std::size_t id = new_node(std::move(table));
            arr.elements.push_back(id);
            const std::size_t arr_id = new_node(std::move(arr));
            add_child(t, last, arr_id);
            current_ = id;
        }
    } else if (existing) {
        Node& n = nodes_[*existing];
        if (n.kind != Kind::table || n.form != NodeForm::implicit)
            return fail(fmt::format("table `{}` is defined more than once", dotted(path)),
                        last.span.begin, last.span.end);
        // Changing the form is what makes a second header for the same table fail the test above.
        n.form = NodeForm::header;
        n.span = header_span;
        current_ = *existing;
    } else {
        Node table;
        table.kind = Kind::table;
        table.form = NodeForm::header;
        table.span = header_span;
        table.depth = depth;
        const std::size_t id = new_node(std::move(table));
        add_child(t, last, id);
        current_ = id;
    }
    if (auto r = finish_line(); !r) return r;
    // Copies the path, which is moved away two lines below, so this has to come first.
    current_header_ = std::make_shared<const std::vector<std::string>>(path);
    current_is_array_ = array;
    layout_.headers.push_back(HeaderLayout{std::move(path), array, pos_});
    return {};
}

std::expected<void, ParseError> DocumentBuilder::parse_statement() {
    // Walks back over the indentation that run skipped, and no further than `start_`, so a
    // byte-order mark isn't counted as part of the first line.
    std::size_t line_begin = pos_;
    while (line_begin > start_ && text_[line_begin - 1] != '\n') --line_begin;
    const std::size_t key_begin = pos_;
    VELMORA_TRY_ASSIGN(const auto keys, parse_key());
    // Taken from the last part and not from the cursor, which parse_key has left after any spaces
    // before the `=`.
    const std::size_t key_end = keys.back().span.end;
    if (peek() != '=') return fail_here("expected `=` after a key");
    ++pos_;
    const std::size_t after_equals = pos_;
    skip_spaces();
    if (at_end() || at_newline() || peek() == '#') return fail_here("expected a value");
    // Under `[a.b]`, at depth 2, the value of `x.y` is checked at 2 + 2 = 4: x is at 3 and y at 4.
    VELMORA_TRY_ASSIGN(const std::size_t value, parse_value(nodes_[current_].depth + keys.size()));
    const Span value_span = nodes_[value].span;
    // Runs after the value has been parsed, so a malformed value is reported ahead of a duplicate
    // key.
    VELMORA_TRY(assign(current_, keys, value));
    VELMORA_TRY(finish_line());
    StatementLayout s;
    s.header = current_header_;
    s.under_array_header = current_is_array_;
    for (const auto& k : keys) s.keys.push_back(k.text);
    s.line_begin = line_begin;
    s.key = Span{key_begin, key_end};
    s.after_equals = after_equals;
    s.value = value_span;
    // finish_line stops in front of the newline, so with "\r\n" this is the '\r'. When a value
    // spans several lines, it is the end of the last one.
    s.line_end = pos_;
    layout_.statements.push_back(std::move(s));
    return {};
}

// Recurses once per level of nesting and copies out of the arena, which stays as it was.
DocValue DocumentBuilder::convert(std::size_t id) const {
    const Node& n = nodes_[id];
    DocValue v;
    v.kind_ = n.kind;
    v.span_ = n.span;
    v.string_ = n.string;
    v.integer_ = n.integer;
    v.float_ = n.floating;
    v.boolean_ = n.boolean;
    v.date_time_ = n.date_time;
    switch (n.form) {
        case NodeForm::header:
            v.form_ = TableForm::header;
            break;
        case NodeForm::dotted:
            v.form_ = TableForm::dotted;
            break;
        case NodeForm::inline_table:
            v.form_ = TableForm::inline_table;
            break;
        // Covers implicit tables, and also scalars and arrays, which are not tables at all.
        default:
            v.form_ = TableForm::implicit;
            break;
    }
    v.array_of_tables_ = n.form == NodeForm::table_array;
    v.elements_.reserve(n.elements.size());
    for (std::size_t e : n.elements) v.elements_.push_back(convert(e));
    if (n.kind == Kind::table) {
        // Sorts positions and leaves the nodes alone, so each key stays matched with its child:
        // keys b, a give the order 1, 0.
        std::vector<std::size_t> order(n.keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Compares keys byte by byte. A table has no equal keys, so there are no ties whose order
        // could vary.
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return n.keys[a].first < n.keys[b].first; });
        v.entries_.reserve(order.size());
        for (std::size_t i : order)
            v.entries_.push_back(
                DocEntry{n.keys[i].first, n.keys[i].second, convert(n.children[i])});
    }
    return v;
}

std::expected<ParsedText, ParseError> DocumentBuilder::run() {
    if (text_.size() > limits_.max_bytes)
        return Fail(ParseError{
            fmt::format("the document is larger than {} bytes", limits_.max_bytes), Span{0, 0}});
    // Checks the whole text once up front, so the string parsers can copy bytes without looking at
    // UTF-8 again.
    for (std::size_t i = 0; i < text_.size();) {
        const std::size_t n = utf8_length(text_, i);
        if (n == 0) return fail("invalid UTF-8", i, i + 1);
        i += n;
    }
    Node root;
    root.kind = Kind::table;
    root.form = NodeForm::implicit;
    // The root must be the first node, since parse_header and convert(0) expect it at index 0.
    nodes_.push_back(std::move(root));
    current_ = 0;
    // Some Windows editors start a UTF-8 file with a byte-order mark; it is not part of
    // the document. It stays in the text, so edits keep it.
    if (text_.starts_with(BYTE_ORDER_MARK)) start_ = pos_ = BYTE_ORDER_MARK.size();
    while (!at_end()) {
        skip_spaces();
        if (at_end()) break;
        if (at_newline()) {
            take_newline();
            continue;
        }
        if (peek() == '#') {
            VELMORA_TRY(skip_comment());
            // The cursor now stands on the newline or at the end, which the next turn of the loop
            // handles.
            continue;
        }
        // Without this test a lone '\r' would reach parse_statement and be reported as a missing
        // key.
        if (peek() == '\r') return fail_here("a carriage return must be followed by a line feed");
        if (peek() == '[') {
            VELMORA_TRY(parse_header());
        } else {
            VELMORA_TRY(parse_statement());
        }
    }
    ParsedText out;
    out.root = convert(0);
    out.layout = std::move(layout_);
    return out;
}

// Spans and layout positions in the result are byte offsets into `text`, counting a leading
// byte-order mark.
std::expected<ParsedText, ParseError> parse_text(std::string_view text, const ReadLimits& limits) {
    DocumentBuilder builder(text, limits);
    return builder.run();
}

}  // namespace velmora::server_launch::toml
