// Backup names, labels, the list and the finding of archives, dimension ids and the safe
// paths of archive entries: tables of what a person types against what comes out.
#include <gtest/gtest.h>

#include "lossy_utf8.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"
#include "velmora/server/backups/safe_path.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Checks the naming, lookup and path functions by comparing what they return with literal text.
// `at` builds the time they take from Unix seconds, so no expected name depends on the clock.
// `text_of` flattens a std::expected into one string, which lets accepted input and refusals share
// a table and pins the exact wording of the errors. Only the listing test sets up files, in a
// temporary folder of its own; the other tests share no state and can run in any order.
WallTime at(std::int64_t unix_seconds) {
    return WallTime(seconds(unix_seconds));
}

// The branch is chosen at compile time, because `result->folder` would not compile for a
// std::string and a DimensionFolder does not convert to one. A dimension comes out as its id, a
// space and its folder, so one row checks both.
template <typename T>
std::string text_of(const std::expected<T, core::Error>& result) {
    if (!result) return "error: " + result.error().message;
    if constexpr (std::is_same_v<T, DimensionFolder>)
        return result->id + " " + result->folder;
    else
        return *result;
}

TEST(BackupNames, TimestampsAreUtcAndClampedAt1970) {
    EXPECT_EQ(backup_timestamp(at(0)), "1970-01-01_00-00-00");
    // Times before 1970 give the same text as 0 instead of a negative or wrapped date.
    EXPECT_EQ(backup_timestamp(at(-5)), "1970-01-01_00-00-00");
    EXPECT_EQ(backup_timestamp(at(951782400)), "2000-02-29_00-00-00");  // a leap day
    // The last second of a year: one more would change every field of the timestamp.
    EXPECT_EQ(backup_timestamp(at(1798761599)), "2026-12-31_23-59-59");
    EXPECT_EQ(backup_timestamp(at(4107542399)), "2100-02-28_23-59-59");  // 2100 is no leap year
}

TEST(BackupNames, Labels) {
    // 64 letters are the longest label accepted; the row with one more letter is refused with the
    // same message as a forbidden character.
    const std::string letters64(64, 'a');
    struct Case {
        std::optional<std::string> label;
        bool manual;
        std::string result;
    };
    // Rows with `manual` false go to backup_file_name and the others to manual_backup_name, which
    // supplies the label `manual` when none is given and refuses `auto`. That refusal matches the
    // exact word: `Auto` and `auto2` pass. In the messages a tab is shown escaped as \t, while the
    // bytes of an accented letter come through as they are.
    const std::vector<Case> cases = {
        {"manual", false, "1970-01-01_00-00-00-manual.zip"},
        {letters64, false, "1970-01-01_00-00-00-" + letters64 + ".zip"},
        {letters64 + "a", false,
         "error: backup names use letters, digits, - and _ only (got \"" + letters64 + "a\")"},
        {"two words", false,
         "error: backup names use letters, digits, - and _ only (got \"two words\")"},
        {"caf\xC3\xA9", false,
         "error: backup names use letters, digits, - and _ only (got \"caf\xC3\xA9\")"},
        {"", false, "error: backup names use letters, digits, - and _ only (got \"\")"},
        {"tab\there", false,
         "error: backup names use letters, digits, - and _ only (got \"tab\\there\")"},
        {std::nullopt, true, "1970-01-01_00-00-00-manual.zip"},
        {"auto", true,
         "error: \"auto\" is the name of the automatic backups, which are deleted beyond `keep`: "
         "use another name"},
        {"Auto", true, "1970-01-01_00-00-00-Auto.zip"},
        {"auto2", true, "1970-01-01_00-00-00-auto2.zip"},
    };
    for (const auto& c : cases) {
        // `*c.label` needs a value, so a row without a label must have `manual` set to true.
        const auto got =
            c.manual ? manual_backup_name(at(0), c.label) : backup_file_name(at(0), *c.label);
        EXPECT_EQ(text_of(got), c.result) << c.label.value_or("(none)");
    }
    // Dots and underscores both turn into `-` here, although an underscore is allowed in a label
    // that a person types.
    EXPECT_EQ(before_backup_label("1.2_rc"), "before-1-2-rc");
    EXPECT_EQ(before_backup_label(""), "before-");
    EXPECT_EQ(before_backup_label(std::string(60, 'x')), "before-" + std::string(48, 'x'));
    // The two bytes of the accented letter become a single `-`, and the cut to 48 characters comes
    // after that: `v`, `-` and 46 of the 50 `y` make 48. Cutting first would have left only 45
    // `y`.
    EXPECT_EQ(before_backup_label("v\xC3\xA9" + std::string(50, 'y')),
              "before-v-" + std::string(46, 'y'));
}

TEST(BackupList, NewestFirstAndFindByNamePrefixOrLabel) {
    testing::TempDir dir;
    // A folder whose name ends in .zip is listed like a file. Creating it also creates backups/,
    // which the files below are written into.
    fs::create_directories(dir / "backups" / "2026-01-03_00-00-00-folder.zip");
    for (const char* name : {"2026-01-01_00-00-00-auto.zip", "2026-01-02_00-00-00-auto.zip",
                             "2026-01-02_10-00-00-manual.zip",
                             "2026-01-02_11-00-00-manual.zip.part", "notes.txt", "x.ZIP", ".zip"})
        testing::write_file(dir / "backups" / name, "12345");
    std::vector<std::string> names;
    for (const auto& backup : list_backups(dir.path())) names.push_back(backup.name);
    // Descending order of the names is newest first, because they begin with the timestamp. `.zip`
    // sorts last since `.` comes before the digits. The unfinished .part file, notes.txt and x.ZIP
    // are left out, so the ending is matched with its case.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "2026-01-03_00-00-00-folder.zip", "2026-01-02_10-00-00-manual.zip",
                         "2026-01-02_00-00-00-auto.zip", "2026-01-01_00-00-00-auto.zip", ".zip"}));
    EXPECT_EQ(list_backups(dir.path())[1].bytes, 5u);
    // A server folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_backups(dir / "nowhere").empty());

    // A full name works with or without .zip, and a prefix has to match exactly one backup:
    // `2026-01-02_1` does, because the 11-00-00 file is only a .part. A label shared by several
    // backups picks the newest, so `auto` gives the one of January 2nd. `2026` matches three files
    // and the folder, hence 4.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2026-01-01_00-00-00-auto.zip", "2026-01-01_00-00-00-auto.zip"},
        {"2026-01-01_00-00-00-auto", "2026-01-01_00-00-00-auto.zip"},
        {"2026-01-02_1", "2026-01-02_10-00-00-manual.zip"},
        {"auto", "2026-01-02_00-00-00-auto.zip"},
        {"manual", "2026-01-02_10-00-00-manual.zip"},
        {"2026", "error: \"2026\" matches 4 backups: be more precise"},
        {"2026-01-0", "error: \"2026-01-0\" matches 4 backups: be more precise"},
        {"weekly", "error: no backup \"weekly\" in backups/ (`velmora-server backups` lists them)"},
    };
    for (const auto& [query, want] : cases)
        EXPECT_EQ(text_of(find_backup(dir.path(), query)), want) << query;
}

TEST(DimensionIds, Table) {
    // An id without a namespace gets `minecraft:`. Slashes in the path part become nested folders,
    // so empty, `.` and `..` parts are refused along with capitals and backslashes. The message
    // escapes a backslash, which is why the last row has one in the id and two in the error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"minecraft:the_nether", "minecraft:the_nether dimensions/minecraft/the_nether"},
        {"the_nether", "minecraft:the_nether dimensions/minecraft/the_nether"},
        {"mymod:worlds/deep", "mymod:worlds/deep dimensions/mymod/worlds/deep"},
        {"Minecraft:the_nether",
         "error: \"Minecraft:the_nether\" is not a dimension id (like minecraft:the_nether)"},
        {":the_nether", "error: \":the_nether\" is not a dimension id (like minecraft:the_nether)"},
        {"minecraft:", "error: \"minecraft:\" is not a dimension id (like minecraft:the_nether)"},
        {"a:b//c", "error: \"a:b//c\" is not a dimension id (like minecraft:the_nether)"},
        {"a:/b", "error: \"a:/b\" is not a dimension id (like minecraft:the_nether)"},
        {"a:b/", "error: \"a:b/\" is not a dimension id (like minecraft:the_nether)"},
        {"a:./b", "error: \"a:./b\" is not a dimension id (like minecraft:the_nether)"},
        {"a:b/..", "error: \"a:b/..\" is not a dimension id (like minecraft:the_nether)"},
        {"a:b:c", "error: \"a:b:c\" is not a dimension id (like minecraft:the_nether)"},
        {"a:b\\c", "error: \"a:b\\\\c\" is not a dimension id (like minecraft:the_nether)"},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(text_of(dimension_folder(id)), want) << id;
}

TEST(SafeEntryPaths, Table) {
    // An empty second column stands for a refusal. Backslashes count as separators, and `.` parts,
    // doubled and trailing slashes are dropped. A `..` is refused even where the result would stay
    // inside, as in `world/../x`. Windows device names are refused on every system, with or
    // without an extension, but only as whole names: `com1.dat` is refused, `com10` and `console`
    // pass.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"world/region/r.0.0.mca", "world/region/r.0.0.mca"},
        {"world\\region\\r.0.0.mca", "world/region/r.0.0.mca"},
        {"world//./region/", "world/region"},
        {"./world", "world"},
        {"world/../x", ""},
        {"..", ""},
        {"world\\..\\..\\x", ""},
        {"/etc/passwd", ""},
        {"\\\\server\\share\\x", ""},
        {"C:/x", ""},
        {"C:x", ""},
        {"world/file:stream", ""},
        {"world/CON", ""},
        {"world/nul.txt", ""},
        {"world/com1.dat", ""},
        {"world/lpt9", ""},
        {"world/com10", "world/com10"},
        {"world/console", "world/console"},
        {"world/name.", ""},
        {"world/name ", ""},
        {"world/a\x01", ""},
        {"world/a?b", ""},
        {"", ""},
        {"./", ""},
    };
    for (const auto& [name, want] : cases) {
        const auto safe = safe_relative_path(name);
        // A missing result is shown as an empty string, so the table can't tell a refusal from an
        // empty path.
        EXPECT_EQ(safe ? safe->generic_string() : "", want) << name;
    }
}

TEST(LossyUtf8, replaces_each_byte_that_starts_no_well_formed_character) {
    // The replacement character U+FFFD is the three bytes EF BF BD. It stands for one bad byte,
    // not for a whole bad sequence: the two bytes cut short give two of them, and the four bytes
    // past U+10FFFF give four. Well-formed characters pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"world/r.0.0.mca", "world/r.0.0.mca"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
        {"a\xFF!", "a\xEF\xBF\xBD!"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lossy_utf8(in), want) << in;
}

}  // namespace
}  // namespace velmora::server::backups
