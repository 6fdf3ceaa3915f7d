// The logon task's texts: its name, the program it starts, and each system's definition as
// that system's readers see it (xmllint on the UTF-16 task XML, Python's plistlib on the
// launchd agent).
#include "logon_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// Each case shows one rule of the folding. Capitals become lower case and spaces become hyphens,
// so "Survival Server 2" gives survival-server-2. The "!" of "My World!" leaves nothing at the
// end, and the two bytes of the accented capital leave nothing at the start. A name with nothing
// left, such as "---", falls back to "server", while hyphens between letters stay as they are in
// a--b.
TEST(LogonTask, names_fold_the_folders_last_name) {
    struct Case {
        const char* folder;
        const char* name;
    };
    // The last folder is split into two literals because a hex escape takes every hex digit that
    // follows, and the "e" is one. Its byte 0xff is not valid UTF-8 and still turns into a hyphen.
    for (const auto& c : {
             Case{"/srv/Survival Server 2", "velmora-server-survival-server-2"},
             Case{"/srv/My World!", "velmora-server-my-world"},
             Case{"/srv/---", "velmora-server-server"},
             Case{"/srv/\xc3\x89lan", "velmora-server-lan"},
             Case{"/srv/a--b", "velmora-server-a--b"},
             Case{"/srv/caf\xff"
                  "e",
                  "velmora-server-caf-e"},
         })
        EXPECT_EQ(logon_task_name(c.folder), c.name) << c.folder;
}

// Text that already looks escaped is escaped again: "&amp;" becomes "&amp;amp;", so a reader gets
// back exactly what went in. Both kinds of quotes stay as they are, which suits element text but
// not a quoted attribute value.
TEST(LogonTask, xml_escape_replaces_only_the_three_markup_characters) {
    EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f&amp;)"), R"(a&amp;b&lt;c&gt;d"e'f&amp;amp;)");
}

// Gives the text of the first element with this local name, whatever its namespace, with entities
// already resolved, so callers compare against unescaped text. An element that doesn't exist gives
// an empty string and no error.
std::string xpath(const fs::path& file, const char* element) {
    const auto result =
        run_process({"xmllint", "--nonet", "--xpath",
                     fmt::format("string(//*[local-name()='{}'])", element), file.string()});
    // This can't be an ASSERT, since a fatal assertion returns without a value and this function
    // must return a string.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // xmllint ends what it prints with a line feed.
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
}

TEST(LogonTask, task_xml_is_utf16_with_a_bom_and_reads_back_in_xmllint) {
    if (!testing::have_program("xmllint") || !testing::have_program("iconv"))
        VELMORA_PEER_MISSING() << "no xmllint or iconv";
    // The folder has an ampersand, angle brackets, a space and a trailing backslash, so one task
    // tries both the XML escaping and the quoting of the command line.
    const LogonTask task{"velmora-server-x", R"(\\?\C:\Srv & <Co>\)",
                         R"(C:\Program Files\velmora-server.exe)", "DESKTOP\\alice"};
    const std::string xml = logon_task_xml(task);
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The declaration already says UTF-16 although this string is not; it becomes true only
    // once utf16le_with_bom has converted the text.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" ", 0),
              0u);
    EXPECT_NE(xml.find("\n    <Principal id=\"Author\">\n      <UserId>DESKTOP\\alice</UserId>\n"),
              std::string::npos);

    testing::TempDir dir;
    const auto file = dir.path() / "task.xml";
    const std::string bytes = utf16le_with_bom(xml);
    testing::write_file(file, bytes);
    // The length of 4 is needed because the literal contains a zero byte, at which a plain C
    // string would end. The bytes are the mark ff fe and then "<" as 3c 00, low byte first.
    ASSERT_EQ(bytes.substr(0, 4), std::string("\xff\xfe<\0", 4));
    // Given plain UTF-16, iconv takes the byte order from the mark and leaves the mark out of its
    // output, so the result can equal the original text byte for byte.
    const auto back = run_process({"iconv", "-f", "UTF-16", "-t", "UTF-8", file.string()});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.out, xml);
    const auto lint = run_process({"xmllint", "--noout", "--nonet", file.string()});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;

    EXPECT_EQ(xpath(file, "Description"), R"(Velmora server in \\?\C:\Srv & <Co>\)");
    // The trailing backslash is doubled, so the closing quote stays a quote.
    EXPECT_EQ(xpath(file, "Arguments"), R"(--dir "\\?\C:\Srv & <Co>\\" run)");
    // The program's path has a space and still stands without quotes, because the command has an
    // element of its own, apart from the arguments.
    EXPECT_EQ(xpath(file, "Command"), task.program);
    EXPECT_EQ(xpath(file, "Count"), "999");
    EXPECT_EQ(xpath(file, "LogonType"), "InteractiveToken");
}

TEST(LogonTask, launchd_plist_reads_back_in_plistlib) {
    if (!testing::have_program("python3")) VELMORA_PEER_MISSING() << "no python3";
    const LogonTask task{"velmora-server-x", "/Users/al/Srv & <Co>",
                         "/usr/local/bin/velmora-server", "al"};
    testing::TempDir dir;
    // The same file is overwritten in each round. Of the keys checked here, only UserName depends
    // on the flag.
    for (const bool system : {false, true}) {
        const auto file = dir.path() / "agent.plist";
        testing::write_file(file, launchd_plist(task, system));
        // Python reads the plist and prints it as JSON, so the checks below see the values a plist
        // reader gets and not the way the XML is written.
        const auto read = run_process({"python3", "-c",
                                       "import json, plistlib, sys; "
                                       "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
                                       file.string()});
        ASSERT_EQ(read.exit_code, 0) << read.err;
        const auto plist = nlohmann::json::parse(read.out);
        EXPECT_EQ(plist["Label"], "velmora-server-x");
        // The arguments are separate array entries, so the folder's spaces and markup characters
        // need no shell quoting.
        EXPECT_EQ(plist["ProgramArguments"],
                  nlohmann::json({task.program, "--dir", task.folder, "run"}));
        EXPECT_EQ(plist["WorkingDirectory"], task.folder);
        EXPECT_EQ(plist["RunAtLoad"], true);
        // With SuccessfulExit false, launchd starts the program again only after a failed exit, so
        // a server that was stopped normally stays stopped.
        EXPECT_EQ(plist["KeepAlive"], nlohmann::json({{"SuccessfulExit", false}}));
        EXPECT_EQ(plist.contains("UserName"), system);
    }
}

TEST(LogonTask, systemd_unit_escapes_what_systemd_would_expand) {
    const LogonTask task{"velmora-server-x", R"(/srv/100% "q" \ $HOME)", "/opt/velmora-server",
                         "al"};
    const auto unit = systemd_unit(task, false);
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_NE(unit->find("\nWorkingDirectory=/srv/100%% \"q\" \\ $HOME\n"), std::string::npos)
        << *unit;
    EXPECT_NE(
        unit->find(R"(ExecStart="/opt/velmora-server" "--dir" "/srv/100%% \"q\" \\ $$HOME" "run")"),
        std::string::npos)
        << *unit;
    EXPECT_NE(unit->find("\nWantedBy=default.target\n"), std::string::npos);
    // A unit made without the system flag must not name a user; only the system unit below carries
    // User=.
    EXPECT_EQ(unit->find("User="), std::string::npos);
    const auto system = systemd_unit(task, true);
    ASSERT_TRUE(system);
    EXPECT_NE(system->find("\nUser=al\n"), std::string::npos);
    EXPECT_NE(system->find("\nWantedBy=multi-user.target\n"), std::string::npos);

    // A line feed in the folder would end the value and begin a new directive, here ExecStartPre,
    // so the result is an error and no unit.
    const auto broken =
        systemd_unit({"velmora-server-x", "/srv/a\nExecStartPre=/bin/evil", "/p", ""}, false);
    EXPECT_FALSE(broken);
}

TEST(LogonTask, the_program_is_found_on_path_else_through_the_current_release) {
    testing::TempDir dir;
    const auto bin = dir.path() / "bin";
    const auto folder_named_like_it = dir.path() / "other";
    fs::create_directories(bin);
    fs::create_directories(folder_named_like_it / "velmora-server");
    testing::write_file(bin / "velmora-server", "");
    const auto releases = dir.path() / "root" / "releases";
    fs::create_directories(releases / "v1");
    fs::create_directories(releases / "v2");
    fs::create_directory_symlink(releases / "v2", dir.path() / "root" / "current");
    const auto current_program = releases / "v2" / "velmora-server";
    const auto old_program = releases / "v1" / "velmora-server";

    // The first case passes over a folder that merely has the program's name and an empty PATH
    // entry before it finds the file in bin. In the second, v2 is where the current link points,
    // so the path goes through the link and will follow it to a later release. A program in v1, or
    // one outside such a layout, is kept as given.
    struct Case {
        std::string path_variable;
        fs::path program, chosen;
    };
    for (const auto& c : {
             Case{folder_named_like_it.string() + "::" + bin.string(), old_program,
                  bin / "velmora-server"},
             Case{folder_named_like_it.string(), current_program,
                  dir.path() / "root" / "current" / "velmora-server"},
             Case{"", old_program, old_program},
             Case{"", "/opt/velmora/velmora-server", "/opt/velmora/velmora-server"},
         })
        EXPECT_EQ(logon_task_program_from(c.path_variable, c.program), c.chosen) << c.program;
}

}  // namespace
}  // namespace velmora::server::cli
