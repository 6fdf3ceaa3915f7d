// The primitive readers, writers and messages shared by every settings record.
#include "record_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "velmora/server_launch/quoted_text.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server_launch::reading {

std::string name_list(std::span<const std::string_view> names) {
    return expected_names(names);
}

namespace {

// Plain decimal with the shortest digits that read back to the same number, never an
// exponent: 1e300 is a 1 and 300 zeros (not the float's exact expansion), 1.5e-7 is
// 0.00000015.
std::string float_text(double value) {
    // NaN and the infinities leave here because std::to_chars writes them without an exponent: the
    // search for 'e' below would then find nothing, and its result is used as an index.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest scientific form of a double takes at most 24 characters, as in a sign, 17
    // digits, a point and "e-308", so 64 always suffice and result.ec needs no check.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = scientific.find('e');
    std::string text;
    std::string digits;
    // Splits the mantissa into sign and bare digits: "-1.5e-07" leaves "-" in text and "15" in
    // digits. The sign has to be in text before the branches below append to it.
    for (char c : scientific.substr(0, e)) {
        if (c == '-')
            text += '-';
        else if (c != '.')
            digits += c;
    }
    int exponent = 0;
    // std::from_chars accepts a leading minus but not a plus, so the plus that std::to_chars
    // writes for exponents of zero and above is stepped over; otherwise the parse would fail and
    // exponent would stay 0.
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                    scientific.data() + scientific.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    // Below 1, -point zeros go between "0." and the digits: 1.5e-7 has point -6, hence six zeros
    // and then 15.
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        // With no fraction left, zeros fill up to the point and ".0" keeps the text recognisable
        // as a float: 1.5e+01 has point 2 and two digits, giving 15.0, and zero gives 0.0.
        text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    } else {
        // The point falls inside the digits: 1.25e+01 has point 2 and digits 125, giving 12.5.
        text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
                digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

}  // namespace

toml::Value float_value(double number) {
    return toml::Value(std::isnan(number) ? std::numeric_limits<double>::quiet_NaN() : number);
}

toml::Value integer_value(std::int64_t number) {
    return toml::Value(number);
}

toml::Value text_list(const std::vector<std::string>& items) {
    toml::Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.emplace_back(item);
    return toml::Value(std::move(array));
}

std::string describe(const Node& node, Form form) {
    switch (node.kind) {
        case NodeKind::boolean:
            return fmt::format("boolean `{}`", node.boolean);
        case NodeKind::integer:
            return fmt::format("integer `{}`", node.integer);
        case NodeKind::floating:
            return fmt::format("floating point `{}`", float_text(node.floating));
        case NodeKind::string:
            return "string " + quote_text(node.text);
        case NodeKind::array:
            return "sequence";
        case NodeKind::table:
            return "map";
        case NodeKind::datetime:
            // An in-memory date-time reads as its text; a document's as the reader's private map.
            return form == Form::value ? "string " + quote_text(node.text) : "map";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "map";
}

// The error carries no position, since the primitive readers return it as it is; the caller that
// holds the element or entry adds the range.
TomlReadError invalid_type(const Node& node, Form form, std::string_view expected) {
    return TomlReadError(
        fmt::format("invalid type: {}, expected {}", describe(node, form), expected));
}

TomlReadError unknown_field(std::string_view key, std::span<const std::string_view> names) {
    return TomlReadError(unknown_field_message(key, names));
}

Read<bool> read_bool(const Node& node, Form form) {
    if (node.kind != NodeKind::boolean)
        return std::unexpected(invalid_type(node, form, "a boolean"));
    return node.boolean;
}

Read<std::string> read_string(const Node& node, Form form) {
    // Must agree with describe, which calls a date-time a string in the in-memory form and a map
    // in a document, where it is refused here.
    if (node.kind == NodeKind::string || (form == Form::value && node.kind == NodeKind::datetime))
        return std::string(node.text);
    return std::unexpected(invalid_type(node, form, "a string"));
}

// Both bounds are inclusive. read_int passes the limits of its target type and casts the result
// back, so this check is what keeps that cast from changing the number: 300 read as u8 fails here
// instead of becoming 44.
Read<std::int64_t> read_integer(const Node& node, Form form, std::int64_t min, std::int64_t max,
                                std::string_view type_name) {
    if (node.kind != NodeKind::integer) return std::unexpected(invalid_type(node, form, type_name));
    if (node.integer < min || node.integer > max)
        return std::unexpected(TomlReadError(
            fmt::format("invalid value: integer `{}`, expected {}", node.integer, type_name)));
    return node.integer;
}

Read<double> read_f64(const Node& node, Form form) {
    if (node.kind == NodeKind::floating) return node.floating;
    // Integers are accepted for floats, but beyond 2^53 in magnitude they may be rounded to a
    // neighbouring double.
    if (node.kind == NodeKind::integer) return static_cast<double>(node.integer);
    return std::unexpected(invalid_type(node, form, "f64"));
}

Read<float> read_f32(const Node& node, Form form) {
    // Converted straight from the integer, so it is rounded once; a detour through double could
    // round twice. Every 64-bit integer lies within the range of float.
    if (node.kind == NodeKind::integer) return static_cast<float>(node.integer);
    if (node.kind != NodeKind::floating) return std::unexpected(invalid_type(node, form, "f32"));
    // Narrowed without a range check: beyond the single-precision range is an infinity.
    // (The cast itself would be undefined there, so the overflow is decided first: anything
    // from halfway above the largest float rounds away to infinity.)
    constexpr double overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    const double value = node.floating;
    // A NaN fails this comparison and the next, and so reaches the cast and stays a NaN.
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

Read<std::vector<std::string>> read_string_list(const Node& node, Form form) {
    if (node.kind != NodeKind::array)
        return std::unexpected(invalid_type(node, form, "a sequence"));
    std::vector<std::string> list;
    list.reserve(node.elements.size());
    for (const Node* element : node.elements) {
        auto text = read_string(*element, form);
        // The first bad element ends the read and the items gathered so far are dropped. The
        // element's range is added here because read_string does not attach one.
        if (!text) return std::unexpected(std::move(text.error().at(element->range)));
        list.push_back(std::move(*text));
    }
    return list;
}

namespace {

// These words serve only the "expected table, found ..." message and differ from those of
// describe, which says "sequence" and "map" for arrays and tables.
std::string_view kind_name(NodeKind kind) {
    switch (kind) {
        case NodeKind::string:
            return "string";
        case NodeKind::integer:
            return "integer";
        case NodeKind::floating:
            return "float";
        case NodeKind::boolean:
            return "boolean";
        case NodeKind::datetime:
            return "datetime";
        case NodeKind::array:
            return "array";
        case NodeKind::table:
            return "table";
    }
    return "table";
}

// The index is the position in names, and read_enum casts it straight to the enum, so names must
// list the enumerators in order of value, starting at 0. The match is exact, including case.
Read<std::size_t> variant_from_name(std::string_view name,
                                    std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::unexpected(
        TomlReadError(fmt::format("unknown variant `{}`, expected {}", name, name_list(names))));
}

}  // namespace

Read<std::size_t> read_variant(const Node& node, Form form,
                               std::span<const std::string_view> names) {
    // Unlike read_string, this takes no in-memory date-time as text; one falls through to the last
    // error.
    if (node.kind == NodeKind::string) return variant_from_name(node.text, names);
    if (node.kind == NodeKind::table) {
        // The one-entry table form: { delete = {} } names the value by its key.
        if (node.entries.empty())
            return std::unexpected(TomlReadError("wanted exactly 1 element, found 0 elements"));
        if (node.entries.size() > 1)
            return std::unexpected(TomlReadError("wanted exactly 1 element, more than 1 element"));
        const Entry& entry = node.entries.front();
        auto index = variant_from_name(entry.key, names);
        // The name is checked before the value, so an unknown key is reported at the key's range
        // even if its value is wrong too.
        if (!index) return std::unexpected(std::move(index.error().at(entry.key_range)));
        const Node& unit = *entry.value;
        if (unit.kind == NodeKind::table) {
            // The value carries no data, so it must be empty: both { delete = {} } and { delete =
            // [] } pass, while { delete = "" } ends in "expected table, found string".
            if (!unit.entries.empty())
                return std::unexpected(
                    std::move(TomlReadError("expected empty table").at(unit.range)));
        } else if (unit.kind == NodeKind::array) {
            if (!unit.elements.empty())
                return std::unexpected(
                    std::move(TomlReadError("expected empty array").at(unit.range)));
        } else {
            return std::unexpected(std::move(
                TomlReadError(fmt::format("expected table, found {}", kind_name(unit.kind)))
                    .at(unit.range)));
        }
        return index;
    }
    // Any other kind ends here; only the wording depends on the form.
    if (form == Form::document) return std::unexpected(TomlReadError("wanted string or table"));
    return std::unexpected(TomlReadError("invalid type: unit variant, expected string only"));
}

}  // namespace velmora::server_launch::reading
