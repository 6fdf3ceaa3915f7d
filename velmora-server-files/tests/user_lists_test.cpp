// The player lists: loading, repeated keys, changes written in place order, refusals.
#include "velmora/server_files/user_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

using namespace velmora::server_files;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// This is 2024-01-15 10:30:00 UTC, the date expected in the saved IP ban file below.
velmora::testing::ManualClock fixed_now(
    velmora::testing::ManualClock::Mode::hand,
    velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(1705314600000)));

// The upper half is fixed, so two keys are equal exactly when their n is equal.
Uuid uuid_n(std::uint64_t n) {
    return Uuid{0x1111, n};
}

// The values are given by position, in the order of BanEntry's members. Calls with the same n and
// name differ at most in the reason, which decides between a repeated ban and a replacement.
BanEntry ban(std::uint64_t n, std::string name, std::optional<std::string> reason = std::nullopt) {
    return BanEntry{uuid_n(n), std::move(name), 1000, "Server", std::nullopt, std::move(reason)};
}

// Gives the names in the order the list iterates. They are copied out of the entries, so an order
// taken before a change can be compared with the one after it.
template <class List>
std::vector<std::string> names(const List& list) {
    std::vector<std::string> out;
    for (const auto* e : list.entries()) out.push_back(e->name);
    return out;
}

}  // namespace

// Two kinds of bad element are treated differently. An object without a usable key is skipped and
// the rest is kept, but an element that is no object fails the whole load, even after a good
// entry.
TEST(UserLists, loading_reads_what_the_game_accepts_and_reports_the_rest) {
    TempDir dir;
    struct Case {
        std::string text;
        std::optional<std::string> error;
        std::size_t entries;
    };
    const std::string steve = R"({"uuid":"1-2-3-4-5","name":"Steve"})";
    // Blank text counts as an empty list, including the no-break space and the ideographic space
    // of the second case. A byte order mark is not blank and fails as an ended input. Text after
    // the closing bracket is ignored, and the position in the malformed case counts from 0, so 1
    // is the byte after the bracket.
    const std::vector<Case> cases = {
        {" \t\r\n", std::nullopt, 0},
        {"\xC2\xA0\xE3\x80\x80", std::nullopt, 0},
        {"\xEF\xBB\xBF", "End of input", 0},
        {"[]", std::nullopt, 0},
        {"[] and some words", std::nullopt, 0},
        {"{}", "Expected a JSON array", 0},
        {"[1]", "Expected entry to be an object", 0},
        {"[" + steve + ",{\"name\":\"x\"},{\"uuid\":\"nope\",\"name\":\"y\"}]", std::nullopt, 1},
        {"[" + steve + ", 2]", "Expected entry to be an object", 0},
        {"[\xFF" + steve + "]", "Malformed JSON at 1", 0},
    };
    for (const auto& c : cases) {
        write_file(dir / "whitelist.json", c.text);
        // A new list for each case, because a failed load keeps the entries of an earlier one.
        WhitelistList list(dir / "whitelist.json");
        auto loaded = list.load();
        EXPECT_EQ(loaded.has_value(), !c.error) << c.text;
        // The error may be read only when the load failed; a mismatch between the two has been
        // reported by the check above.
        if (!loaded && c.error) {
            EXPECT_EQ(loaded.error().message, *c.error) << c.text;
        }
        EXPECT_EQ(list.entries().size(), c.entries) << c.text;
    }

    // A missing file is an empty list, and loading does not create its folder. A folder in the
    // file's place is a real read failure, reported with the path in front.
    WhitelistList missing(dir / "no" / "whitelist.json");
    EXPECT_TRUE(missing.load());
    EXPECT_FALSE(fs::exists(dir / "no"));
    fs::create_directory(dir / "ops.json");
    OpList folder(dir / "ops.json");
    auto failed = folder.load();
    ASSERT_FALSE(failed);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failed.error().message.rfind((dir / "ops.json").string() + ": ", 0), 0u)
        << failed.error().message;
}

TEST(UserLists, a_repeated_key_keeps_its_first_place_with_the_later_members) {
    // The keys ...01 and ...02 fall in different buckets of Java's table, ...01 and ...0a in
    // the same one, where only a replacement in place keeps the first place.
    for (const std::string second : {"0-0-0-0-2", "0-0-0-0-a"}) {
        WhitelistList list("unused.json");
        // Parsing takes the text directly and the named file plays no part. The third entry spells
        // the first key in full, so the two meet only if keys are compared after reading the uuid.
        ASSERT_TRUE(list.parse(R"([{"uuid":"0-0-0-0-1","name":"a"},{"uuid":")" + second +
                               R"(","name":"b"},)"
                               R"({"uuid":"00000000-0000-0000-0000-000000000001","name":"c"}])"));
        EXPECT_EQ(names(list), (std::vector<std::string>{"c", "b"})) << second;
    }
}

TEST(UserLists, changes_rewrite_the_file_in_place_order_and_refuse_repeated_bans) {
    TempDir dir;
    const auto path = dir / "banned-players.json";
    BanList list(path, fixed_now);
    ASSERT_TRUE(list.load());
    std::vector<std::string> seen;
    // A replacement is announced as Added too, which the sequence checked further down relies on.
    list.set_listener([&](UserListChange<BanEntry> change) {
        seen.push_back(
            std::holds_alternative<UserListChange<BanEntry>::Added>(change.change) ? "+" : "-");
    });
    EXPECT_EQ(list.add(ban(1, "one")), AddOutcome::added);
    EXPECT_EQ(list.add(ban(2, "two")), AddOutcome::added);
    const std::string before = read_file(path);
    const auto order = names(list);
    // Only created differs, which equality ignores, so the ban is left alone: no write and no
    // event, and the first ban date stays.
    auto again = ban(1, "one");
    again.created = 99;
    EXPECT_EQ(list.add(again), AddOutcome::left_alone);
    EXPECT_EQ(read_file(path), before);
    // A new reason makes the ban unequal, so it replaces the old one under the same key and keeps
    // its place.
    EXPECT_EQ(list.add(ban(1, "one", "griefing")), AddOutcome::replaced);
    EXPECT_EQ(names(list), order);
    EXPECT_NE(read_file(path).find("griefing"), std::string::npos);
    EXPECT_EQ(list.remove(uuid_n(3)), false);
    EXPECT_EQ(list.remove(uuid_n(1)), true);
    EXPECT_EQ(list.remove(uuid_n(2)), true);
    // Removing the last entry writes an empty array and leaves the file in place.
    EXPECT_EQ(read_file(path), "[]");
    // Two additions, one replacement and two removals. The repeated ban and the removal of an
    // unknown key sent nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"+", "+", "+", "-", "-"}));
    // The folder holds the list and nothing else, so saving leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    OpList ops(dir / "ops.json");
    ASSERT_TRUE(ops.add(OpEntry{uuid_n(1), "old", 4, false}));
    ASSERT_TRUE(ops.add(OpEntry{uuid_n(2), "next", 4, false}));
    auto ops_order = names(ops);
    EXPECT_EQ(ops.add(OpEntry{uuid_n(1), "renamed", 2, true}), AddOutcome::replaced);
    // The expected order is the earlier one with the name swapped, so the test does not depend on
    // which key the map puts first.
    std::replace(ops_order.begin(), ops_order.end(), std::string("old"), std::string("renamed"));
    EXPECT_EQ(names(ops), ops_order);
    EXPECT_TRUE(ops.contains(uuid_n(2)));
    EXPECT_FALSE(ops.contains(uuid_n(3)));

    IpBanList ips(dir / "banned-ips.json", fixed_now);
    ASSERT_TRUE(ips.add(IpBanEntry::create("10.0.0.1", std::nullopt, std::nullopt, fixed_now)));
    // A second clock gives the same address another creation time, which must not turn the
    // repeated ban into a change.
    velmora::testing::ManualClock later(
        velmora::testing::ManualClock::Mode::hand,
        velmora::platform::Clock::wall_time_point(std::chrono::milliseconds(5)));
    EXPECT_EQ(ips.add(IpBanEntry::create("10.0.0.1", std::nullopt, std::nullopt, later)),
              AddOutcome::left_alone);
    ASSERT_TRUE(ips.add(IpBanEntry::create("::A", std::nullopt, std::nullopt, fixed_now)));
    ASSERT_TRUE(ips.add(IpBanEntry::create("::a", std::nullopt, std::nullopt, fixed_now)));
    EXPECT_EQ(ips.entries().size(), 3u);
    // The text is searched for without a comma after the brace, so it is found wherever the map
    // places the entry. With no reason given, expires is the last member.
    EXPECT_NE(
        read_file(dir / "banned-ips.json")
            .find(
                "  {\n    \"ip\": \"10.0.0.1\",\n    \"created\": \"2024-01-15 10:30:00 +0000\",\n"
                "    \"source\": \"(Unknown)\",\n    \"expires\": \"forever\"\n  }"),
        std::string::npos);
}

// Saving after a failed load would overwrite a damaged file with the few entries in memory, so
// changes are refused until a load succeeds.
TEST(UserLists, a_list_that_failed_to_load_refuses_changes_and_keeps_its_file) {
    TempDir dir;
    const auto path = dir / "ops.json";
    const std::string damaged = R"([{"uuid":"0-0-0-0-1","name":"admin","level":4},)";
    write_file(path, damaged);
    OpList list(path);
    ASSERT_FALSE(list.load());
    auto added = list.add(OpEntry{uuid_n(9), "newcomer", 4, false});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("left unchanged"), std::string::npos)
        << added.error().message;
    // The result holds either an error or a bool, and this checks for the error. A removal that
    // merely found nothing would count as true here.
    EXPECT_FALSE(list.remove(uuid_n(1)));
    EXPECT_EQ(read_file(path), damaged);

    // A list that had loaded keeps its entries when a later read fails.
    write_file(path, R"([{"uuid":"0-0-0-0-1","name":"admin"}])");
    ASSERT_TRUE(list.load());
    write_file(path, "[1]");
    ASSERT_FALSE(list.load());
    EXPECT_EQ(names(list), (std::vector<std::string>{"admin"}));
    // A successful load replaces the kept entries, here with none, and the next change is
    // accepted.
    write_file(path, "[]");
    ASSERT_TRUE(list.load());
    EXPECT_EQ(list.add(OpEntry{uuid_n(9), "newcomer", 4, false}), AddOutcome::added);
}

// The list's parent is an ordinary file, so reading finds nothing and writing must fail.
TEST(UserLists, a_failed_save_is_reported) {
    TempDir dir;
    write_file(dir / "plain-file", "x");
    WhitelistList list(dir / "plain-file" / "whitelist.json");
    ASSERT_TRUE(list.load());  // a file in a folder's place counts as missing for reading
    auto added = list.add(WhitelistEntry{uuid_n(1), "a"});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message.rfind("Could not save the list after adding a user. ", 0), 0u)
        << added.error().message;
    // The entry stays in memory although the save failed. The removal below depends on this: it
    // has an entry to take out and so reaches its own failing save.
    EXPECT_EQ(list.entries().size(), 1u);
    auto removed = list.remove(uuid_n(1));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message.rfind("Could not save the list after removing a user. ", 0),
              0u);
}

TEST(UserLists, load_or_keep_names_the_file_and_save_replaces_it_whole) {
    TempDir dir;
    const auto path = dir / "banned-players.json";
    BanList missing(path);
    ASSERT_TRUE(missing.load_or_keep());
    EXPECT_TRUE(missing.entries().empty());
    write_file(path, " \n\t");
    BanList blank(path);
    ASSERT_TRUE(blank.load_or_keep());
    EXPECT_TRUE(blank.entries().empty());
    write_file(path, R"({"uuid": "0-0-0-0-1"})");
    BanList object(path);
    auto refused = object.load_or_keep();
    ASSERT_FALSE(refused);
    // The message names the file, whereas load reports the same fault in the content without the
    // path.
    EXPECT_EQ(refused.error().message, path.string() + ": Expected a JSON array");

    // The saved file is the list's text, with nothing left of what was there before; the
    // write goes through a sibling, so a reader never sees half a list.
    write_file(path, std::string(4096, ' ') + "[]");
    BanList list(path, fixed_now);
    ASSERT_TRUE(list.load_or_keep());
    ASSERT_TRUE(list.add(ban(1, "Steve")));
    ASSERT_TRUE(list.save());
    EXPECT_EQ(read_file(path), list.to_json());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"banned-players.json"});

    // Saving does not create a missing folder; it fails with the path in front of the message.
    BanList unwritable(dir / "no-folder" / "banned-players.json");
    auto failed = unwritable.save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind(
                  (dir / "no-folder" / "banned-players.json").string() + ": ", 0),
              0u)
        << failed.error().message;
}

TEST(UserLists, find_entry_by_name_folds_only_ascii_letters_and_takes_the_first) {
    WhitelistList list("unused.json");
    // Two entries that both match "STEVE"; the map's order decides which comes first.
    ASSERT_TRUE(list.parse(R"([{"uuid":"0-0-0-0-1","name":"Steve"},)"
                           R"({"uuid":"0-0-0-0-2","name":"sTeVe"},)"
                           R"({"uuid":"0-0-0-0-3","name":"\u00e9mile"}])"));
    const auto entries = list.entries();
    // Both match; the one the list iterates first wins.
    const auto first = find_entry_by_name(entries, "STEVE");
    ASSERT_TRUE(first);
    // Just one of the three entries does not match, so the first match is at index 0, or at index
    // 1 when that entry comes first.
    const auto* earlier = entries[0]->name == "\xC3\xA9mile" ? entries[1] : entries[0];
    EXPECT_EQ(first->name, earlier->name);
    EXPECT_EQ(first->uuid, earlier->uuid);
    // The accented letters are C3 A9 and C3 89 in UTF-8. Their last bytes differ by 0x20, just as
    // ASCII capitals and small letters do, so folding must leave bytes above 0x7F alone. The later
    // names show that the whole name has to match.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\xC3\xA9MILE", "\xC3\xA9mile"},  // ASCII letters fold around the accent
        {"\xC3\x89mile", std::nullopt},    // an accented capital is another letter
        {"Stev", std::nullopt},           {"Steve ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        const auto found = find_entry_by_name(entries, name);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, want) << name;
    }
}

TEST(UserLists, order_and_bytes_match_javas_hash_map_and_gson) {
    if (!velmora::testing::have_program("java")) VELMORA_PEER_MISSING() << "no java";
    // Keys of one hash ("Aa" and "BB" collide) force long chains and the resizes they cause;
    // random keys and removals cover splits and unlinking.
    std::vector<std::string> script;
    // Sixteen keys of one hash make a tree bin once the table has grown to 64.
    for (const char* a : {"Aa", "BB"})
        for (const char* b : {"Aa", "BB"})
            for (const char* c : {"Aa", "BB"})
                for (const char* d : {"Aa", "BB"})
                    script.push_back(fmt::format("+{}{}{}{}", a, b, c, d));
    // A fixed seed repeats the same sequence in each run, so a mismatch can be reproduced. Java
    // gets the very script that is replayed here.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        script.push_back(fmt::format("+10.0.{}.{}", rng() % 256, rng() % 256));
        // Takes the key of a random earlier line, without its sign. That line may itself be a
        // removal, so the key can be gone already.
        if (i % 7 == 3)
            script.push_back(
                fmt::format("-{}", std::string_view(script[rng() % script.size()]).substr(1)));
    }
    script.push_back("-AaBBAaAa");
    script.push_back("-BBBBBBBB");
    // Adding a removed key again tests where it goes among the colliding keys that stayed.
    script.push_back("+AaBBAaAa");
    // Java hashes UTF-16 units, and the emoji takes two of them. Hashing the UTF-8 bytes would
    // give a different number.
    script.push_back("+é😀");
    std::string input;
    for (const auto& line : script) input += line + "\n";
    auto java = VELMORA_RUN_JAVA("HashMapOrder", {}, input);
    ASSERT_EQ(java.exit_code, 0) << java.err;

    TempDir dir;
    IpBanList saved(dir / "banned-ips.json", fixed_now);
    for (const auto& line : script) {
        const std::string key = line.substr(1);
        if (line[0] == '+') {
            // The reason holds characters that Gson escapes by default, so the byte comparison
            // below also covers how they are written.
            ASSERT_TRUE(saved.add(IpBanEntry::create(key, "Console", "why <&>", fixed_now)));
        } else {
            ASSERT_TRUE(saved.remove_key(key));
        }
    }
    std::string ours;
    for (const auto* e : saved.entries()) ours += e->ip + "\n";
    EXPECT_EQ(ours, java.out);

    OpList ops(dir / "ops.json");
    // Both halves have their top bit set and are negative as Java longs, yet must be written as
    // plain hexadecimal digits.
    ASSERT_TRUE(
        ops.add(OpEntry{Uuid{0x8667ba71b85a4004ULL, 0xaf54457a9734eed7ULL}, "Steve", 4, false}));
    ASSERT_TRUE(ops.add(OpEntry{uuid_n(2), "Alex<'>", 2, true}));
    BanList bans(dir / "banned-players.json", fixed_now);
    ASSERT_TRUE(
        bans.add(BanEntry{uuid_n(3), "griefer", 0, "Console", 1705314600000, std::nullopt}));
    WhitelistList allowed(dir / "whitelist.json");
    ASSERT_TRUE(allowed.add(WhitelistEntry{uuid_n(4), "friend"}));
    std::string files;
    // A NUL character ends each file's text, so one input carries four documents. It is added as a
    // character, since a string literal holding just a NUL would add nothing.
    for (const char* name :
         {"banned-ips.json", "ops.json", "banned-players.json", "whitelist.json"})
        files += read_file(dir / name) + '\0';
    auto gson = VELMORA_RUN_JAVA("GsonPretty", {}, files);
    ASSERT_EQ(gson.exit_code, 0) << gson.err;
    // The Java side must return the same bytes, separators included, so indentation, escapes and
    // line ends are compared for the four kinds of list at once.
    EXPECT_EQ(files, gson.out);
}
