// Date lines and day numbers against Java's Date.toString (UTC) and LocalDate.toEpochDay.
#include <gtest/gtest.h>

#include "velmora/testing/missing_peer.hpp"

#include <cstdint>
#include <random>

#include "peer.hpp"
#include "velmora/java_properties/java_date.hpp"

namespace velmora::java_properties {
namespace {

TEST(JavaDate, known_dates_and_day_numbers) {
    EXPECT_EQ(java_date_string(0), "Thu Jan 01 00:00:00 UTC 1970");
    // Negative times must round down: -1 ms belongs to the last second of the day before, where
    // division toward zero would give midnight of 1970.
    EXPECT_EQ(java_date_string(-1), "Wed Dec 31 23:59:59 UTC 1969");
    // 951782400000 ms is 11016 days of 86400000 ms, the same day number that days_from_civil is
    // asked for below.
    EXPECT_EQ(java_date_string(951782400000), "Tue Feb 29 00:00:00 UTC 2000");
    EXPECT_EQ(java_date_string(253402300799999), "Fri Dec 31 23:59:59 UTC 9999");
    EXPECT_EQ(java_date_string(253402300800000), "Sat Jan 01 00:00:00 UTC 10000");
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // Together with the check for February 29, this shows that 2000 has a leap day although it is
    // a century year.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 2, 29), 11016);
    // Hostile years stay defined (the value is of no use, but nothing overflows).
    (void)days_from_civil(INT64_MIN, 1, 1);
    (void)days_from_civil(INT64_MAX, 12, 31);
    (void)java_date_string(INT64_MIN);
    (void)java_date_string(INT64_MAX);
}

TEST(JavaDate, civil_dates_and_day_numbers_turn_round) {
    EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(civil_from_days(11016), (CivilDate{2000, 2, 29}));
    // Years are counted with a year 0, so the day before it begins falls in year -1.
    EXPECT_EQ(civil_from_days(days_from_civil(0, 1, 1) - 1), (CivilDate{-1, 12, 31}));
    // Across leap days, century years and era edges on both sides of the epoch.
    for (std::int64_t d = -800000; d <= 800000; d += 997) {
        // The range reaches about 2190 years to each side of 1970, and the stride of 997 days
        // keeps shifting the month and day that are hit.
        const auto c = civil_from_days(d);
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
    }
}

TEST(JavaDate, agrees_with_the_jdk) {
    if (!test::have_java()) VELMORA_PEER_MISSING() << "no java";
    // The JDK turns Julian before 1583, so stay on the Gregorian side of it.
    std::mt19937_64 rng(1970);
    // These values sit on the edges of seconds and days: -1000 is still 23:59:59, -1001 is already
    // 23:59:58, and 86400000 opens the second day.
    std::vector<std::int64_t> times{0, -1, 1, 999, -999, -1000, -1001, 86399999, 86400000};
    const std::int64_t low = -12212553600000;    // 1583-01-01
    const std::int64_t high = 3000000000000000;  // year 97000 or so
    for (int i = 0; i < 400; ++i)
        times.push_back(low +
                        static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(high - low)));
    std::string request;
    // The peer gets one number per line and its answers are matched by position, so both must keep
    // this order.
    for (const auto t : times) request += std::to_string(t) + "\n";
    const auto result = test::run_peer("date", request);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto answers = test::lines_of(result.out);
    // The loop indexes answers by the position in times, so a short reply has to end the test
    // here.
    ASSERT_EQ(answers.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(java_date_string(times[i]), answers[i]) << times[i];

    struct Date {
        std::int64_t year;
        unsigned month, day;
    };
    // LocalDate keeps Gregorian rules for all years, so unlike the times above these dates may lie
    // before 1583. Year 0 is a leap year under those rules, while 1900 and 2100 are not.
    std::vector<Date> dates{{-400, 3, 1},  {-1, 12, 31},  {0, 2, 29},
                            {1600, 2, 29}, {1900, 2, 28}, {2100, 3, 1}};
    for (int i = 0; i < 400; ++i) {
        const unsigned month = 1 + static_cast<unsigned>(rng() % 12);
        // Years run from -20000 to 19999. Days stop at 28 so that each date exists in whichever
        // month was drawn.
        dates.push_back({static_cast<std::int64_t>(rng() % 40000) - 20000, month,
                         1 + static_cast<unsigned>(rng() % 28)});
    }
    std::string days_request;
    for (const auto& d : dates)
        days_request += std::to_string(d.year) + " " + std::to_string(d.month) + " " +
                        std::to_string(d.day) + "\n";
    const auto days = test::run_peer("days", days_request);
    ASSERT_EQ(days.exit_code, 0) << days.err;
    const auto numbers = test::lines_of(days.out);
    ASSERT_EQ(numbers.size(), dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i)
        EXPECT_EQ(std::to_string(days_from_civil(dates[i].year, dates[i].month, dates[i].day)),
                  numbers[i])
            << dates[i].year << "-" << dates[i].month << "-" << dates[i].day;
}

}  // namespace
}  // namespace velmora::java_properties
