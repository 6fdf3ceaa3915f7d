// Text of in-memory TOML values. Floats print in the shortest form that reads back to the
// same double, which for a widened single-precision number is all its digits.
#include "velmora/server_launch/toml/writer.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace velmora::server_launch::toml {

namespace {

// Turns a table into TOML text by appending to one string. The document writer starts a recursion
// with an empty path, and each level writes its plain values first and then its sub-tables and
// arrays of tables under headers that carry the full dotted path. Values that get no header of
// their own are written inline by a second recursion, which also handles tables nested in mixed
// arrays. Keys go through one function in headers, lines and inline tables alike, so they are
// quoted by the same rule.
bool is_bare(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the "below
        // 0x20" test; as unsigned it is copied through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

std::string float_text(double v) {
    // The sign of a NaN is dropped here.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // No terminator is written, so the end comes from r.ptr. A value of 3.0 comes out as "3",
    // which would read back as an integer without the suffix added below.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, r.ptr);
    // TOML needs a "." or an exponent to read a float; "1e+20" already is one.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    // An exponent must follow digits of a fraction or the integer part; to_chars gives
    // "1e+20", which TOML accepts as it is.
    return text;
}

std::string date_time_text(const DateTime& dt) {
    std::string out;
    if (dt.date)
        out += fmt::format("{:04}-{:02}-{:02}", dt.date->year, dt.date->month, dt.date->day);
    if (dt.time) {
        // The separator belongs between the two parts only, so a time without a date starts with
        // its hour.
        if (dt.date) out += 'T';
        out += fmt::format("{:02}:{:02}:{:02}", dt.time->hour, dt.time->minute, dt.time->second);
        if (dt.time->fraction_digits > 0 || dt.time->nanosecond != 0) {
            // Nanoseconds without a stated digit count print all nine digits, so that nothing is
            // lost.
            const int digits = dt.time->fraction_digits > 0 ? dt.time->fraction_digits : 9;
            // Padding to nine digits comes before the cut: 5000000 with three digits gives
            // "005000000" and then "005". Cutting the unpadded number would give "500".
            std::string frac = fmt::format("{:09}", dt.time->nanosecond);
            out += '.';
            out += frac.substr(0, static_cast<std::size_t>(digits));
        }
    }
    if (dt.offset_minutes) {
        if (dt.offset_is_z) {
            out += 'Z';
        } else {
            // The sign is taken from the whole offset because the hours alone can be zero: -30
            // gives "-00:30", and -90 gives "-01:30".
            const int m = *dt.offset_minutes;
            out +=
                fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
        }
    }
    return out;
}

// An empty array doesn't count, since with no elements there would be no header to show the key at
// all; it is written as "[]" instead.
bool is_table_array(const Value& v) {
    if (!v.is(Kind::array) || v.as_array().empty()) return false;
    for (const auto& e : v.as_array())
        if (!e.is(Kind::table)) return false;
    return true;
}

void write_table_body(std::string& out, const Table& table, const std::string& path) {
    // Plain values must come before any header, because a line after a header belongs to that
    // header's table.
    for (const auto& entry : table) {
        if (entry.value.is(Kind::table) || is_table_array(entry.value)) continue;
        out += write_key(entry.key);
        out += " = ";
        out += write_value(entry.value);
        out += '\n';
    }
    for (const auto& entry : table) {
        // Each key is quoted by itself before joining, so a key "a.b" under x gives x."a.b" and
        // not three levels.
        const std::string sub =
            path.empty() ? write_key(entry.key) : path + "." + write_key(entry.key);
        if (entry.value.is(Kind::table)) {
            // The header is written even for an empty table, which would otherwise vanish from the
            // text.
            out += "[" + sub + "]\n";
            write_table_body(out, entry.value.as_table(), sub);
        } else if (is_table_array(entry.value)) {
            for (const auto& element : entry.value.as_array()) {
                // The header is repeated for each element, and sub-tables of an element follow it
                // directly, as TOML attaches them to the latest element of that path.
                out += "[[" + sub + "]]\n";
                write_table_body(out, element.as_table(), sub);
            }
        }
    }
}

}  // namespace

std::string write_key(std::string_view key) {
    return is_bare(key) ? std::string(key) : quoted(key);
}

std::string write_value(const Value& value) {
    switch (value.kind()) {
        case Kind::string:
            return quoted(value.as_string());
        case Kind::integer:
            return fmt::format("{}", value.as_integer());
        case Kind::floating:
            return float_text(value.as_float());
        case Kind::boolean:
            return value.as_boolean() ? "true" : "false";
        case Kind::date_time:
            return date_time_text(value.as_date_time());
        case Kind::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : value.as_array()) {
                out += first ? "" : ", ";
                first = false;
                out += write_value(e);
            }
            return out + "]";
        }
        case Kind::table: {
            // Handled apart so that the padding inside the braces doesn't leave two spaces.
            if (value.as_table().empty()) return "{}";
            std::string out = "{ ";
            bool first = true;
            for (const auto& e : value.as_table()) {
                out += first ? "" : ", ";
                first = false;
                out += write_key(e.key) + " = " + write_value(e.value);
            }
            return out + " }";
        }
    }
    return {};
}

std::string write_document(const Table& table) {
    std::string out;
    // The empty path marks the root, whose values have no header.
    write_table_body(out, table, "");
    return out;
}

}  // namespace velmora::server_launch::toml
