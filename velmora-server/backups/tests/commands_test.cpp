// The backup, backups and restore commands on a real server folder, as a person runs them.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "peer.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/backups/commands.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;

// Runs the command functions in-process and checks both what they return and what they print.
// `printed` captures stdout around one call and hands back the result together with the text. The
// first test chains the commands as a person would: it makes two backups, lists them, resolves a
// name into a RestoreTarget and passes that target to restore_command. The others cover the size
// column, the confirmation question and the wording of refusals. Since the capture covers the
// whole process's stdout, calls to `printed` must not be nested.
template <typename F>
std::pair<std::expected<int, core::Error>, std::string> printed(F command) {
    ::testing::internal::CaptureStdout();
    auto result = command();
    // Text still held in the stdio buffer has to reach the capture before it is read back.
    std::fflush(stdout);
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
}

TEST(BackupCommands, backup_list_and_restore_say_what_they_did) {
    testing::TempDir dir;
    // A world name other than the default shows that the commands take it from server.toml.
    test::make_server(dir.path(), "realm");

    auto [made, made_out] =
        printed([&] { return backup_command(dir.path(), std::string("before-update")); });
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made_out.starts_with("Backed up to backups/")) << made_out;
    ASSERT_TRUE(made_out.ends_with("-before-update.zip\n")) << made_out;
    // Cuts the file name out of the message: `Backed up to backups/` is 21 characters, and the
    // newline at the end makes the 22 taken off the length. The two assertions above have to hold
    // first, or the cut would land elsewhere.
    const std::string named = made_out.substr(21, made_out.size() - 22);
    EXPECT_TRUE(fs::exists(dir / "backups" / named)) << named;
    auto [manual, manual_out] = printed([&] { return backup_command(dir.path(), std::nullopt); });
    ASSERT_TRUE(manual) << manual.error().message;
    EXPECT_TRUE(manual_out.ends_with("-manual.zip\n")) << manual_out;

    // Passing true asks for JSON, which has to be the only thing printed for the parse below to
    // work.
    auto [listed, listed_out] = printed([&] { return backups_command(dir.path(), true); });
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed_out.ends_with("]\n"));
    const auto list = nlohmann::json::parse(listed_out);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& backup : list) {
        // The three fields are `name`, `bytes` and `modified`; a new field has to be added here as
        // well.
        EXPECT_EQ(backup.size(), 3u) << backup;
        EXPECT_EQ(backup["bytes"], fs::file_size(dir / "backups" / backup["name"]));
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // `modified` is in Unix seconds. The wide margin of an hour still catches a wrong unit or
        // epoch.
        EXPECT_LE(std::abs(backup["modified"].get<std::int64_t>() - now), 3600) << backup;
    }

    // Changes the world after both backups, so the restore has something visible to undo.
    testing::write_file(dir / "realm" / "level.dat", "changed");
    const std::string prefix = named.substr(0, named.size() - 10);  // "...-before-u"
    // resolve_restore only turns what was typed into a full name and a description; the world
    // changes when restore_command is given that target.
    auto target = resolve_restore(dir.path(), RestoreArgs{prefix, std::nullopt, true});
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(target->backup, named) << "a unique prefix names the whole file";
    EXPECT_EQ(target->description, "the world with " + named);
    auto [restored, restored_out] = printed([&] { return restore_command(dir.path(), *target); });
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(testing::read_file(dir / "realm" / "level.dat"), "level data");
    EXPECT_TRUE(restored_out.starts_with("Restored the world with " + named +
                                         "; the world it replaced is in "))
        << restored_out;

    // A second restore within the same second would meet the first one's replaced- folder.
    for (const auto& entry : fs::directory_iterator(dir / "backups"))
        if (entry.path().filename().string().starts_with("replaced-")) fs::remove_all(entry.path());
    // `manual` is matched as a label here, and the short dimension name comes back with its
    // namespace.
    auto nether = resolve_restore(dir.path(), RestoreArgs{"manual", "the_nether", true});
    ASSERT_TRUE(nether) << nether.error().message;
    EXPECT_EQ(nether->dimension, "minecraft:the_nether");
    EXPECT_TRUE(nether->description.starts_with("the dimension minecraft:the_nether with "));
    // The description ends in a possessive, so that it reads as replacing the dimension with the
    // one of that backup.
    EXPECT_TRUE(nether->description.ends_with("-manual.zip's")) << nether->description;
    auto [dim, dim_out] = printed([&] { return restore_command(dir.path(), *nether); });
    ASSERT_TRUE(dim) << dim.error().message;
    EXPECT_EQ(testing::read_file(dir / "realm" / "DIM-1" / "region" / "r.0.0.mca"), "nether");
}

TEST(BackupCommands, the_listing_gives_sizes_in_powers_of_ten) {
    // Below a million bytes the size is rounded up to whole kB, so 1 byte shows as 1 kB and 1001
    // bytes as 2 kB, and a file with content never shows as 0. From there on it is rounded to the
    // nearest: one decimal for MB and two for GB, so 12345678901 gives 12.35 GB. The unit follows
    // the byte count, which is why 999999 reads 1000 kB and not 1.0 MB.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 kB"},
        {1, "1 kB"},
        {1000, "1 kB"},
        {1001, "2 kB"},
        {999'999, "1000 kB"},
        {1'000'000, "1.0 MB"},
        {999'949'999, "999.9 MB"},
        {1'000'000'000, "1.00 GB"},
        {12'345'678'901, "12.35 GB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(backup_size_text(bytes), want) << bytes;

    testing::TempDir dir;
    // backups/ does not exist yet. The plain listing says so in words, while the JSON one still
    // prints an empty array that a script can parse.
    auto [none, none_out] = printed([&] { return backups_command(dir.path(), false); });
    EXPECT_EQ(none_out, "No backups yet: `velmora-server backup` makes one.\n");
    auto [none_json, none_json_out] = printed([&] { return backups_command(dir.path(), true); });
    EXPECT_EQ(none_json_out, "[]\n");

    fs::create_directories(dir / "backups");
    testing::write_file(dir / "backups" / "2026-01-01_00-00-00-a.zip", "");
    // Sparse: the size is what the listing reads, not what the disk holds.
    testing::write_file(dir / "backups" / "2026-01-02_00-00-00-b.zip", "");
    fs::resize_file(dir / "backups" / "2026-01-02_00-00-00-b.zip", 1'000'000'000);
    auto [two, two_out] = printed([&] { return backups_command(dir.path(), false); });
    // Sizes are right-aligned in ten columns with two spaces after them, and the newest backup
    // comes first.
    EXPECT_EQ(two_out,
              "   1.00 GB  2026-01-02_00-00-00-b.zip\n"
              "      0 kB  2026-01-01_00-00-00-a.zip\n");
}

TEST(BackupCommands, restore_asks_a_person_and_refuses_a_script) {
    const RestoreTarget target{"2026-01-01_00-00-00-a.zip", std::nullopt,
                               "the world with 2026-01-01_00-00-00-a.zip"};
    const std::string question =
        "Replace the world with 2026-01-01_00-00-00-a.zip? What it replaces is kept in "
        "backups/. [y/N] ";
    struct Case {
        std::string typed;
        bool confirmed;
    };
    // Spaces around the answer and its case are ignored, but only `y` and `yes` count: `yess` is a
    // no. So are an empty line and input that ends without an answer, which makes no the default
    // that [y/N] promises.
    for (const auto& c : std::vector<Case>{{"  YES \n", true},
                                           {"y\n", true},
                                           {"Yes", true},
                                           {"yess\n", false},
                                           {"\n", false},
                                           {"", false},
                                           {"n\n", false}}) {
        std::istringstream input(c.typed);
        // The return type is written out because `yes ? 1 : 0` alone would make the lambda return
        // a plain int instead of the expected that `printed` hands on.
        auto [answer, out] = printed([&]() -> std::expected<int, core::Error> {
            VELMORA_TRY_ASSIGN(const bool yes, confirm_restore(target, false, true, input));
            return yes ? 1 : 0;
        });
        // A no is a result and not an error; the value below tells the two answers apart.
        ASSERT_TRUE(answer) << c.typed;
        EXPECT_EQ(*answer, c.confirmed ? 1 : 0) << c.typed;
        EXPECT_EQ(out, question + (c.confirmed ? "" : "Nothing changed.\n")) << c.typed;
    }
    std::istringstream unused("y\n");
    // The two flags are --yes and whether a person can be asked. With neither, the `y` waiting in
    // the input does not count and the restore is refused.
    auto refused = confirm_restore(target, false, false, unused);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "restore replaces the world: pass --yes to confirm");
    auto [given, given_out] = printed([&]() -> std::expected<int, core::Error> {
        // With --yes the answer is true even though nobody can be asked, and no question is
        // printed.
        VELMORA_TRY_ASSIGN(const bool yes, confirm_restore(target, true, false, unused));
        return yes ? 1 : 0;
    });
    // An error would show up as -1, apart from both answers.
    EXPECT_EQ(given.value_or(-1), 1);
    EXPECT_EQ(given_out, "") << "--yes asks nothing";
}

TEST(BackupCommands, refusals_name_the_cause) {
    testing::TempDir dir;
    test::make_server(dir.path());
    const std::vector<std::pair<std::string, std::string>> backup_cases = {
        {"auto",
         "\"auto\" is the name of the automatic backups, which are deleted beyond `keep`: use "
         "another name"},
        {"bad name", "backup names use letters, digits, - and _ only (got \"bad name\")"},
    };
    for (const auto& [name, want] : backup_cases) {
        auto [result, out] = printed([&] { return backup_command(dir.path(), name); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, want);
    }
    // Puts a backup with the label `manual` in place, so the first restore case can only fail on
    // its dimension id, where the capital letter is refused.
    auto [kept, kept_out] = printed([&] { return backup_command(dir.path(), std::nullopt); });
    ASSERT_TRUE(kept) << kept.error().message;
    const std::vector<std::pair<RestoreArgs, std::string>> restore_cases = {
        {{"manual", "Nether", true},
         "\"Nether\" is not a dimension id (like minecraft:the_nether)"},
        {{"nothing", std::nullopt, true},
         "no backup \"nothing\" in backups/ (`velmora-server backups` lists them)"},
    };
    for (const auto& [args, want] : restore_cases) {
        auto result = resolve_restore(dir.path(), args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, want);
    }
    // The world's name is read from server.toml, so without that file no backup can be made, and
    // the message starts with the path to look at.
    fs::remove(dir / "server.toml");
    auto [no_settings, out] = printed([&] { return backup_command(dir.path(), std::nullopt); });
    ASSERT_FALSE(no_settings);
    EXPECT_TRUE(no_settings.error().message.starts_with((dir / "server.toml").string()))
        << no_settings.error().message;
}

}  // namespace
}  // namespace velmora::server::backups
