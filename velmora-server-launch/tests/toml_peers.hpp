// Test peers for TOML: Python's tomllib and toml++ each read a text, and their view of it is
// compared with ours as tagged JSON ({"t": kind, "v": text}, arrays and tables as such).
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/server_launch/toml/value.hpp"
#include "velmora/testing/process.hpp"

namespace toml_peers {

using nlohmann::json;
namespace vt = velmora::server_launch::toml;

// Brings TOML values into one JSON shape and compares two such trees. tagged turns our values into
// it, with iso_time and iso_date_time writing times the way Python prints them; tomllib_load and
// tomllib_load_many get the same shape from a Python script; same then decides whether two
// readings agree. A reading may be an error object instead of a document, so callers look at that
// before they compare.
inline std::string iso_time(const vt::LocalTime& t) {
    std::string text = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    // Cut, not rounded, to microseconds, the finest step of Python's times: 1500 ns gives .000001
    // and 999 ns gives no fraction.
    if (t.nanosecond / 1000 != 0) text += fmt::format(".{:06}", t.nanosecond / 1000);
    return text;
}

// A DateTime may lack a date, a time or an offset, and the parts present decide the text.
inline std::string iso_date_time(const vt::DateTime& dt) {
    std::string text;
    if (dt.date)
        text += fmt::format("{:04}-{:02}-{:02}", dt.date->year, dt.date->month, dt.date->day);
    if (dt.date && dt.time) text += 'T';
    if (dt.time) text += iso_time(*dt.time);
    if (dt.offset_minutes) {
        const int m = *dt.offset_minutes;
        // The sign is written apart because division drops it for offsets under an hour: -30 / 60
        // is 0, yet the text must be -00:30. Z comes out as +00:00.
        text += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
    }
    return text;
}

inline json tagged(const vt::Value& v) {
    switch (v.kind()) {
        case vt::Kind::string:
            return {{"t", "string"}, {"v", v.as_string()}};
        case vt::Kind::integer:
            // Kept as text, so no reader of the JSON can round a 64-bit integer through a double.
            return {{"t", "integer"}, {"v", std::to_string(v.as_integer())}};
        case vt::Kind::floating: {
            const double d = v.as_float();
            char buf[64];
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double. NaN is written by hand, since its printed form can carry a sign.
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return {{"t", "float"},
                    {"v", std::isnan(d) ? std::string("nan") : std::string(buf, r.ptr)}};
        }
        case vt::Kind::boolean:
            return {{"t", "boolean"}, {"v", v.as_boolean() ? "true" : "false"}};
        case vt::Kind::date_time:
            return {{"t", "date-time"}, {"v", iso_date_time(v.as_date_time())}};
        case vt::Kind::array: {
            json out = json::array();
            for (const auto& e : v.as_array()) out.push_back(tagged(e));
            return out;
        }
        case vt::Kind::table: {
            json out = json::object();
            for (const auto& e : v.as_table()) out[e.key] = tagged(e.value);
            return out;
        }
    }
    return {};
}

// NaN does not get here: same settles it on the text beforehand.
inline std::optional<double> float_of(const std::string& text) {
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc()) return std::nullopt;
    return d;
}

// Equal as values: floats by their double (NaN equals NaN here, -0 differs from 0).
inline bool same(const json& a, const json& b) {
    // Tells a tagged scalar from a user's table that happens to have a key "t": in such a table
    // the value under "t" is an object or an array, never a bare string.
    if (a.is_object() && a.contains("t") && b.is_object() && b.contains("t") &&
        a["t"].is_string() && a.size() == 2 && b.size() == 2) {
        if (a["t"] != b["t"]) return false;
        if (a["t"] != "float") return a["v"] == b["v"];
        // Writers may choose different texts for one double, such as 1e+06 and 1000000.0, so the
        // texts are read back first. The sign bit is compared as well because -0 == 0.
        const std::string x = a["v"], y = b["v"];
        if (x == "nan" || y == "nan") return x == y;
        auto dx = float_of(x), dy = float_of(y);
        return dx && dy && *dx == *dy && std::signbit(*dx) == std::signbit(*dy);
    }
    // With equal sizes, finding each key of a in b is enough to prove that b has no others.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !same(it.value(), b[it.key()])) return false;
        return true;
    }
    return a == b;
}

// tomllib's reading of `text`: {"document": ...} or {"error": message}.
inline json tomllib_load(std::string_view text) {
    const auto result =
        velmora::testing::run_process({"python3", VELMORA_TEST_DATA "/tomllib_dump.py"}, text);
    // A failed start has the same shape as a text tomllib refuses; only the message tells them
    // apart.
    if (result.exit_code != 0) return {{"error", "python3 failed: " + result.err}};
    return json::parse(result.out);
}

// tomllib's readings of many texts at once (one python3 start for all of them).
inline json tomllib_load_many(const std::vector<std::string>& texts) {
    // dump throws on strings that are not UTF-8, so such texts cannot be sent this way.
    const auto result = velmora::testing::run_process(
        {"python3", VELMORA_TEST_DATA "/tomllib_dump.py", "--many"}, json(texts).dump());
    // Here a failure gives an object where an array is expected, which is why callers test
    // is_array() first.
    if (result.exit_code != 0) return {{"error", "python3 failed: " + result.err}};
    return json::parse(result.out);
}

}  // namespace toml_peers
