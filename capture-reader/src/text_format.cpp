// Numbers and strings in the text form that protoc prints, so a decoded capture can be
// compared with protoc's own reading of the same bytes.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "field_table.hpp"

namespace velmora::capture::wire {

namespace {

// Appends numbers and strings to an output buffer as protobuf text. print_shortest first prints
// with the digits the type is sure to preserve, reads that back, and prints again with more digits
// only if the value changed; NaN and the infinities are written as words beforehand. Strings are
// escaped byte by byte, so the result is plain ASCII.
template <class T>
void print_shortest(std::string& out, T value, int digits, int more_digits) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
    T back{};
    if constexpr (std::is_same_v<T, float>)
        back = std::strtof(buffer, nullptr);
    else
        back = std::strtod(buffer, nullptr);
    if (back != value)
        std::snprintf(buffer, sizeof buffer, "%.*g", more_digits, static_cast<double>(value));
    out += buffer;
}

}  // namespace

// Six digits, then nine: 0.1f prints as 0.1, but a third does not survive six digits and prints as
// 0.333333343.
void print_number(std::string& out, float value) {
    print_shortest(out, value, FLT_DIG, FLT_DIG + 3);
}

// Fifteen digits, then seventeen: 0.1 + 0.2 prints as 0.30000000000000004, because 0.3 reads back
// as another double.
void print_number(std::string& out, double value) {
    print_shortest(out, value, DBL_DIG, DBL_DIG + 2);
}

void print_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // Bytes of multi-byte UTF-8 characters land here too, so é (c3 a9) becomes
                // \303\251. Always writing three octal digits keeps a digit that follows in the
                // text from being read as part of the escape.
                if (byte < 0x20 || byte >= 0x7f) {
                    char octal[5];
                    std::snprintf(octal, sizeof octal, "\\%03o", byte);
                    out += octal;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace velmora::capture::wire
