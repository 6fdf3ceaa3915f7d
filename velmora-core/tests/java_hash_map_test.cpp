// JavaHashMap against java.util.HashMap: growth and tree-bin rules by example, and random
// put/remove scripts over colliding keys ("Aa"/"BB" families, bucket mates with different
// hashes) whose iteration order must equal the JDK's at every checkpoint.
#include "velmora/core/java_hash_map.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::core {
namespace {

std::uint32_t spread_of(std::string_view key) {
    const auto h = static_cast<std::uint32_t>(java_string_hash(key));
    return h ^ (h >> 16);
}

// "stem" and a number (built by appending: g++ 12 misreads the operator+ form as overlapping).
std::string numbered(std::string_view stem, int n) {
    std::string key(stem);
    key.append(std::to_string(n));
    return key;
}

// Every string of n blocks drawn from "Aa" and "BB", after a prefix: all share one hash.
std::vector<std::string> colliding_family(const std::string& prefix, int blocks) {
    std::vector<std::string> keys;
    for (int bits = 0; bits < (1 << blocks); ++bits) {
        std::string key = prefix;
        for (int b = 0; b < blocks; ++b) key += (bits >> b) & 1 ? "BB" : "Aa";
        keys.push_back(key);
    }
    return keys;
}

// Keys whose spread hash has the given low bits (mask), numbered from `start` on.
std::vector<std::string> keys_with_low_bits(std::uint32_t bits, std::uint32_t mask,
                                            std::size_t count, const std::string& stem,
                                            int start = 0) {
    std::vector<std::string> keys;
    for (int i = start; keys.size() < count; ++i) {
        auto key = numbered(stem, i);
        if ((spread_of(key) & mask) == bits) keys.push_back(std::move(key));
    }
    return keys;
}

TEST(JavaStringOrder, hashes_and_compares_by_utf16_units) {
    EXPECT_EQ(java_string_hash(""), 0);
    EXPECT_EQ(java_string_hash("Aa"), 2112);
    EXPECT_EQ(java_string_hash("BB"), 2112);
    EXPECT_EQ(java_string_hash("hello"), 99162322);
    EXPECT_EQ(java_string_hash("\xC3\xA9"), 0xE9);
    EXPECT_EQ(java_string_hash("\xF0\x9F\x98\x80"), 0xD83D * 31 + 0xDE00);  // as its surrogate pair
    EXPECT_EQ(java_string_hash("polygenelubricants"),
              std::int32_t(0x80000000));  // wraps to MIN_VALUE

    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"a", "ab", std::strong_ordering::less},
        {"b", "ab", std::strong_ordering::greater},
        {"", "", std::strong_ordering::equal},
        {"Z", "a", std::strong_ordering::less},
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", std::strong_ordering::less},  // U+1F600 below U+FFFD
        {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", std::strong_ordering::less},
        {"\xF0\x9F\x98\x80", "\xED\x9F\xBF", std::strong_ordering::greater},  // D83D above U+D7FF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", std::strong_ordering::less},
        {"\xC3\xA9", "\xC3\xA9", std::strong_ordering::equal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(java_string_compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(JavaHashMap, makes_its_table_on_first_insert_and_grows_at_three_quarters) {
    JavaHashMap<int> map;
    EXPECT_EQ(map.capacity(), 0u);
    EXPECT_EQ(map.find("x"), nullptr);
    EXPECT_FALSE(map.remove("x"));
    map.insert("k0", 0);
    EXPECT_EQ(map.capacity(), 16u);
    EXPECT_EQ(map.table().threshold(), 12u);
    for (int i = 1; i < 12; ++i) map.insert(numbered("k", i), i);
    EXPECT_EQ(map.capacity(), 16u);
    map.insert("k12", 12);
    EXPECT_EQ(map.capacity(), 32u);
    EXPECT_EQ(map.table().threshold(), 24u);
    EXPECT_EQ(map.size(), 13u);
}

TEST(JavaHashMap, replacing_a_value_keeps_the_place_and_freed_slots_are_reused) {
    JavaHashMap<std::string> map;
    map.insert("BB", "first");
    map.insert("Aa", "second");
    map.insert("x", "third");
    const auto before = [&] {
        std::vector<std::string> keys;
        for (const auto& [key, value] : map) keys.push_back(key);
        return keys;
    }();
    EXPECT_EQ(before[0], "BB");  // same hash, same bucket: insertion order
    EXPECT_EQ(map.insert("BB", "again"), "first");
    std::vector<std::string> after;
    for (const auto& [key, value] : map) after.push_back(key);
    EXPECT_EQ(after, before);
    EXPECT_EQ(*map.find("BB"), "again");

    const auto slots = map.table().slot_count();
    const auto removed = map.remove("Aa");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->first, "Aa");
    EXPECT_EQ(removed->second, "second");
    map.insert("new", "value");
    EXPECT_EQ(map.table().slot_count(), slots);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.find("Aa"), nullptr);
}

TEST(JavaHashMap, a_long_chain_grows_a_small_table_and_treeifies_a_large_one) {
    const auto family = colliding_family("", 4);  // 16 keys, hash of "AaAaAaAa"
    JavaHashMap<int> small;
    for (int i = 0; i < 8; ++i) small.insert(family[i], i);
    EXPECT_EQ(small.capacity(), 16u);
    small.insert(family[8], 8);
    EXPECT_EQ(small.capacity(), 32u);  // resized instead of a tree
    EXPECT_FALSE(small.table().is_tree_bin_of(family[0]));

    JavaHashMap<int> large(64);
    for (int i = 0; i < 8; ++i) large.insert(family[i], i);
    EXPECT_FALSE(large.table().is_tree_bin_of(family[0]));
    large.insert(family[8], 8);
    EXPECT_EQ(large.capacity(), 64u);
    EXPECT_TRUE(large.table().is_tree_bin_of(family[0]));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(*large.find(family[i]), i);
    EXPECT_EQ(large.find(family[9]), nullptr);
}

// One script, replayed on both maps; "i" lines collect our iteration as the JDK prints it.
struct Script {
    std::string text;
    std::vector<std::string> ours;
    JavaHashMap<int> map;
    int next_value = 0;

    static std::string hex(std::string_view s) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (const char c : s) {
            out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
            out.push_back(digits[static_cast<unsigned char>(c) & 15]);
        }
        return out;
    }
    void put(const std::string& key) {
        text.append("p ")
            .append(hex(key))
            .append(" ")
            .append(std::to_string(next_value))
            .append("\n");
        map.insert(key, next_value++);
    }
    void remove(const std::string& key) {
        text.append("r ").append(hex(key)).append("\n");
        (void)map.remove(key);
    }
    void checkpoint() {
        text += "i\n";
        std::string line;
        for (const auto& [key, value] : map) {
            if (!line.empty()) line.push_back(' ');
            line.append(hex(key)).append("=").append(std::to_string(value));
        }
        ours.push_back(line);
    }
    void reset() {
        text += "n\n";
        map = JavaHashMap<int>();
    }
};

void expect_same_as_java(const Script& script) {
    const auto result = VELMORA_RUN_JAVA("HashMapPeer", {}, script.text);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> theirs;
    for (std::size_t start = 0; start < result.out.size();) {
        const auto end = result.out.find('\n', start);
        theirs.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(theirs.size(), script.ours.size());
    int failures = 0;
    for (std::size_t i = 0; i < theirs.size() && failures < 3; ++i) {
        if (theirs[i] != script.ours[i]) {
            ++failures;
            ADD_FAILURE() << "checkpoint " << i << "\n ours " << script.ours[i] << "\n java "
                          << theirs[i];
        }
    }
}

TEST(JavaHashMap, tree_bins_split_on_growth_as_java_splits_them) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    // Bucket 5 of 64 gets ten keys of different hashes; bit 64 sends each to 5 or 69.
    // Fillers avoid both, so the table reaches 64 before the tree and 128 after it.
    const auto fillers = keys_with_low_bits(40, 63, 40, "fill");
    struct Split {
        std::size_t low, high;
    };
    Script script;
    for (const Split split : {Split{4, 6}, Split{7, 3}, Split{10, 0}, Split{3, 7}, Split{0, 10}}) {
        script.reset();
        for (std::size_t i = 0; i < 26; ++i) script.put(fillers[i]);
        ASSERT_EQ(script.map.capacity(), 64u);
        auto mates = keys_with_low_bits(5, 127, split.low, "lo");
        const auto high = keys_with_low_bits(69, 127, split.high, "hi");
        mates.insert(mates.end(), high.begin(), high.end());
        std::shuffle(mates.begin(), mates.end(), std::mt19937(static_cast<unsigned>(split.low)));
        for (const auto& key : mates) script.put(key);
        ASSERT_TRUE(script.map.table().is_tree_bin_of(mates[0]));
        script.checkpoint();
        for (std::size_t i = 26; script.map.capacity() == 64; ++i) script.put(fillers[i]);
        script.checkpoint();
        // Halves of more than six nodes stay trees, smaller ones become chains.
        for (const auto& key : mates) {
            const bool in_low = (spread_of(key) & 64) == 0;
            EXPECT_EQ(script.map.table().is_tree_bin_of(key), (in_low ? split.low : split.high) > 6)
                << key;
        }
        for (const auto& key : mates) {
            script.remove(key);
            script.checkpoint();
        }
    }
    expect_same_as_java(script);
}

TEST(JavaHashMap, random_scripts_iterate_in_the_jdk_order) {
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    std::vector<std::string> pool;
    for (const auto& prefix : {"", "x", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        const auto family = colliding_family(prefix, 5);
        pool.insert(pool.end(), family.begin(), family.end());
    }
    const auto mates = keys_with_low_bits(9, 255, 40, "m");  // one bucket at every size up to 256
    pool.insert(pool.end(), mates.begin(), mates.end());
    for (int i = 0; i < 120; ++i) pool.push_back(numbered("p", i));
    pool.insert(pool.end(), {"", "\xEF\xBC\xA1", "\xEF\xBF\xBD", "polygenelubricants", "GydZG_",
                             "DESIGNING WORKHOUSES"});

    Script script;
    std::mt19937 rng(12);
    for (int round = 0; round < 12; ++round) {
        script.reset();
        // Rounds lean on puts first, then on removes, so trees grow and shrink back to chains.
        const int steps = 300 + static_cast<int>(rng() % 500);
        for (int step = 0; step < steps; ++step) {
            const auto& key = pool[rng() % pool.size()];
            const unsigned remove_share = step < steps / 2 ? 25 : 65;
            if (rng() % 100 < remove_share)
                script.remove(key);
            else
                script.put(key);
            if (rng() % 25 == 0) script.checkpoint();
        }
        script.checkpoint();
    }
    // Big tree bins: one family of 128 equal hashes plus bucket mates, torn down at random.
    const auto big = colliding_family("", 7);
    for (int round = 0; round < 4; ++round) {
        script.reset();
        std::vector<std::string> keys(big.begin(), big.end());
        keys.insert(keys.end(), mates.begin(), mates.end());
        std::shuffle(keys.begin(), keys.end(), rng);
        for (const auto& key : keys) script.put(key);
        script.checkpoint();
        // Removals show in the order only through later insertions (linked after their
        // tree parent), so put some keys back as the tree shrinks.
        std::shuffle(keys.begin(), keys.end(), rng);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            script.remove(keys[i]);
            if (i > 0 && rng() % 3 == 0) script.put(keys[rng() % i]);
            if (i % 3 == 0) script.checkpoint();
        }
    }
    expect_same_as_java(script);
}

}  // namespace
}  // namespace velmora::core
