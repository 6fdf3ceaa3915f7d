// Ban dates and list entries read and written as the game does, checked against Java.
#include "velmora/server_files/user_list_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/server_files/ban_date.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

using namespace velmora::server_files;

namespace {

// A failed parse is recorded as a non-fatal failure and yields an empty object, so the calling
// test runs on. ASSERT_TRUE could not stand here, since it needs a function that returns void.
JsonValue object_of(std::string_view text) {
    auto v = json::parse(text, true);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue::object();
}

// Takes an entry of whichever type has to_json. The compact text is compared as a string, so a
// test that checks it whole also fixes the order of the members.
std::string written(const auto& entry) {
    JsonValue o = JsonValue::object();
    entry.to_json(o);
    std::string out;
    json::write_compact(o, out);
    return out;
}

// The clock stands at 777 ms after the epoch, so a created value of 777 in a test shows that the
// default was taken from it.
velmora::testing::ManualClock fixed_now(
    velmora::testing::ManualClock::Mode::hand,
    velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(777)));

}  // namespace

// Fields out of range roll over instead of failing: month 13 of 2024 is January 2025, 30 February
// is 1 March, and hour 24 is midnight of the next day. A malformed layout, a missing zone or a
// zone such as Z or +00:00 gives nullopt, while text after a complete date is ignored.
TEST(BanDate, reads_dates_with_rollover_and_zones) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> millis;
    };
    // This is 2024-01-15 10:30:00 UTC. A zone's offset is subtracted from the written time, so
    // 11:30 at +0100 and 12:00 at GMT+1:30 both come to this value.
    const std::int64_t jan15 = 1705314600000;
    const std::vector<Case> cases = {
        {"2024-01-15 10:30:00 +0000", jan15},
        {"2024-01-15 11:30:00 +0100", jan15},
        {"2024-01-15 10:30:00 GMT", jan15},
        {"2024-01-15 10:30:00 utc", jan15},
        {"2024-01-15 12:00:00 GMT+1:30", jan15},
        {"2024-13-01 00:00:00 +0000", 1735689600000},
        {"2024-02-30 00:00:00 +0000", 1709251200000},
        {"2024-01-01 24:00:00 +0000", 1704153600000},
        {" 2024 - 01 -15 10:30:00 +0000", std::nullopt},  // the first space ends the date
        {"2024-01-15 10:30:00 +0000 trailing", jan15},
        {"forever", std::nullopt},
        {"2024-01-15 10:30:00", std::nullopt},
        {"2024-01-15 10:30:00 Z", std::nullopt},
        {"2024-01-15 10:30:00 +00:00", std::nullopt},
        {"2024-01-15 10:30:00 +2400", std::nullopt},
        {"2024-01-15  10:30:00 +0000", std::nullopt},
        {"2024-01-1x 10:30:00 +0000", std::nullopt},
        {"2024-01 10:30:00 +0000", std::nullopt},
        {"9223372036854775807-01-01 00:00:00 +0000", std::nullopt},
        {"300000001-01-01 00:00:00 +0000", std::nullopt},
        {"2024-1-9223372036854775807 00:00:00 +0000", std::nullopt},
        {"2024-01-01 00:00:-9223372036854775808 +0000", std::nullopt},
        // Month 0 of year 0 is December of year -1: the rollover floors, it does not truncate.
        {"0000-00-01 00:00:00 +0000", -62169897600000},
        {"0000-00-00 00:00:00 -2359", -62169897600000 - 86400000 + 86340000},
        {"0000-01--364 00:00:00 +0000", -62167219200000 - 86400000LL * 365},
    };
    // The cases with huge fields must give nullopt, not a wrapped number. Year 300000001 is
    // readable as a number, but its instant is about 9.47e18 ms, past the 9.22e18 that 64 bits
    // hold.
    for (const auto& c : cases) EXPECT_EQ(parse_ban_date(c.text), c.millis) << c.text;
    EXPECT_EQ(format_ban_date(0), "1970-01-01 00:00:00 +0000");
    // One millisecond before the epoch belongs to the last second of 1969, so the division into
    // seconds has to round down and not towards zero.
    EXPECT_EQ(format_ban_date(-1), "1969-12-31 23:59:59 +0000");
    EXPECT_EQ(format_ban_date(*parse_ban_date("2024-01-15 11:30:00 +0100")),
              "2024-01-15 10:30:00 +0000");
    EXPECT_EQ(format_ban_date(-62135596800000), "0001-01-01 00:00:00 +0000");
    EXPECT_EQ(format_ban_date(-62167219200000), "0000-01-01 00:00:00 +0000");
    // Times before year 0 are written as January of year 0 with a day of zero or less. Day 1 is
    // the first of January, so 365 days earlier is day 1 - 365 = -364, and the year never needs a
    // minus sign of its own.
    EXPECT_EQ(format_ban_date(-62167219200000 - 86400000LL * 365), "0000-01--364 00:00:00 +0000");
    EXPECT_EQ(format_ban_date(327403382400000), "12345-01-01 00:00:00 +0000");
}

// What the lists write, they read back, to the second: also years 0 and before, which the
// date's own '-' would otherwise cut apart.
TEST(BanDate, every_written_date_reads_back) {
    // The instant of 0000-01-01 00:00:00 UTC; times before it take the form with a day of zero or
    // less.
    const std::int64_t year_zero = -62167219200000;
    // The last two values lie near the ends of the 64-bit range. For -9e18 the written day is
    // about minus 104 billion, so the day must be read with more than 32 bits.
    const std::int64_t times[] = {0,
                                  -1000,
                                  1705314600000,
                                  327403382400000,
                                  year_zero,
                                  year_zero - 1000,
                                  year_zero - 86400000LL * 31 + 3723000,
                                  *parse_ban_date("0000-00-00 00:00:00 -2359"),
                                  year_zero * 1000,
                                  std::int64_t{9'000'000'000'000'000'000},
                                  std::int64_t{-9'000'000'000'000'000'000}};
    for (const std::int64_t t : times) {
        const std::string text = format_ban_date(t);
        // The expected value is t rounded down to a whole second, also for negative t: -1 would
        // give -1 - 999 = -1000. The listed times are whole seconds already, so nothing is taken
        // off them here.
        EXPECT_EQ(parse_ban_date(text), t - (t % 1000 + 1000) % 1000) << t << " as " << text;
    }
}

TEST(BanDate, agrees_with_javas_lenient_simple_date_format) {
    if (!velmora::testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    // Java's default calendar uses Julian dates before 15 October 1582. The oldest time here is
    // 1583-01-01 and the oldest text is from 1600, so both lists stay where the two ways of
    // counting agree.
    const std::vector<std::int64_t> times = {0,
                                             -1,
                                             1705314600000,
                                             951782400000,
                                             4102444799999,
                                             253402300799000,
                                             -12212553600000,
                                             1709251199999};
    const std::vector<std::string> texts = {
        "2024-01-15 10:30:00 +0000", "2024-01-15 11:30:00 +0100", "2024-01-15 10:30:00 -0930",
        "2024-13-01 00:00:00 +0000", "2024-02-30 00:00:00 +0000", "2024-01-01 24:00:00 +0000",
        "2023-00-00 00:00:00 +0000", "2024-01-01 -1:00:00 +0000", "2000-02-29 23:59:60 +0000",
        "1600-03-01 12:00:00 +0000", "2024-01-15 10:30:00 GMT",   "2024-01-15 10:30:00 GMT-05:00",
        "9999-12-31 23:59:59 +2359", "2024-01-15 10:30:00 Z",     "2024-01-15 10:30:00 +2400"};
    // One request per line: F formats a millisecond count and P parses a text. The answers are
    // compared as one string, so ours must be built in the same order, with "none" for a text that
    // cannot be read.
    std::string input;
    for (auto t : times) input += "F " + std::to_string(t) + "\n";
    for (const auto& t : texts) input += "P " + t + "\n";
    auto run = VELMORA_RUN_JAVA("BanDates", {}, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string ours;
    for (auto t : times) ours += format_ban_date(t) + "\n";
    for (const auto& t : texts) {
        auto v = parse_ban_date(t);
        ours += (v ? std::to_string(*v) : std::string("none")) + "\n";
    }
    EXPECT_EQ(ours, run.out);
}

// An odd level or bypass value never costs the entry; it falls back to 0 or false. Levels are cut
// to a whole number and then held between 0 and 4, so 3.9 gives 3 and 7 gives 4. The number
// 4294967297 is 2^32 + 1 and keeps its low 32 bits, which gives 1, while the twenty-digit numbers
// and 1e400 end at the limit on their side.
TEST(UserListEntries, op_level_and_bypass_read_forgivingly) {
    struct Case {
        std::string level;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {R"("3")", 3},
        {"3", 3},
        {"3.9", 3},
        {"7", 4},
        {"-1", 0},
        {"4294967297", 1},
        {R"("4.0")", 0},
        {R"(" 2 ")", 2},
        {"1e0", 1},
        {"1e400", 4},
        {"true", 0},
        {"null", 0},
        {"[2]", 0},
        {"99999999999999999999", 4},
        {"-99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        // The level is pasted in as raw JSON, so the cases that test strings bring their own
        // quotes.
        auto e = OpEntry::from_json(
            object_of(R"({"uuid":"1-2-3-4-5","name":"a","level":)" + c.level + "}"));
        ASSERT_TRUE(e) << c.level;
        EXPECT_EQ(e->level, c.expected) << c.level;
    }
    const std::vector<std::pair<std::string, bool>> bypass = {
        {R"("TRUE")", true}, {"true", true}, {R"("yes")", false}, {"1", false}, {"false", false}};
    for (const auto& [text, expected] : bypass) {
        auto e = OpEntry::from_json(
            object_of(R"({"uuid":"1-2-3-4-5","name":"a","bypassesPlayerLimit":)" + text + "}"));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->bypassesPlayerLimit, expected) << text;
    }
}

// An entry without a usable uuid or name is not read. Each of the five uuid groups is a
// hexadecimal number judged by value, not length: seventeen digits with leading zeros pass, but
// 8000000000000000 is 2^63 and does not fit a signed 64-bit number. A number as name is taken as
// its text.
TEST(UserListEntries, key_members_decide_whether_an_entry_is_read) {
    struct Case {
        std::string object;
        bool read;
    };
    const std::vector<Case> cases = {
        {R"({"uuid":"1-2-3-4-5","name":"a"})", true},
        {R"({"uuid":"0000000100020003000400000000005","name":"a"})", false},
        {R"({"name":"a"})", false},
        {R"({"uuid":"1-2-3-4-5"})", false},
        {R"({"uuid":"1-2-3-4-5","name":null})", false},
        {R"({"uuid":"1-2-3-4-5","name":123})", true},
        {R"({"uuid":"+1-2-3-4-5","name":"a"})", true},
        {R"({"uuid":"1-2-3-4-5-6","name":"a"})", false},
        {R"({"uuid":"8000000000000000-0-0-0-0","name":"a"})", false},
        {R"({"uuid":"00000000000000001-0-0-0-0","name":"a"})", true},
        {R"({"uuid":"١-2-3-4-5","name":"a"})", true},
        {R"({"uuid":"1--3-4-5","name":"a"})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhitelistEntry::from_json(object_of(c.object)).has_value(), c.read) << c.object;
    auto e = WhitelistEntry::from_json(object_of(R"({"uuid":"1-2-3-4-5","name":123,"extra":1})"));
    ASSERT_TRUE(e);
    // Writing normalises what was read: the uuid groups are padded to full width, the numeric name
    // becomes a string, and the unknown member is dropped.
    EXPECT_EQ(written(*e), R"({"uuid":"00000001-0002-0003-0004-000000000005","name":"123"})");
    EXPECT_FALSE(IpBanEntry::from_json(object_of(R"({"created":"x"})")));
}

TEST(UserListEntries, bans_read_defaults_and_write_in_the_games_order) {
    auto ban = BanEntry::from_json(
        object_of(
            R"({"reason":"grief","expires":"forever","name":"Alex","uuid":"1-2-3-4-5","created":"bad"})"),
        fixed_now);
    ASSERT_TRUE(ban);
    EXPECT_EQ(ban->created, 777);
    EXPECT_EQ(ban->source, "(Unknown)");
    EXPECT_FALSE(ban->expires);
    // The members come out in a fixed order, whatever their order in the input. The raw strings
    // need the x delimiter because (Unknown)" contains the two characters that would end a plain
    // one.
    EXPECT_EQ(written(*ban),
              R"x({"uuid":"00000001-0002-0003-0004-000000000005","name":"Alex","created":"bad",)x"
              R"x("source":"(Unknown)","expires":"forever","reason":"grief"})x");

    // Unreadable dates keep their text, so a rewrite neither re-dates the ban nor makes a
    // temporary one permanent.
    auto odd = BanEntry::from_json(
        object_of(
            R"({"uuid":"1-2-3-4-5","name":"Alex","created":"yesterday","expires":"2030-01-01T00:00:00Z"})"),
        fixed_now);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->created, 777);
    EXPECT_FALSE(odd->expires);
    EXPECT_NE(written(*odd).find(R"("created":"yesterday")"), std::string::npos);
    EXPECT_NE(written(*odd).find(R"("expires":"2030-01-01T00:00:00Z")"), std::string::npos);
    // Both copies have an empty expires, so the kept text alone tells the unreadable date from a
    // permanent ban.
    auto permanent = *odd;
    permanent.unread_expires.reset();
    EXPECT_FALSE(BanEntry::eq(*odd, permanent));

    auto ip = IpBanEntry::create("10.0.0.1", std::nullopt, std::nullopt, fixed_now);
    std::string pretty;
    JsonValue o = JsonValue::object();
    ip.to_json(o);
    json::write_pretty(o, pretty);
    // A missing reason leaves the member out, whereas an empty one is written as an empty string.
    EXPECT_EQ(pretty.find("reason"), std::string::npos);
    auto with_empty_reason = ip;
    with_empty_reason.reason = "";
    EXPECT_NE(written(with_empty_reason).find(R"("reason":"")"), std::string::npos);

    // Equality leaves out created, so the same ban issued at another time still counts as equal; a
    // different expires or reason does not.
    auto later = *ban;
    later.created = 999999;
    EXPECT_TRUE(BanEntry::eq(*ban, later));
    later.expires = 5;
    EXPECT_FALSE(BanEntry::eq(*ban, later));
    auto other_ip = ip;
    other_ip.created = 1;
    EXPECT_TRUE(IpBanEntry::eq(ip, other_ip));
    other_ip.reason = "x";
    EXPECT_FALSE(IpBanEntry::eq(ip, other_ip));
}
