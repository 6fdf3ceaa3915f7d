// Child processes against /bin/sh: the three pipes, environment edits, the working folder,
// the exit check that never blocks, kill, and a program that can't be started.
#include "velmora/platform/process.hpp"

#include <array>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::platform {
namespace {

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

TEST(Process, carries_input_output_error_and_exit_code_through_three_pipes) {
    auto child =
        Child::spawn(shell("read line; echo \"out:$line\"; echo \"err:$line\" >&2; exit 7"));
    ASSERT_TRUE(child.has_value()) << child.error().message();
    ASSERT_TRUE(child->stdin_pipe.write_all("hello\n").has_value());
    child->stdin_pipe.close();
    EXPECT_EQ(read_all(child->stdout_pipe), "out:hello\n");
    EXPECT_EQ(read_all(child->stderr_pipe), "err:hello\n");
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 7);
    EXPECT_NE(child->pid(), 0U);
}

TEST(Process, applies_environment_changes_over_its_own_and_removes_what_it_is_told) {
    ::setenv("VELMORA_PROCESS_TEST_KEEP", "kept", 1);
    ::setenv("VELMORA_PROCESS_TEST_DROP", "inherited", 1);
    auto invocation = shell(
        "echo \"${VELMORA_PROCESS_TEST_KEEP-unset} ${VELMORA_PROCESS_TEST_DROP-unset} "
        "${VELMORA_PROCESS_TEST_SET-unset}\"");
    invocation.set_env("VELMORA_PROCESS_TEST_SET", "first");
    invocation.set_env("VELMORA_PROCESS_TEST_SET", "second");
    invocation.remove_env("VELMORA_PROCESS_TEST_DROP");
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
    testing::TempDir dir;
    auto invocation = shell("pwd; cat; echo gone >&2");
    invocation.working_dir = dir.path();
    invocation.stdin_mode = StreamMode::null;
    invocation.stderr_mode = StreamMode::null;
    auto child = Child::spawn(invocation);
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->stdin_pipe.is_open());
    EXPECT_FALSE(child->stderr_pipe.is_open());
    EXPECT_EQ(read_all(child->stdout_pipe), std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(child->wait()->code, 0);
}

TEST(Process, exit_check_does_not_block_and_kill_ends_a_running_child) {
    auto invocation = shell("exec sleep 30");
    invocation.creation_flags = create_new_process_group;
    auto child = Child::spawn(invocation);
    ASSERT_TRUE(child.has_value());
    auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill().has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, std::nullopt);
    EXPECT_EQ(status->signal, 9);
    // Ended children answer at once, kill is harmless.
    EXPECT_EQ(child->try_wait()->value(), *status);
    EXPECT_TRUE(child->kill().has_value());
}

TEST(Process, a_missing_program_is_the_systems_error) {
    ProcessLaunch invocation;
    invocation.program = "/nonexistent/velmora-client";
    auto child = Child::spawn(invocation);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST(Process, a_reader_that_went_away_is_an_error_for_the_writer) {
    auto child = Child::spawn(shell("exit 0"));
    ASSERT_TRUE(child.has_value());
    (void)child->wait();
    std::string big(1 << 20, 'x');
    auto written = child->stdin_pipe.write_all(big);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

}  // namespace
}  // namespace velmora::platform
