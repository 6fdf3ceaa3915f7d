// The list commands on the list files: the game's replies, what the files then hold as Gson
// reads them, in Java's HashMap order, and the errors.
#include "velmora/server/admin/offline_lists.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "admin_test_support.hpp"
#include "velmora/server_files/uuid.hpp"

namespace velmora::server::admin {
namespace {

using velmora::testing::read_file;
using velmora::testing::write_file;

// Runs command lines through edit_user_lists_offline on a temporary folder and checks the reply,
// the `changed` flag and what the files then hold. Lists splits a line into the command word and
// its arguments and loads server.toml anew for each run, so a setting changed by a command or a
// test counts from the next one. A Java program is the second reader of the files, giving the
// entry order and the offline UUIDs to compare with, and the test that needs it is skipped without
// java. Bans take their time from ban_clock, not from Folder's own clock.
struct Lists : test::Folder {
    // New bans are made at 2024-01-02 03:04:05 UTC.
    velmora::testing::ManualClock ban_clock{
        velmora::testing::ManualClock::Mode::hand,
        platform::Clock::wall_time_point(std::chrono::milliseconds(1704164645000))};
    OfflineEditOptions options;
    // options keeps the address of this object's clock, so it is valid only while this Lists stays
    // in place.
    Lists() { options.clock = &ban_clock; }
    std::expected<ListEditOutcome, core::Error> run(const std::string& line) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        std::vector<std::string> args;
        // Reading with >> drops repeated spaces: "ban Bob griefing  again" gives Bob, griefing and
        // again, so the expected reply has a single space.
        for (std::string arg; words >> arg;) args.push_back(arg);
        auto settings = server_launch::Settings::load(dir.path());
        // gtest's ASSERT macros need a void function, so a failed load is only recorded here. The
        // next line dereferences the settings, so a test must leave a server.toml that loads.
        EXPECT_TRUE(settings) << settings.error().message;
        return edit_user_lists_offline(dir.path(), *settings, word, args, options);
    }
};

// Each command in turn on one folder: its reply and whether it changed anything.
TEST(OfflineLists, CommandsReplyAsTheGameDoes) {
    struct Step {
        const char* line;
        const char* reply;  // the error text where `changed` is absent
        std::optional<bool> changed;
    };
    const Step steps[] = {
        {"op Alice", "Made Alice a server operator", true},
        {"op Alice", "Nothing changed. The player already is an operator", false},
        {"deop alice", "Made alice no longer a server operator", true},
        {"deop alice", "Nothing changed. The player is not an operator", false},
        {"ban Bob", "Banned Bob: Banned by an operator.", true},
        {"ban Bob", "Nothing changed. The player is already banned", false},
        {"ban Bob griefing  again", "Banned Bob: griefing again", true},
        {"pardon bob", "Unbanned bob", true},
        {"pardon bob", "Nothing changed. The player isn't banned", false},
        {"ban-ip 10.0.0.1 spam", "Banned IP 10.0.0.1: spam", true},
        {"ban-ip 10.0.0.1 spam", "Nothing changed. That IP is already banned", false},
        {"ban-ip Bob", "Invalid IP address or unknown player", std::nullopt},
        {"pardon-ip Bob", "Invalid IP address", std::nullopt},
        {"pardon-ip 010.0.0.1", "Invalid IP address", std::nullopt},
        {"pardon-ip ::1", "Nothing changed. That IP isn't banned", false},
        {"pardon-ip 10.0.0.1", "Unbanned IP 10.0.0.1", true},
        {"whitelist list", "There are no whitelisted players (the whitelist is on)", false},
        {"whitelist add Carol", "Added Carol to the whitelist", true},
        {"whitelist add Carol", "Player is already whitelisted", false},
        {"whitelist add Dave_2", "Added Dave_2 to the whitelist", true},
        {"whitelist list", "There are 2 whitelisted player(s): Carol, Dave_2 (the whitelist is on)",
         false},
        {"whitelist remove carol", "Removed carol from the whitelist", true},
        {"whitelist remove carol", "Player is not whitelisted", false},
        {"whitelist add seventeen_letters", "That player does not exist", std::nullopt},
        {"whitelist on", "Whitelist is already turned on", false},
        {"whitelist off", "Whitelist is now turned off", true},
        {"whitelist off", "Whitelist is already turned off", false},
        {"whitelist list", "There are 1 whitelisted player(s): Dave_2 (the whitelist is off)",
         false},
        {"op Alice Bob", list_usage.data(), std::nullopt},
        {"whitelist", list_usage.data(), std::nullopt},
        {"whitelist add", list_usage.data(), std::nullopt},
        {"Op Alice", list_usage.data(), std::nullopt},
        {"kick Alice", list_usage.data(), std::nullopt},
    };
    Lists f;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        auto outcome = f.run(step.line);
        if (!step.changed) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, step.reply);
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->output, step.reply);
        EXPECT_EQ(outcome->changed, *step.changed);
    }
    // The file started without this key, so "whitelist off" has to write the switch into
    // server.toml itself.
    EXPECT_NE(read_file(f.dir / "server.toml").find("whitelist = false"), std::string::npos);
    // The usage rows above compare with list_usage itself and would pass whatever it said; the
    // length is what notices an edit to the text.
    EXPECT_EQ(list_usage.size(), 149u);
}

// What a Java peer reads from a list file: "key compact-entry" lines in the file's order,
// then the keys in the order of a HashMap holding them.
struct GsonView {
    std::vector<std::string> file_order;
    std::vector<std::string> entries;
    std::vector<std::string> hash_map_order;
};

GsonView read_with_gson(const std::filesystem::path& file, const char* key) {
    // The peer takes the file and the name of the field that serves as key, "uuid" for players and
    // "ip" for addresses. Its output has two sections parted by a line "--".
    auto java = VELMORA_RUN_JAVA("ListFilePeer", {file.string(), key});
    EXPECT_EQ(java.exit_code, 0) << java.err;
    GsonView view;
    std::istringstream lines(java.out);
    bool after = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "--") {
            after = true;
        } else if (after) {
            view.hash_map_order.push_back(line);
        } else {
            // The first space ends the key. UUIDs and addresses contain none, while the entry
            // after it may, as in "for testing". Both vectors grow together, so one index fits
            // both.
            view.file_order.push_back(line.substr(0, line.find(' ')));
            view.entries.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return view;
}

// The UUID comes from the Java peer and not from the code under test, so an error in the C++
// derivation can't hide in the expected value.
std::string offline_uuid(const std::string& name) {
    auto java = VELMORA_RUN_JAVA("ListFilePeer", {"uuid", name});
    EXPECT_EQ(java.exit_code, 0) << java.err;
    return java.out.substr(0, java.out.find('\n'));
}

TEST(OfflineLists, FilesAreWhatTheGameWritesInHashMapOrder) {
    if (!test::have_java()) GTEST_SKIP() << "no java";
    Lists f;
    // Alice's entry below is expected to carry this value as its level.
    write_file(f.dir / "server.properties", "op-permission-level=3\n");
    // A default Java HashMap grows from 16 to 32 buckets once it holds more than 12 entries, and
    // that can reorder them. Fourteen names, thirteen after one removal, go past that point.
    const std::vector<std::string> names = {"Alice",   "Bob",   "Carol", "Dave", "Eve",
                                            "Frank",   "Grace", "Heidi", "Ivan", "Judy",
                                            "Mallory", "Oscar", "Peggy", "Trent"};
    for (const auto& name : names) {
        ASSERT_TRUE(f.run("op " + name));
        ASSERT_TRUE(f.run("ban " + name + " for testing"));
    }
    ASSERT_TRUE(f.run("deop Carol"));
    // The lower-case name still lifts Eve's ban. Ops and bans lose one name each, hence
    // names.size() - 1 in both counts.
    ASSERT_TRUE(f.run("pardon eve"));
    for (const auto* ip : {"10.0.0.1", "::1", "192.168.1.20", "2001:db8::8a2e:370:7334"})
        ASSERT_TRUE(f.run(std::string("ban-ip ") + ip));

    const auto ops = read_with_gson(f.dir / "ops.json", "uuid");
    // The peer puts the same keys into a real HashMap, so equality means the file is already in
    // that order.
    EXPECT_EQ(ops.file_order, ops.hash_map_order);
    ASSERT_EQ(ops.entries.size(), names.size() - 1);
    const auto alice = offline_uuid("Alice");
    // Alice's position among the keys is also her index in `entries`; the ASSERT after it keeps a
    // missing key from indexing past the end.
    const auto at = std::find(ops.file_order.begin(), ops.file_order.end(), alice);
    ASSERT_NE(at, ops.file_order.end());
    EXPECT_EQ(
        ops.entries[at - ops.file_order.begin()],
        R"({"uuid":")" + alice + R"(","name":"Alice","level":3,"bypassesPlayerLimit":false})");

    const auto bans = read_with_gson(f.dir / "banned-players.json", "uuid");
    EXPECT_EQ(bans.file_order, bans.hash_map_order);
    ASSERT_EQ(bans.entries.size(), names.size() - 1);
    const auto bob = offline_uuid("Bob");
    const auto bob_at = std::find(bans.file_order.begin(), bans.file_order.end(), bob);
    ASSERT_NE(bob_at, bans.file_order.end());
    // The whole entry is compared as text, so the order of its fields counts too. `created` is the
    // time held by ban_clock.
    EXPECT_EQ(bans.entries[bob_at - bans.file_order.begin()],
              R"({"uuid":")" + bob +
                  R"(","name":"Bob","created":"2024-01-02 03:04:05 +0000","source":"Server",)"
                  R"("expires":"forever","reason":"for testing"})");

    const auto ip_bans = read_with_gson(f.dir / "banned-ips.json", "ip");
    EXPECT_EQ(ip_bans.file_order, ip_bans.hash_map_order);
    EXPECT_EQ(ip_bans.entries.size(), 4u);

    // Nothing changed means nothing written, byte for byte.
    const auto before = read_file(f.dir / "ops.json");
    auto again = f.run("op Alice");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(read_file(f.dir / "ops.json"), before);
}

TEST(OfflineLists, OnlineNamesResolveThroughTheAccountLookup) {
    Lists f;
    // Written before the first run, as each run loads the settings again; it replaces the
    // online_mode = false that Folder set.
    write_file(f.dir / "server.toml", "[server]\nonline_mode = true\n");
    std::vector<std::pair<std::string, bool>> asked;
    const auto uuid = *server_files::parse_uuid("069a79f4-44e9-4726-a5be-fca90e38aaf5");
    f.options.lookup = [&](std::string_view name,
                           bool online) -> std::optional<server_files::ResolvedProfile> {
        // Each call is recorded, so the test can show later that some commands make none.
        asked.emplace_back(name, online);
        if (name != "notch") return std::nullopt;
        // The account's own spelling, Notch, goes into the file, while the reply keeps the notch
        // that was typed.
        return server_files::ResolvedProfile{uuid, "Notch"};
    };
    auto added = f.run("whitelist add notch");
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->output, "Added notch to the whitelist") << "the name as typed";
    EXPECT_NE(read_file(f.dir / "whitelist.json").find(R"("name": "Notch")"), std::string::npos);
    // With online_mode on, a name the lookup can't resolve gets a longer error than the plain
    // "That player does not exist", since no answer and no account look the same here.
    auto missing = f.run("op nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "That player does not exist (no Minecraft account is named nobody, or the services "
              "didn't answer)");
    // deop and pardon go by the stored names and never ask.
    asked.clear();
    // Notch is on the whitelist but neither an operator nor banned. These checks ask only that the
    // command gave an outcome, not that it changed anything.
    EXPECT_TRUE(f.run("deop Notch"));
    EXPECT_TRUE(f.run("pardon Notch"));
    EXPECT_TRUE(asked.empty());
}

// An unreadable list must not be taken for an empty one: adding Alice would then overwrite
// whatever the file held. The command fails with an error that names the file.
TEST(OfflineLists, AnUnreadableListIsTheCommandsErrorAndStaysAsItWas) {
    Lists f;
    write_file(f.dir / "ops.json", "this is not a list");
    auto outcome = f.run("op Alice");
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("ops.json"), std::string::npos)
        << outcome.error().message;
    EXPECT_EQ(read_file(f.dir / "ops.json"), "this is not a list");
}

}  // namespace
}  // namespace velmora::server::admin
