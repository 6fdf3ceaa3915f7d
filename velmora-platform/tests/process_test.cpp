// Child processes against /bin/sh: the three pipes, environment edits, the working folder,
// the exit check that never blocks, kill, and a program that can't be started.
#include "velmora/platform/process.hpp"
#include "velmora/platform/process_mark.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::platform {
namespace {

// Blocks until every holder of the pipe's writing end has closed it, so a background process that
// inherited the stream keeps this waiting. A read error ends the text just as the end of the
// stream does.
std::string read_all(PipeReader& reader) {
    std::string text;
    std::array<std::byte, 4096> buffer{};
    for (;;) {
        auto n = reader.read_some(buffer);
        if (!n || *n == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
}

ProcessLaunch shell(std::string script) {
    ProcessLaunch invocation;
    invocation.program = "/bin/sh";
    invocation.args = {"-c", std::move(script)};
    return invocation;
}

// A child tied to our life is started another way on Linux; both ways must behave alike.
constexpr bool both_starts[] = {false, true};

TEST(Process, carries_input_output_error_and_exit_code_through_three_pipes) {
    for (const bool tied : both_starts) {
        SCOPED_TRACE(tied ? "dies with its parent" : "plain");
        auto invocation = shell("read line; echo \"out:$line\"; echo \"err:$line\" >&2; exit 7");
        invocation.die_with_parent = tied;
        auto child = Child::spawn(invocation);
        ASSERT_TRUE(child.has_value()) << child.error().message();
        ASSERT_TRUE(child->stdin_pipe.write_all("hello\n").has_value());
        // The script's `read` is satisfied by the newline; closing tells the child that no more
        // input will come.
        child->stdin_pipe.close();
        // Draining stdout to its end before touching stderr works only because the child writes
        // little. A script that filled the stderr pipe meanwhile would block, and both sides would
        // wait for each other.
        EXPECT_EQ(read_all(child->stdout_pipe), "out:hello\n");
        EXPECT_EQ(read_all(child->stderr_pipe), "err:hello\n");
        auto status = child->wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 7);
        EXPECT_NE(child->pid(), 0U);
    }
}

TEST(Process, applies_environment_changes_over_its_own_and_removes_what_it_is_told) {
    ::setenv("VELMORA_PROCESS_TEST_KEEP", "kept", 1);
    ::setenv("VELMORA_PROCESS_TEST_DROP", "inherited", 1);
    // ${NAME-unset} prints "unset" only for a variable that doesn't exist; one that is set but
    // empty would print nothing. That tells removing a variable from emptying it.
    auto invocation = shell(
        "echo \"${VELMORA_PROCESS_TEST_KEEP-unset} ${VELMORA_PROCESS_TEST_DROP-unset} "
        "${VELMORA_PROCESS_TEST_SET-unset}\"");
    invocation.set_env("VELMORA_PROCESS_TEST_SET", "first");
    // Setting a name twice must leave one value, the later one, in the child's environment.
    invocation.set_env("VELMORA_PROCESS_TEST_SET", "second");
    invocation.remove_env("VELMORA_PROCESS_TEST_DROP");
    // env_value answers for the child to be started: the inherited value where nothing was edited,
    // none where the name was removed, although our own process still has it.
    EXPECT_EQ(invocation.env_value("VELMORA_PROCESS_TEST_KEEP"), "kept");
    EXPECT_EQ(invocation.env_value("VELMORA_PROCESS_TEST_DROP"), std::nullopt);
    auto child = Child::spawn(invocation);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(read_all(child->stdout_pipe), "kept unset second\n");
    EXPECT_EQ(child->wait()->code, 0);
    ::unsetenv("VELMORA_PROCESS_TEST_KEEP");
    ::unsetenv("VELMORA_PROCESS_TEST_DROP");
}

TEST(Process, starts_in_the_working_folder_with_null_streams_where_asked) {
    for (const bool tied : both_starts) {
        SCOPED_TRACE(tied ? "dies with its parent" : "plain");
        testing::TempDir dir;
        // `cat` ends at once because the null stdin is at its end; on an open pipe it would wait
        // and the test would hang.
        auto invocation = shell("pwd; cat; echo gone >&2");
        invocation.working_dir = dir.path();
        invocation.stdin_mode = StreamMode::null;
        invocation.stderr_mode = StreamMode::null;
        invocation.die_with_parent = tied;
        auto child = Child::spawn(invocation);
        ASSERT_TRUE(child.has_value());
        EXPECT_FALSE(child->stdin_pipe.is_open());
        EXPECT_FALSE(child->stderr_pipe.is_open());
        // The shell prints its folder with links resolved, so the expected path has to be resolved
        // too.
        EXPECT_EQ(read_all(child->stdout_pipe),
                  std::filesystem::canonical(dir.path()).string() + "\n");
        EXPECT_EQ(child->wait()->code, 0);
    }
}

TEST(Process, exit_check_does_not_block_and_kill_ends_a_running_child) {
    // exec turns the shell into the sleep, so the kill hits the sleeper itself and not a shell
    // that would leave it running.
    auto invocation = shell("exec sleep 30");
    invocation.creation_flags = create_new_process_group;
    auto child = Child::spawn(invocation);
    ASSERT_TRUE(child.has_value());
    auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    // Two layers: the outer value says the check worked, the empty inner one that the child hasn't
    // ended.
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill().has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    // A child ended by a signal has no exit code, so exactly one of code and signal is set here; 9
    // is SIGKILL.
    EXPECT_EQ(status->code, std::nullopt);
    EXPECT_EQ(status->signal, 9);
    // Ended children answer at once, kill is harmless.
    EXPECT_EQ(child->try_wait()->value(), *status);
    EXPECT_TRUE(child->kill().has_value());
}

TEST(Process, a_missing_program_is_the_systems_error) {
    for (const bool tied : both_starts) {
        SCOPED_TRACE(tied ? "dies with its parent" : "plain");
        ProcessLaunch invocation;
        invocation.program = "/nonexistent/velmora-client";
        invocation.die_with_parent = tied;
        auto child = Child::spawn(invocation);
        ASSERT_FALSE(child.has_value());
        // The failure has to come from spawn itself and carry the cause, not appear later as a
        // child that exits with an error code.
        EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
    }
}

// Waits, without a time limit of its own, until `pid` no longer runs.
void wait_until_gone(std::uint32_t pid) {
    while (running_process_mark(pid)) std::this_thread::yield();
}

// The first line of `reader` as a pid.
std::uint32_t read_pid(PipeReader& reader) {
    std::string text;
    // One byte at a time, so nothing after the newline is taken from the pipe and lost to the next
    // reader.
    std::array<std::byte, 1> byte{};
    while (text.empty() || text.back() != '\n') {
        auto n = reader.read_some(byte);
        if (!n || *n == 0) break;
        text.push_back(static_cast<char>(byte[0]));
    }
    // stoul stops at the newline. If the stream ended before any digit it throws, which fails the
    // test.
    return static_cast<std::uint32_t>(std::stoul(text));
}

TEST(Process, a_child_tied_to_its_parent_ends_when_the_parent_is_killed) {
    // A middle process of ours starts the child and is then killed as kill -9 would.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        auto invocation = shell("exec sleep 300");
        invocation.die_with_parent = true;
        invocation.stdin_mode = StreamMode::null;
        auto child = Child::spawn(invocation);
        // A failed start is reported as pid 0, so the test fails on that value instead of waiting
        // for a line that never comes.
        const std::string line = child ? std::to_string(child->pid()) + "\n" : "0\n";
        (void)!::write(report[1], line.data(), line.size());
        // The forked copy must not return into the test runner, which would run the remaining
        // tests twice. It stays here, with `child` still alive, until it is killed.
        for (;;) ::pause();
    }
    ::close(report[1]);
    // Our copy of the writing end is closed first; otherwise the read would never see the end of
    // the pipe if the middle process died without reporting.
    PipeReader reader{PipeEnd(report[0])};
    const std::uint32_t game = read_pid(reader);
    ASSERT_NE(game, 0U);
    // Proves that the child was running before the kill; otherwise its absence afterwards would
    // mean nothing.
    ASSERT_TRUE(running_process_mark(game).has_value());
    // SIGKILL can't be caught, so the middle process has no chance to end its child itself. The
    // tie must work without its help.
    ASSERT_EQ(::kill(middle, SIGKILL), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(middle, &raw, 0), middle);
    wait_until_gone(game);
}

TEST(Process, a_group_kill_reaches_what_the_child_started) {
    // $! is the pid of the background sleep, and `wait` keeps the shell alive as the group's
    // leader. The sleep holds stdout open too, so only the first line can be read here, not the
    // whole stream.
    auto invocation = shell("sleep 300 & echo $!; wait");
    invocation.creation_flags = create_new_process_group;
    auto child = Child::spawn(invocation);
    ASSERT_TRUE(child.has_value());
    const std::uint32_t grandchild = read_pid(child->stdout_pipe);
    ASSERT_TRUE(running_process_mark(grandchild).has_value());
    // The child leads its own group, so its pid is also the group's id.
    kill_process_group(child->pid());
    EXPECT_EQ(child->wait()->signal, SIGKILL);
    // Only a parent can wait for a process, and the grandchild isn't our child, so its end has to
    // be polled for.
    wait_until_gone(grandchild);
}

TEST(Process, a_start_mark_tells_a_running_process_from_one_that_ended) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    ASSERT_TRUE(running_process_mark(self).has_value());
    EXPECT_EQ(running_process_mark(self), running_process_mark(self));
    auto child = Child::spawn(shell("exit 0"));
    ASSERT_TRUE(child.has_value());
    // Kept before the wait, which collects the child; after that the pid names no running process,
    // unless the system has given it out again.
    const auto pid = child->pid();
    (void)child->wait();
    EXPECT_EQ(running_process_mark(pid), std::nullopt);
    EXPECT_EQ(running_process_mark(0), std::nullopt);
}

TEST(Process, a_reader_that_went_away_is_an_error_for_the_writer) {
    auto child = Child::spawn(shell("exit 0"));
    ASSERT_TRUE(child.has_value());
    (void)child->wait();
    std::string big(1 << 20, 'x');
    auto written = child->stdin_pipe.write_all(big);
    ASSERT_FALSE(written.has_value());
    // By default, writing to a pipe without a reader raises SIGPIPE, which would end the whole
    // test program. The writer has to receive an error instead.
    EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

}  // namespace
}  // namespace velmora::platform
