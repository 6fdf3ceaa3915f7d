// Parameter readers and result writers, each against a table of values and what they become.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velmora/server/management/value_codecs.hpp"

namespace velmora::server::management {
namespace {

using nlohmann::json;

// Turns a reader's result into one text so that a table can hold successes and failures alike: an
// error becomes "error " and its detail, JSON its compact form, and a number its digits. Reading 5
// as an int gives "5"; reading null gives "error Not a number: null".
template <class T>
std::string outcome(const Parsed<T>& parsed) {
    if (!parsed) return "error " + parsed.error().detail.value_or("");
    // The choice is made at compile time, so std::to_string is never instantiated for JSON.
    if constexpr (std::is_same_v<T, json>)
        return compact_json(*parsed);
    else
        return std::to_string(*parsed);
}

// An accepted id loses its hyphens and becomes lower case, a missing id or name becomes null, and
// unknown keys are dropped. On input the hyphens are required in the 8-4-4-4-12 places: one
// refused id has the right 36 characters with the first hyphen too early, another ends in "g",
// which is no hex digit. An invalid id is quoted in the error as JSON, while a bad name is
// reported by its key.
TEST(ValueCodecs, ReadsPlayerReferences) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"})",
         R"({"id":"0a1b2c3d4e5f60718293a4b5c6d7e8f9","name":null})"},
        {R"({"name":"Steve","other":1})", R"({"id":null,"name":"Steve"})"},
        {R"({"id":"0a1b2c3d4e5f60718293a4b5c6d7e8f9"})",
         R"(error Invalid UUID: "0a1b2c3d4e5f60718293a4b5c6d7e8f9")"},
        {R"({"id":"0a1b-2c3d4e5f-6071-8293-a4b5c6d7e8f9"})",
         R"(error Invalid UUID: "0a1b-2c3d4e5f-6071-8293-a4b5c6d7e8f9")"},
        {R"({"id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg"})",
         R"(error Invalid UUID: "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg")"},
        {R"({"id":5})", "error Invalid UUID: 5"},
        {R"({"name":5})", "error Not a string: name"},
        {R"("Steve")", "error Not a player"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(outcome(normalize_player(json::parse(in))), out) << in;
    // "b" fails before {"name":1} is read; otherwise the error would be "Not a string: name".
    EXPECT_EQ(outcome(parse_player_list(json::parse(R"([{"name":"a"},"b",{"name":1}])"))),
              "error Not a player")
        << "a list stops at its first bad element";
    EXPECT_EQ(outcome(parse_player_list(json::parse(R"({"name":"a"})"))), "error Not a list");
    // This writer keeps the hyphens, unlike the id inside a player reference, so the two forms are
    // not interchangeable.
    EXPECT_EQ(uuid_to_text(*parse_uuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")),
              "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
}

// Both ends of the signed 32-bit range pass and the next value beyond each is refused. 4294967296
// is 2^32, which would turn into 0 if it were cut to 32 bits. The JSON type counts as well as the
// value: 3.0 and 1e3 are whole but parse as floating point, which is why the second is reported as
// 1000.0.
TEST(ValueCodecs, ReadsWholeNumbersOfThirtyTwoBitsOnly) {
    const std::vector<std::pair<const char*, const char*>> ints{
        {"5", "5"},
        {"-1", "-1"},
        {"2147483647", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"2147483648", "error Not a number: 2147483648"},
        {"4294967296", "error Not a number: 4294967296"},
        {"-2147483649", "error Not a number: -2147483649"},
        {"-1.5", "error Not a number: -1.5"},
        {"3.0", "error Not a number: 3.0"},
        {"1e3", "error Not a number: 1000.0"},
        {"\"5\"", "error Not a number: \"5\""},
        {"null", "error Not a number: null"},
    };
    for (const auto& [in, out] : ints)
        EXPECT_EQ(outcome(parse_int_param(json::parse(in))), out) << in;
    // Whole numbers outside 0 to 4 are moved to the nearer end, so 7 gives 4 and -3 gives 0.
    // Fractions and strings are errors and are not rounded or converted.
    const std::vector<std::pair<const char*, const char*>> levels{
        {"7", "4"},
        {"-3", "0"},
        {"2", "2"},
        {"2.9", "error Not a number: 2.9"},
        {"\"2\"", "error Not a number: \"2\""}};
    for (const auto& [in, out] : levels)
        EXPECT_EQ(outcome(parse_permission_level(json::parse(in))), out) << in;
}

TEST(ValueCodecs, ReadsBansAndOperators) {
    // The readers share one signature, so std::function lets one table hold them. Rows with two
    // faults fix the order of checks: a bad expires is reported before a bad player, and a bad
    // bypassesPlayerLimit before a bad name. 12:00 at +02:00 is 10:00 UTC, hence 1935655200000,
    // and .2509 seconds is cut to 250 ms, not rounded to 251. The incoming IP ban is the lenient
    // reader: even 7 gives a record of nulls, where parse_ip_ban insists on the key ip.
    const std::vector<
        std::pair<std::function<Parsed<json>(const json&)>, std::pair<const char*, const char*>>>
        cases{
            {parse_user_ban,
             {R"({"player":{"name":"a"},"reason":"grief","expires":"2031-05-04T12:00:00+02:00"})",
              R"({"expires":1935655200000,"player":{"id":null,"name":"a"},"reason":"grief","source":null})"}},
            {parse_user_ban, {R"({"reason":"x"})", "error No key player"}},
            {parse_user_ban, {R"({"player":{"name":"a"},"source":3})", "error Not a string: 3"}},
            {parse_user_ban,
             {R"({"player":"a","expires":"soon"})",
              "error Failed to parse instant soon: input contains invalid characters"}},
            {parse_ip_ban,
             {R"({"ip":"10.0.0.1","expires":"2031-05-04T10:00:00.2509Z"})",
              R"({"expires":1935655200250,"ip":"10.0.0.1","reason":null,"source":null})"}},
            {parse_ip_ban, {R"({"reason":"x"})", "error No key ip"}},
            {parse_ip_ban, {R"({"ip":4})", "error Not a string: 4"}},
            {parse_incoming_ip_ban,
             {"7", R"({"expires":null,"ip":null,"reason":null,"source":null})"}},
            {parse_incoming_ip_ban,
             {R"({"player":{"name":"a"}})",
              R"({"expires":null,"ip":null,"player":{"id":null,"name":"a"},"reason":null,"source":null})"}},
            {parse_operator,
             {R"({"player":{"name":"a"},"permissionLevel":9})",
              R"({"bypassesPlayerLimit":null,"permissionLevel":4,"player":{"id":null,"name":"a"}})"}},
            {parse_operator,
             {R"({"player":{"name":1},"bypassesPlayerLimit":"y"})", R"(error Not a boolean: "y")"}},
            {parse_operator,
             {R"({"player":{"name":1},"bypassesPlayerLimit":true})", "error Not a string: name"}},
            {parse_ip_param, {"4", "error Not a string: 4"}},
            {parse_ip_param, {R"("::1")", R"({"ip":"::1"})"}},
        };
    for (const auto& [codec, c] : cases)
        EXPECT_EQ(outcome(codec(json::parse(c.first))), c.second) << c.first;
}

TEST(ValueCodecs, ReadsAndWritesRfc3339Instants) {
    // An offset is required, so a time that stops after the seconds counts as unfinished. Month 13
    // is out of range by itself, while 30 February has fields in range that form no real date, and
    // so gets another message.
    const std::vector<std::pair<const char*, const char*>> bad{
        {"", "premature end of input"},
        {"2031-05-04", "premature end of input"},
        {"2031-05-04T10:00:00", "premature end of input"},
        {"2031-13-04T10:00:00Z", "input is out of range"},
        {"2031-02-30T10:00:00Z", "no possible date and time matching input"},
        {"2031-05-04T10:00:00Zx", "trailing input"},
        {"2031/05/04T10:00:00Z", "input contains invalid characters"},
    };
    for (const auto& [in, reason] : bad) EXPECT_EQ(parse_rfc3339_millis(in).error(), reason) << in;
    EXPECT_EQ(parse_rfc3339_millis("1970-01-01T00:00:00Z"), 0);
    // One millisecond before the epoch is -1, and the offset -00:00 is read as zero.
    EXPECT_EQ(parse_rfc3339_millis("1969-12-31T23:59:59.999-00:00"), -1);

    // The fraction is written, with three digits, only when the milliseconds are not zero. Years
    // outside 0 to 9999 get a sign: 253402300800000 is the first millisecond of year 10000, and
    // -62167219200001 is the last one before year 0.
    const std::vector<std::pair<std::int64_t, const char*>> written{
        {1935655200000, "2031-05-04T10:00:00Z"},
        {1935655200250, "2031-05-04T10:00:00.250Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-62167219200001, "-0001-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : written) EXPECT_EQ(format_rfc3339_millis(ms), text) << ms;
    // An instant too far off to be written gives no text, and the ban writer relies on this
    // outcome.
    EXPECT_EQ(format_rfc3339_millis(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(ValueCodecs, WritesEngineRecordsBansAndSystemMessages) {
    // The engine's uuid and level become player.id and permissionLevel. The record has no bypass
    // setting, and the result shows that as null instead of leaving the key out.
    const json record{{"uuid", "u"}, {"name", "a"}, {"level", 3}};
    EXPECT_EQ(compact_json(engine_operator_json(record)),
              R"({"bypassesPlayerLimit":null,"permissionLevel":3,"player":{"id":"u","name":"a"}})");
    // Here an absent reason is left out, unlike in the operator record, which writes null.
    EXPECT_EQ(
        compact_json(management_ban_json("ip", "1.2.3.4", std::nullopt, "Server", 1935655200250)),
        R"({"expires":"2031-05-04T10:00:00.250Z","ip":"1.2.3.4","source":"Server"})");
    // The largest 64-bit time cannot be written as a date, so the ban is written without expires
    // and does not fail.
    EXPECT_EQ(compact_json(management_ban_json("player", json{{"name", "a"}}, "x", "s",
                                               std::numeric_limits<std::int64_t>::max())),
              R"({"player":{"name":"a"},"reason":"x","source":"s"})");

    // A single parameter that is not a string drops the whole "with" list, but an empty list is
    // kept as []. When both keys are present, translatable wins over literal. A literal that is
    // not a string yields no component, shown as "none".
    const std::vector<std::pair<const char*, const char*>> messages{
        {R"({"translatable":"k","translatableParams":["a",1]})", R"({"translate":"k"})"},
        {R"({"translatable":"k","translatableParams":[]})", R"({"translate":"k","with":[]})"},
        {R"({"translatable":"k","translatableParams":["a"],"literal":"l"})",
         R"({"translate":"k","with":[{"text":"a"}]})"},
        {R"({"literal":"l"})", R"({"text":"l"})"},
        {R"({"literal":1})", "none"},
    };
    for (const auto& [in, out] : messages) {
        const auto c = system_message_component(json::parse(in));
        EXPECT_EQ(c ? compact_json(*c) : "none", out) << in;
    }
}

}  // namespace
}  // namespace velmora::server::management
