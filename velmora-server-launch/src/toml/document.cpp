// The parsed document and its editor. An edit is a splice of the text followed by a fresh
// read of the result: the tree and the layout always describe the text exactly, and an edit
// can never leave bytes it did not mean to touch changed.
#include "velmora/server_launch/toml/document.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include <fmt/format.h>

#include "toml/parse_tree.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server_launch/toml/writer.hpp"

namespace velmora::server_launch::toml {

const DocEntry* DocValue::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const DocEntry& e, std::string_view k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
}

Value DocValue::to_value() const {
    switch (kind_) {
        case Kind::string:
            return Value(string_);
        case Kind::integer:
            return Value(integer_);
        case Kind::floating:
            return Value(float_);
        case Kind::boolean:
            return Value(boolean_);
        case Kind::date_time:
            return Value(date_time_);
        case Kind::array: {
            Array items;
            items.reserve(elements_.size());
            for (const auto& e : elements_) items.push_back(e.to_value());
            return Value(std::move(items));
        }
        case Kind::table: {
            Table table;
            for (const auto& e : entries_) table.insert_or_assign(e.key, e.value.to_value());
            return Value(std::move(table));
        }
    }
    return Value();
}

std::string format_error_at(std::string_view text, Span span, std::string_view message) {
    const std::size_t begin = std::min(span.begin, text.size());
    // A leading byte-order mark is no part of the first line.
    const std::size_t start = text.starts_with(BYTE_ORDER_MARK) && begin >= BYTE_ORDER_MARK.size()
                                  ? BYTE_ORDER_MARK.size()
                                  : 0;
    std::size_t line_begin = begin;
    while (line_begin > start && text[line_begin - 1] != '\n') --line_begin;
    std::size_t line_end = text.find('\n', begin);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_begin, line_end - line_begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t line_number =
        1 + static_cast<std::size_t>(std::count(
                text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_begin), '\n'));
    // The column counts characters, not bytes: skip UTF-8 continuation bytes.
    std::size_t column = 0;
    for (std::size_t i = line_begin; i < begin; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    const std::size_t line_room =
        line_begin + line.size() > begin ? line_begin + line.size() - begin : 0;
    const std::size_t carets =
        std::max<std::size_t>(1, std::min(span.end - std::min(span.end, begin), line_room));
    const std::string number = fmt::format("{}", line_number);
    const std::string gutter(number.size() + 1, ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n",
                       line_number, column + 1, gutter, number, line, gutter,
                       std::string(column + 1, ' '), std::string(carets, '^'), message);
}

std::string format_parse_error(std::string_view text, const ParseError& error) {
    return format_error_at(text, error.span, error.message);
}

namespace {

// The newline the file uses after `at`, so inserted lines match it.
std::string_view newline_at(std::string_view text, std::size_t at) {
    return text.compare(at, 2, "\r\n") == 0 ? "\r\n" : "\n";
}

struct Splice {
    std::size_t begin;
    std::size_t end;
    std::string replacement;
};

// Where the document's content ends: the end of its last key/value line or header.
// Comment lines and blank lines after it belong to the end of the file.
std::optional<std::size_t> content_end(const Layout& layout) {
    std::optional<std::size_t> end;
    for (const auto& s : layout.statements) end = std::max(end.value_or(0), s.line_end);
    for (const auto& h : layout.headers) end = std::max(end.value_or(0), h.line_end);
    return end;
}

bool is_plain_value(const DocValue& v) {
    return !(v.is(Kind::table) || v.is_array_of_tables());
}

// An insertion after the line ending at `line_end`: a newline, then `lines`.
Splice after_line(std::string_view text, std::size_t line_end, std::string_view nl,
                  std::string lines) {
    std::string s = fmt::format("{}{}{}", nl, lines, line_end == text.size() ? nl : "");
    return Splice{line_end, line_end, std::move(s)};
}

std::expected<Splice, EditOutcome> plan_edit(std::string_view text, const DocValue& root,
                                             const Layout& layout, std::string_view section,
                                             std::string_view key, const Value& value) {
    const std::string new_value = write_value(value);
    const std::string key_text = write_key(key);
    const DocEntry* sec = root.find(section);

    if (!sec) {
        const auto end = content_end(layout);
        const std::string header = fmt::format("[{}]", write_key(section));
        if (!end) {
            const bool blank = text.empty() || text == BYTE_ORDER_MARK;
            std::string block = fmt::format("{}{}\n{} = {}\n",
                                            blank                 ? ""
                                            : text.back() == '\n' ? "\n"
                                                                  : "\n\n",
                                            header, key_text, new_value);
            return Splice{text.size(), text.size(), std::move(block)};
        }
        const auto nl = newline_at(text, *end);
        return after_line(text, *end, nl,
                          fmt::format("{0}{1}{0}{2} = {3}", nl, header, key_text, new_value));
    }
    const DocValue& table = sec->value;
    if (!table.is(Kind::table)) return std::unexpected(EditOutcome::section_not_a_table);

    if (table.is_inline_table()) {
        const Span braces = table.span();
        if (const DocEntry* existing = table.find(key)) {
            if (!is_plain_value(existing->value))
                return std::unexpected(EditOutcome::key_not_a_value);
            const Span v = existing->value.span();
            return Splice{v.begin, v.end, new_value};
        }
        std::size_t close = braces.end - 1;  // the "}"
        std::size_t last = close;
        while (last > braces.begin + 1 && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
        if (last == braces.begin + 1)
            return Splice{braces.begin, braces.end,
                          fmt::format("{{ {} = {} }}", key_text, new_value)};
        return Splice{last, last, fmt::format(", {} = {}", key_text, new_value)};
    }

    // A standard table: its own statements stand under its header, or at the root with the
    // section as the first part of a dotted key.
    const std::vector<std::string> header{std::string(section)};
    auto belongs = [&](const StatementLayout& s) {
        if (s.under_array_header) return false;
        if (s.under(header)) return true;
        return s.at_root() && s.keys.size() >= 2 && s.keys[0] == section;
    };
    if (const DocEntry* existing = table.find(key)) {
        if (!is_plain_value(existing->value)) return std::unexpected(EditOutcome::key_not_a_value);
        for (const auto& s : layout.statements) {
            if (!belongs(s) || s.value != existing->value.span()) continue;
            if (s.under(header) && s.keys.size() == 1) {
                // The key in its plain form at the start of its line; the space after "="
                // and everything after the value stay.
                return Splice{
                    s.line_begin, s.value.end,
                    fmt::format("{} ={}{}", key_text,
                                text.substr(s.after_equals, s.value.begin - s.after_equals),
                                new_value)};
            }
            return Splice{s.value.begin, s.value.end, new_value};
        }
        return std::unexpected(EditOutcome::key_not_a_value);
    }
    const StatementLayout* last = nullptr;
    for (const auto& s : layout.statements)
        if (belongs(s) && (!last || s.line_end > last->line_end)) last = &s;
    const HeaderLayout* own_header = nullptr;
    for (const auto& h : layout.headers)
        if (!h.array && h.path == header) own_header = &h;
    if (last) {
        const auto nl = newline_at(text, last->line_end);
        const std::string line =
            last->at_root() ? fmt::format("{}.{} = {}", write_key(section), key_text, new_value)
                            : fmt::format("{} = {}", key_text, new_value);
        return after_line(text, last->line_end, nl, line);
    }
    if (own_header) {
        const auto nl = newline_at(text, own_header->line_end);
        return after_line(text, own_header->line_end, nl,
                          fmt::format("{} = {}", key_text, new_value));
    }
    // Made only by the headers of its sub-tables: give it a header of its own at the end.
    const auto end = content_end(layout);
    const std::size_t at = end.value_or(text.size());
    const auto nl = newline_at(text, at);
    return after_line(
        text, at, nl,
        fmt::format("{0}[{1}]{0}{2} = {3}", nl, write_key(section), key_text, new_value));
}

// Where new keys of the standard table `section` go and how each line is written, when
// set_value would put them after a line of that table: none for every other case.
struct AppendPoint {
    std::size_t line_end;
    std::string_view nl;
    bool dotted;  // the table's last line is a dotted key at the root: `section.key = value`
};

std::optional<AppendPoint> append_point(std::string_view text, const DocValue& root,
                                        const Layout& layout, std::string_view section) {
    const DocEntry* sec = root.find(section);
    if (!sec || !sec->value.is_standard_table()) return std::nullopt;
    const std::vector<std::string> header{std::string(section)};
    const StatementLayout* last = nullptr;
    for (const auto& s : layout.statements) {
        const bool belongs =
            !s.under_array_header &&
            (s.under(header) || (s.at_root() && s.keys.size() >= 2 && s.keys[0] == section));
        if (belongs && (!last || s.line_end > last->line_end)) last = &s;
    }
    if (last) return AppendPoint{last->line_end, newline_at(text, last->line_end), last->at_root()};
    for (const auto& h : layout.headers)
        if (!h.array && h.path == header)
            return AppendPoint{h.line_end, newline_at(text, h.line_end), false};
    return std::nullopt;
}

}  // namespace

std::expected<Document, ParseError> Document::parse(std::string text, ReadLimits limits) {
    VELMORA_TRY_ASSIGN(auto parsed, parse_text(text, limits));
    Document d;
    d.text_ = std::move(text);
    d.root_ = std::move(parsed.root);
    d.limits_ = limits;
    d.layout_ = std::make_shared<const Layout>(std::move(parsed.layout));
    return d;
}

EditOutcome Document::set_value(std::string_view section, std::string_view key,
                                const Value& value) {
    auto splice = plan_edit(text_, root_, *layout_, section, key, value);
    if (!splice) return splice.error();
    // A value set to what the text already says (every key when the template is filled
    // with the defaults) leaves the text, and so the tree, as it is: no need to read it again.
    if (std::string_view(text_).substr(splice->begin, splice->end - splice->begin) ==
        splice->replacement)
        return EditOutcome::changed;
    if (!replace_text(splice->begin, splice->end, splice->replacement))
        return EditOutcome::section_not_a_table;
    return EditOutcome::changed;
}

EditOutcome Document::set_values(std::string_view section, const Table& values) {
    EditOutcome first = EditOutcome::changed;
    const auto note = [&](EditOutcome outcome) {
        if (first == EditOutcome::changed) first = outcome;
    };
    // Keys the table already has change in place, one at a time; they keep their lines.
    std::vector<const TableEntry*> fresh;
    const DocEntry* sec = root_.find(section);
    for (const auto& entry : values) {
        if (sec && sec->value.is_standard_table() && !sec->value.find(entry.key)) {
            fresh.push_back(&entry);
            continue;
        }
        note(set_value(section, entry.key, entry.value));
        sec = root_.find(section);
    }
    if (fresh.empty()) return first;
    const auto at = append_point(text_, root_, *layout_, section);
    if (!at) {
        for (const TableEntry* entry : fresh) note(set_value(section, entry->key, entry->value));
        return first;
    }
    // Each line as set_value would add it after the one before.
    std::string block;
    const std::string prefix = at->dotted ? write_key(section) + "." : std::string();
    for (const TableEntry* entry : fresh)
        block += fmt::format("{}{}{} = {}", at->nl, prefix, write_key(entry->key),
                             write_value(entry->value));
    if (at->line_end == text_.size()) block += at->nl;
    if (!replace_text(at->line_end, at->line_end, block)) note(EditOutcome::section_not_a_table);
    return first;
}

bool Document::replace_text(std::size_t begin, std::size_t end, const std::string& replacement) {
    std::string edited = text_;
    edited.replace(begin, end - begin, replacement);
    // The document grows by the values put in, which may cross the size or the count limit; the
    // edit is ours, so the limits that guard against hostile input are not held against it.
    // Nesting stays limited: the values put in are shallow.
    ReadLimits relaxed = limits_;
    relaxed.max_bytes = std::max(relaxed.max_bytes, edited.size());
    relaxed.max_values = std::numeric_limits<std::size_t>::max();
    auto reread = parse_text(edited, relaxed);
    // Our own splices of well-formed values always read; keep the text as it was otherwise.
    assert(reread && "an edited document parses");
    if (!reread) return false;
    // Reading the edited text afresh keeps the tree and the layout true to it.
    text_ = std::move(edited);
    root_ = std::move(reread->root);
    layout_ = std::make_shared<const Layout>(std::move(reread->layout));
    return true;
}

}  // namespace velmora::server_launch::toml
