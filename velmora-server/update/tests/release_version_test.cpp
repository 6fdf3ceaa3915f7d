// The release version order: which of two names is newer, and when a name is an update.
#include <gtest/gtest.h>

#include <algorithm>

#include "velmora/server/update/release_version.hpp"

namespace velmora::server::update {
namespace {

// Name pairs run through is_newer_release and is_update_available in both directions, so a wrong
// rank and a comparison that answers yes both ways each fail. The tests build on one another in
// meaning but share no state: strict winners first, then ties and names that do not parse, then
// the fields that parse yields. The last test sorts a mixed list with release_sorts_before, which
// must also settle the ties that the comparison leaves open.
TEST(ReleaseVersion, orders_names_newer_first) {
    struct Case {
        const char* newer;
        const char* older;
    };
    // The kind outranks the numbers: a nightly beats a semantic version, which beats a plain
    // number list, so v1.0.0 wins over v2026.10.13. Within a pre-release, numbers compare by value
    // (rc.10 over rc.9, which text order would reverse), text beats a number, and a longer list
    // beats its own prefix.
    const Case cases[] = {
        {"v1.2.3", "v1.2.3-rc.1"},
        {"v1.2.3-rc.10", "v1.2.3-rc.9"},
        {"v1.2.3-beta", "v1.2.3-7"},
        {"v1.2.3-rc.1.1", "v1.2.3-rc.1"},
        {"v1.2.3-rc.b", "v1.2.3-rc.a"},
        {"v1.10.0", "v1.9.9"},
        {"v2.0.0-alpha", "v1.99.99"},
        {"v2026.10.13.1", "v2026.10.13"},
        {"v2026.10.14", "v2026.10.13.1"},
        {"v1.0.0", "v2026.10.13.1"},
        {"v1.0.0", "v2026.10.13"},
        {"v1.0.0", "v1000.0.0"},
        {"v1.0.0", "v1.2"},
        {"nightly-2026-11-02-3f9a1c7", "v999.0.0"},
        {"nightly-2026-11-02-3f9a1c7", "v2027.1.1"},
        {"nightly-2026-11-03-0000000", "nightly-2026-11-02-fffffff"},
        {"nightly-2026-11-02", "v1.0.0"},  // the date is all the name needs
        // Any parsable name is newer than one that is not.
        {"v0.0.0-0", "1.2.3"},
        {"v1", "release-5"},
        {"v1.0.0", "v"},
        {"v1.0.0", "v1..2"},
        {"v1.0.0", "v1.2.3-"},
        {"v1.0.0", "v1.2.3-rc..1"},
        {"v1.0.0", "v1000.0.0-rc.1"},
        {"v1.0.0", "v18446744073709551616"},
        {"v1.0.0", "nightly-2026-1-02-3f9a1c7"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(is_newer_release(c.newer, c.older)) << c.newer << " over " << c.older;
        EXPECT_FALSE(is_newer_release(c.older, c.newer)) << c.older << " over " << c.newer;
        EXPECT_TRUE(is_update_available(c.newer, c.older)) << c.newer << " over " << c.older;
        EXPECT_FALSE(is_update_available(c.older, c.newer)) << c.older << " over " << c.newer;
    }
}

TEST(ReleaseVersion, equal_in_the_order_is_an_update_only_under_another_name) {
    struct Case {
        const char* a;
        const char* b;
    };
    // Nightlies of one date tie whatever follows the date, and a plus sign or leading zero is lost
    // once the parts are numbers.
    const Case cases[] = {
        {"nightly-2026-11-02-3f9a1c7", "nightly-2026-11-02-9e04b2d"},
        {"v+1.2.3", "v1.2.3"},
        {"v01.2.3", "v1.2.3"},
        {"v2026.10.13", "v2026.10.13"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(is_newer_release(c.a, c.b)) << c.a << " " << c.b;
        EXPECT_FALSE(is_newer_release(c.b, c.a)) << c.a << " " << c.b;
        // The string_view makes this compare characters, not pointers. The v01.2.3 row expects an
        // update, the row with the same name twice does not.
        EXPECT_EQ(is_update_available(c.a, c.b), std::string_view(c.a) != c.b) << c.a;
        EXPECT_FALSE(is_update_available(c.a, c.a)) << c.a;
    }
    // Names without a version are never newer nor an update, not even over each other.
    for (const char* none : {"1.2.3", "release-5", "v", "v1..2", "v1.2.3-", "v1.2.3-rc..1",
                             "v1000.0.0-rc.1", "v+", "v1.-2.3"}) {
        EXPECT_FALSE(ReleaseVersion::parse(none)) << none;
        EXPECT_FALSE(is_newer_release(none, "release-6")) << none;
        // The two names differ and neither is newer, which for parsed names would mean an update;
        // here the candidate must parse first.
        EXPECT_FALSE(is_update_available(none, "release-6")) << none;
        EXPECT_FALSE(is_update_available(none, "v1.0.0")) << none;
    }
}

TEST(ReleaseVersion, parses_each_kind_with_its_fields) {
    const auto semantic = ReleaseVersion::parse("v+1.2.3-rc.+7.x");
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(semantic);
    const auto& s = std::get<ReleaseVersion::Semantic>(semantic->kind);
    EXPECT_EQ(s.major, 1u);
    EXPECT_EQ(s.minor, 2u);
    EXPECT_EQ(s.patch, 3u);
    EXPECT_FALSE(s.full_release);
    ASSERT_EQ(s.pre_release.size(), 3u);
    EXPECT_EQ(std::get<std::string>(s.pre_release[0]), "rc");
    EXPECT_EQ(std::get<std::uint64_t>(s.pre_release[1]), 7u);
    EXPECT_EQ(std::get<std::string>(s.pre_release[2]), "x");

    // A first number of 1000 gives Numbers despite the three parts. The last part is the largest
    // 64-bit value; one more does not parse.
    const auto numbers = ReleaseVersion::parse("v1000.0.18446744073709551615");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(std::get<ReleaseVersion::Numbers>(numbers->kind).values,
              (std::vector<std::uint64_t>{1000, 0, 18446744073709551615u}));

    // Just the ten characters of the date are kept, and the rest may be free text.
    const auto nightly = ReleaseVersion::parse("nightly-2026-11-02-anything at all");
    ASSERT_TRUE(nightly);
    EXPECT_EQ(std::get<ReleaseVersion::Nightly>(nightly->kind).date, "2026-11-02");
    EXPECT_FALSE(ReleaseVersion::parse("nightly-2026-11-0")) << "too short";
}

TEST(ReleaseVersion, sorts_folders_newest_first_and_ties_by_the_greater_name) {
    std::vector<std::string> names = {"v1.0.0",      "junk-b",
                                      "v1.2.0",      "junk-a",
                                      "v2026.10.13", "nightly-2026-11-02-aaa",
                                      "v1.2.0-rc.1", "nightly-2026-11-02-bbb"};
    // std::ranges::sort is not stable, so without the tie-break by name the order of the two
    // nightlies and the two junk names would be unspecified.
    std::ranges::sort(names, release_sorts_before);
    EXPECT_EQ(names, (std::vector<std::string>{"nightly-2026-11-02-bbb", "nightly-2026-11-02-aaa",
                                               "v1.2.0", "v1.2.0-rc.1", "v1.0.0", "v2026.10.13",
                                               "junk-b", "junk-a"}));
}

}  // namespace
}  // namespace velmora::server::update
