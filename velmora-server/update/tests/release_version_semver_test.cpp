// The release order of SemVer names against npm's semver (pinned in tests/node): every
// ordered pair of a set of names, precedence rules and their edges included.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "velmora/server/update/release_version.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::update {
namespace {

// The names go to a node script, which prints two names and their order for each pair;
// is_newer_release must then agree in both directions.
TEST(ReleaseVersionSemver, orders_every_pair_as_npm_semver_does) {
    const std::filesystem::path peers = VELMORA_UPDATE_NODE_PEERS;
    if (!std::filesystem::exists(peers / "node_modules/semver") ||
        !velmora::testing::have_program("node"))
        VELMORA_PEER_MISSING() << "needs node and npm ci in " << peers;
    // The names sit close together so that one rule decides each pair: a pre-release ranks below
    // its release, numeric parts compare as numbers (rc.9 before rc.10), a number ranks below a
    // word, upper case ranks below lower case, and a longer list of parts beats its own beginning.
    std::vector<std::string> names = {"v1.2.3",
                                      "v1.2.3-rc.1",
                                      "v1.2.3-rc.10",
                                      "v1.2.3-rc.9",
                                      "v1.2.3-beta",
                                      "v1.2.3-7",
                                      "v1.2.3-rc.1.1",
                                      "v1.2.3-0",
                                      "v1.2.3-a-b",
                                      "v1.2.3-a.0",
                                      "v1.2.3-A",
                                      "v1.2.3-a",
                                      "v1.2.3-alpha.beta",
                                      "v1.2.3-alpha.1",
                                      "v1.2.4",
                                      "v0.0.1",
                                      "v10.0.0",
                                      "v1.10.0",
                                      "v1.9.9",
                                      "v999.0.0",
                                      "v2.0.0-beta.2",
                                      "v2.0.0-beta.11",
                                      "v0.0.0",
                                      "v1.2.3-rc.1.0",
                                      "v1.2.3--x"};
    // And some drawn at random, so the pairs meet shapes nobody picked.
    std::mt19937 random(7);
    // No number here has a leading zero, which SemVer forbids. `1x` starts with a digit but counts
    // as a word.
    const char* identifiers[] = {"0", "1", "2", "10", "a", "b", "rc", "x1", "1x"};
    // The fixed seed gives the same names on each run. Version numbers stay from 0 to 2, so many
    // names share them and the pre-release parts decide.
    for (int i = 0; i < 30; ++i) {
        std::ostringstream name;
        name << 'v' << random() % 3 << '.' << random() % 3 << '.' << random() % 3;
        // Zero to three parts: none leaves a plain release, and three could give v1.0.2-rc.10.a.
        for (unsigned parts = random() % 4, p = 0; p < parts; ++p)
            name << (p == 0 ? '-' : '.') << identifiers[random() % std::size(identifiers)];
        names.push_back(name.str());
    }
    std::string input;
    for (const auto& n : names) input += n + "\n";
    const auto peer =
        velmora::testing::run_process({"node", (peers / "semver_compare.js").string()}, input);
    ASSERT_EQ(peer.exit_code, 0) << peer.err;
    std::istringstream lines(peer.out);
    std::string a, b;
    int order = 0;
    std::size_t pairs = 0;
    while (lines >> a >> b >> order) {
        ++pairs;
        EXPECT_EQ(is_newer_release(a, b), order > 0) << a << " vs " << b;
        // For equal names the order is 0, so neither may count as newer than the other.
        EXPECT_EQ(is_newer_release(b, a), order < 0) << a << " vs " << b;
    }
    // The 25 listed and 30 drawn names make 55 * 55 = 3025 pairs. Without this count, empty or
    // shortened output would pass with few or no comparisons made.
    EXPECT_EQ(pairs, names.size() * names.size());
}

}  // namespace
}  // namespace velmora::server::update
