// velmora-server service with each system's manager played by a stand-in program on PATH that
// records how it was called (and keeps the task XML it was given): the words, the calls, the
// files left behind, and the systemd unit as systemd-analyze verifies it.
#include "service_command.hpp"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_process;
using testing::write_file;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
  public:
    // Passing nullopt removes the variable, which is different from setting it to an empty string;
    // the tests use both for USERDOMAIN.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer that getenv returned.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        // Newest first matters when a name was set twice. Machine unsets USERDOMAIN and a test
        // then sets it to "DESKTOP": undoing the later change unsets it again, and undoing the
        // earlier one brings back the value from before the test.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    // One entry for each call to set, in call order, with repeated names kept.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A server folder, a private temporary folder, a home, and stand-ins for the managers' tools
// first on PATH. A tool exits with the code in "<tool>.<word>.exit" when that file is there,
// the word being its first argument after --user, without a leading "/"; schtasks copies the
// file after /XML to kept.xml.
struct Machine {
    // Declared first because the paths below are built from it. It is also destroyed last, after
    // env has restored the variables that point into this folder.
    testing::TempDir root;
    // The blanks and capitals are deliberate test data: the path has to survive quoting, and the
    // service names must come out as "survival-server-2".
    fs::path server = root.path() / "Survival Server 2";
    fs::path bin = root.path() / "bin";
    fs::path tmp = root.path() / "tmp";
    fs::path home = root.path() / "home";
    fs::path calls = root.path() / "calls";
    ScopedEnv env;

    Machine() {
        for (const auto& dir : {server, bin, tmp, home}) fs::create_directories(dir);
        // Makes the folder count as set up; without this file an install is refused.
        write_file(server / "server.toml", "[world]\ndifficulty = \"easy\"\n");
        for (const char* tool : {"schtasks", "systemctl", "launchctl"}) {
            // In "/Create /TN name /XML file" the file is the fifth argument, hence $5. The exit
            // code is looked up by word: "systemctl --user enable" reads systemctl.enable.exit,
            // and "schtasks /Create" reads schtasks.Create.exit. Logging and copying come before
            // the exit, so a call that fails is still recorded. The doubled braces are how fmt
            // writes a literal brace.
            write_file(bin / tool,
                       fmt::format("#!/bin/sh\n"
                                   "echo \"{0} $*\" >> '{1}'\n"
                                   "if [ \"$1\" = /Create ]; then cp \"$5\" '{2}/kept.xml'; fi\n"
                                   "echo \"{0} says hello\"\n"
                                   "w=$1; [ \"$w\" = --user ] && w=$2; w=${{w#/}}\n"
                                   "if [ -f \"{2}/{0}.$w.exit\" ]; then "
                                   "exit $(cat \"{2}/{0}.$w.exit\"); fi\n",
                                   tool, calls.string(), root.path().string()));
            fs::permissions(bin / tool, fs::perms::owner_all);
        }
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        // Gives temporary files a folder of their own, so a test can tell that none was left
        // behind by checking that it is empty.
        env.set("TMPDIR", tmp.string());
        env.set("HOME", home.string());
        // Without this variable the user units go below HOME, in .config, so a value from the
        // machine running the tests cannot redirect them.
        env.set("XDG_CONFIG_HOME", std::nullopt);
        env.set("USERNAME", "alice");
        env.set("USERDOMAIN", std::nullopt);
    }
    // The exit file is not used up by a call: every later call of the same tool and word ends with
    // that code too.
    void fail_next(const std::string& tool_and_word, int code) {
        write_file(root.path() / (tool_and_word + ".exit"), std::to_string(code));
    }
    [[nodiscard]] std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        // A missing log means no tool was called and gives an empty list, which several tests
        // check for.
        std::istringstream in(fs::exists(calls) ? read_file(calls) : "");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::expected<int, core::Error> service(std::vector<std::string> words, ServiceManager manager,
                                            std::string* out = nullptr) {
        std::ostringstream text;
        auto result = cli_service(server, words, text, manager);
        // Filled on failure as well, and replaced rather than appended to, so one string can be
        // reused across calls.
        if (out) *out = text.str();
        return result;
    }
};

TEST(ServiceCommand, words_other_than_the_three_get_the_usage) {
    Machine m;
    for (const auto manager :
         {ServiceManager::task_scheduler, ServiceManager::systemd, ServiceManager::launchd}) {
        // No word, an unknown word, and the flag ahead of the word: --system is accepted only
        // after it.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{}, {"start"}, {"--system", "install"}}) {
            const auto result = m.service(words, manager);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "use: service install|uninstall|print [--system]");
        }
    }
    const auto print = m.service({"print"}, ServiceManager::task_scheduler);
    ASSERT_FALSE(print);
    EXPECT_EQ(print.error().message,
              "on Windows, `service install` creates a task at logon; there is no file to print");
    // Neither the usage errors nor the refused print may reach a manager's tool.
    EXPECT_TRUE(m.recorded().empty());

    fs::remove(m.server / "server.toml");
    const auto not_set_up = m.service({"install"}, ServiceManager::systemd);
    ASSERT_FALSE(not_set_up);
    EXPECT_NE(not_set_up.error().message.find("(run `velmora-server init` first)"),
              std::string::npos);
    const auto missing = cli_service(m.root.path() / "nowhere", std::vector<std::string>{"install"},
                                     std::cout, ServiceManager::systemd);
    ASSERT_FALSE(missing);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the folder's path.
    EXPECT_EQ(missing.error().message.rfind((m.root.path() / "nowhere").string() + ": ", 0), 0u);
}

TEST(ServiceCommand, task_install_registers_the_xml_starts_it_and_leaves_no_file) {
    if (!testing::have_program("xmllint")) VELMORA_PEER_MISSING() << "no xmllint";
    Machine m;
    m.env.set("USERDOMAIN", "DESKTOP");
    std::string out;
    // The second round installs over the first, which must work just the same and print the same
    // text.
    for (int round = 0; round < 2; ++round) {
        const auto result =
            m.service({"install", "--system"}, ServiceManager::task_scheduler, &out);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(out,
                  "Installed the task velmora-server-survival-server-2: the server starts when you "
                  "log in, and now.\n");
    }
    const auto calls = m.recorded();
    // Two rounds of /Create followed by /Run.
    ASSERT_EQ(calls.size(), 4u);
    const std::string create = calls[0];
    // The file name goes on after the last dash with a part that is not checked here. Only the
    // start of the command and its last seven characters, ".xml /F", are compared.
    EXPECT_EQ(create.rfind("schtasks /Create /TN velmora-server-survival-server-2 /XML " +
                               m.tmp.string() + "/velmora-server-survival-server-2-",
                           0),
              0u)
        << create;
    EXPECT_EQ(create.substr(create.size() - 7), ".xml /F");
    EXPECT_EQ(calls[1], "schtasks /Run /TN velmora-server-survival-server-2");
    EXPECT_TRUE(fs::is_empty(m.tmp)) << "the definition file is removed";

    const auto kept = m.root.path() / "kept.xml";
    const auto lint = run_process({"xmllint", "--noout", "--nonet", kept.string()});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
    // Matching on local-name() finds the elements whatever XML namespace the document declares.
    // The definition names the user in two places, and both must carry the domain.
    const auto users = run_process(
        {"xmllint", "--nonet", "--xpath", "//*[local-name()='UserId']/text()", kept.string()});
    EXPECT_EQ(users.out, "DESKTOP\\alice\nDESKTOP\\alice\n");
}

TEST(ServiceCommand, task_failures_name_the_command_and_still_remove_the_file) {
    Machine m;
    m.env.set("USERNAME", std::nullopt);
    const auto no_user = m.service({"install"}, ServiceManager::task_scheduler);
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error().message, "USERNAME is not set");

    m.env.set("USERNAME", "alice");
    // An empty domain must be treated like a missing one, with no backslash put before the user.
    m.env.set("USERDOMAIN", "");
    m.fail_next("schtasks.Create", 1);
    const auto refused = m.service({"install"}, ServiceManager::task_scheduler);
    ASSERT_FALSE(refused);
    // The middle of the message holds the temporary file's path, so its start and its end are
    // checked separately.
    EXPECT_EQ(
        refused.error().message.rfind("`schtasks /Create /TN velmora-server-survival-server-2 "
                                      "/XML ",
                                      0),
        0u)
        << refused.error();
    EXPECT_TRUE(refused.error().message.ends_with(".xml /F` failed (exit code: 1)"))
        << refused.error();
    EXPECT_TRUE(fs::is_empty(m.tmp));
    // The count also covers the attempt without USERNAME, which therefore failed before calling
    // schtasks.
    EXPECT_EQ(m.recorded().size(), 1u) << "nothing is started after a refused /Create";
    // The file is UTF-16 with the low byte first, so each letter is followed by a zero byte. The
    // length of 10 is given because a string built from the literal alone would stop at the first
    // zero.
    EXPECT_NE(read_file(m.root.path() / "kept.xml").find(std::string("a\0l\0i\0c\0e\0", 10)),
              std::string::npos)
        << "no domain: the user alone";

    // A failing /End does not fail the uninstall; the result depends on /Delete, which still runs.
    m.fail_next("schtasks.End", 1);
    std::string out;
    ASSERT_TRUE(m.service({"uninstall"}, ServiceManager::task_scheduler, &out));
    EXPECT_EQ(out, "Removed the task velmora-server-survival-server-2.\n");
    m.fail_next("schtasks.Delete", 2);
    const auto unknown = m.service({"uninstall"}, ServiceManager::task_scheduler);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message,
              "`schtasks /Delete /TN velmora-server-survival-server-2 /F` failed (exit code: 2)");
    const auto calls = m.recorded();
    // Skips the one /Create and covers both uninstalls. /End keeps failing in the second one too,
    // yet /Delete follows it each time.
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 4, calls.end()),
        (std::vector<std::string>{"schtasks /End /TN velmora-server-survival-server-2",
                                  "schtasks /Delete /TN velmora-server-survival-server-2 /F",
                                  "schtasks /End /TN velmora-server-survival-server-2",
                                  "schtasks /Delete /TN velmora-server-survival-server-2 /F"}));

    // The system folders on PATH are expected to have no schtasks, so the program cannot be
    // started at all and the error is the system's own text instead of an exit code.
    fs::remove(m.bin / "schtasks");
    const auto absent = m.service({"uninstall"}, ServiceManager::task_scheduler);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "schtasks: No such file or directory");
}

TEST(ServiceCommand, systemd_user_unit_installs_verifies_and_uninstalls) {
    if (!testing::have_program("systemd-analyze")) VELMORA_PEER_MISSING() << "no systemd-analyze";
    Machine m;
    const auto unit = m.home / ".config/systemd/user/velmora-server-survival-server-2.service";
    std::string out;
    ASSERT_TRUE(m.service({"install"}, ServiceManager::systemd, &out));
    EXPECT_EQ(
        out,
        "Installed the unit velmora-server-survival-server-2.service: the server starts when "
        "you log in, and now.\n"
        "To start it at boot and keep it running after you log out: loginctl enable-linger\n");
    const auto verify = run_process({"systemd-analyze", "verify", unit.string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    // Warnings can come with exit code 0, so the error output has to be empty as well.
    EXPECT_EQ(verify.err, "") << read_file(unit);
    // The folder's name has blanks, so each argument must stand in its own quotes. The path is
    // compared in canonical form because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_NE(
        read_file(unit).find(" \"--dir\" \"" + fs::canonical(m.server).string() + "\" \"run\"\n"),
        std::string::npos);

    ASSERT_TRUE(m.service({"uninstall"}, ServiceManager::systemd, &out));
    EXPECT_EQ(out, "Removed the unit velmora-server-survival-server-2.service.\n");
    EXPECT_FALSE(fs::exists(unit));
    // The reload comes before enable so that systemd knows the new unit by then, and again after
    // the removal so that it forgets the old one.
    EXPECT_EQ(m.recorded(),
              (std::vector<std::string>{
                  "systemctl --user daemon-reload",
                  "systemctl --user enable --now velmora-server-survival-server-2.service",
                  "systemctl --user disable --now velmora-server-survival-server-2.service",
                  "systemctl --user daemon-reload"}));
    const auto again = m.service({"uninstall"}, ServiceManager::systemd);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, unit.string() + ": not installed");

    // When this variable is set, the unit goes below it instead of below HOME/.config.
    m.env.set("XDG_CONFIG_HOME", (m.root.path() / "config").string());
    m.fail_next("systemctl.enable", 1);
    const auto refused = m.service({"install"}, ServiceManager::systemd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "`systemctl --user enable --now velmora-server-survival-server-2.service` failed "
              "(exit code: 1)");
    // A refused enable is reported but not rolled back: the unit file stays where it was written.
    EXPECT_TRUE(
        fs::exists(m.root.path() / "config/systemd/user/velmora-server-survival-server-2.service"));
}

TEST(ServiceCommand, print_shows_the_definition_without_installing_it) {
    if (!testing::have_program("systemd-analyze")) VELMORA_PEER_MISSING() << "no systemd-analyze";
    Machine m;
    // sudo sets this variable to the account that called it. The system unit has to name a user,
    // as it would otherwise run as root.
    m.env.set("SUDO_USER", "alice");
    std::string unit;
    ASSERT_TRUE(m.service({"print", "--system"}, ServiceManager::systemd, &unit));
    EXPECT_NE(unit.find("\nUser=alice\n"), std::string::npos) << unit;
    // systemd-analyze takes a file whose name ends in a unit type, so the printed text is saved as
    // a .service file first.
    const auto file = m.root.path() / "velmora-server-survival-server-2.service";
    write_file(file, unit);
    const auto verify = run_process({"systemd-analyze", "verify", file.string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.err, "") << unit;

    std::string plist;
    ASSERT_TRUE(m.service({"print"}, ServiceManager::launchd, &plist));
    EXPECT_NE(plist.find("<string>velmora-server-survival-server-2</string>"), std::string::npos);
    EXPECT_TRUE(m.recorded().empty());
    // An empty home shows that neither the unit nor the agent was written to its place.
    EXPECT_TRUE(fs::is_empty(m.home));
}

TEST(ServiceCommand, launchd_agent_is_loaded_and_unloaded) {
    Machine m;
    const auto agent = m.home / "Library/LaunchAgents/velmora-server-survival-server-2.plist";
    std::string out;
    ASSERT_TRUE(m.service({"install"}, ServiceManager::launchd, &out));
    EXPECT_EQ(
        out,
        "Installed the agent velmora-server-survival-server-2: the server starts when you log "
        "in, and now.\n");
    EXPECT_NE(read_file(agent).find("<key>ProgramArguments</key>"), std::string::npos);
    ASSERT_TRUE(m.service({"uninstall"}, ServiceManager::launchd, &out));
    EXPECT_EQ(out, "Removed the agent velmora-server-survival-server-2.\n");
    EXPECT_FALSE(fs::exists(agent));
    // The install unloads before it loads, so an agent already loaded from the same path is
    // replaced, and it goes on when there was none. All three calls name the plist by its full
    // path.
    EXPECT_EQ(m.recorded(), (std::vector<std::string>{"launchctl unload " + agent.string(),
                                                      "launchctl load -w " + agent.string(),
                                                      "launchctl unload -w " + agent.string()}));
}

}  // namespace
}  // namespace velmora::server::cli
