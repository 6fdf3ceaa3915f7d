// Child processes: a program with its arguments, working folder, environment edits and
// standard streams (a pipe to us, the null device, or ours), started without a shell, then
// checked for its end without blocking, waited for, or killed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/platform/pipe.hpp"

namespace velmora::platform {

// `file`: appended to ProcessLaunch::output_file, which is created when missing (owner-only)
// and never followed when it is a link; standard output and error in this mode share one
// open file, so both streams land in it in the order written. Not for standard input.
enum class StreamMode { pipe, null, inherit, file };

// One change to the environment the child starts from (our own): a value set, or the
// variable removed (value empty optional).
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const EnvChange&, const EnvChange&) = default;
};

// Windows creation flags; elsewhere new_process_group starts a process group of the child's
// own and no_window means nothing.
inline constexpr std::uint32_t create_no_window = 0x08000000;
inline constexpr std::uint32_t create_new_process_group = 0x00000200;
// Windows: no console at all, so closing the starting command's window leaves the child be.
inline constexpr std::uint32_t detached_process = 0x00000008;

struct ProcessLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program; UTF-8
    // Windows only, in place of `args`: the line after the program as written, for programs
    // that parse their own line (cmd). Elsewhere spawn refuses it.
    std::optional<std::string> windows_arg_line;
    std::optional<std::filesystem::path> working_dir;
    std::vector<EnvChange> env;  // applied in order; a later change of a name wins
    StreamMode stdin_mode = StreamMode::pipe;
    StreamMode stdout_mode = StreamMode::pipe;
    StreamMode stderr_mode = StreamMode::pipe;
    std::uint32_t creation_flags = 0;
    // Where the streams of mode `file` go.
    std::filesystem::path output_file;
    // The child ends when we do, also by kill -9: on Linux a parent-death signal (SIGKILL),
    // which the kernel sends when the *thread* that spawned the child ends, so spawn such a
    // child from a thread that lives as long as the process; on Windows a job object that
    // closes with us. Elsewhere the child only sees its input close.
    bool die_with_parent = false;

    // Sets `name` (replacing an earlier change of it).
    void set_env(std::string name, std::string value);
    void remove_env(std::string name);
    // What the child will see for `name`: the last change of it, else our own environment.
    [[nodiscard]] std::optional<std::string> env_value(const std::string& name) const;
};

struct ExitStatus {
    // The exit code, or none when a signal ended the process (signal then names it).
    std::optional<int> code;
    int signal = 0;
    [[nodiscard]] bool success() const { return code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Child {
  public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] std::uint32_t pid() const { return pid_; }

    // The parent's ends of the piped streams (closed ends for the other modes).
    PipeWriter stdin_pipe;
    PipeReader stdout_pipe;
    PipeReader stderr_pipe;

    // The exit status once the child has ended, none while it runs; never blocks.
    [[nodiscard]] std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
    // Blocks until the child has ended.
    [[nodiscard]] std::expected<ExitStatus, std::error_code> wait();
    // Ends the child at once (SIGKILL, TerminateProcess); a child that already ended is fine.
    [[nodiscard]] std::expected<void, std::error_code> kill();
    // For a child started with create_new_process_group: ends its whole process group, what
    // it started included, also after the child itself has ended (elsewhere: kill()).
    [[nodiscard]] std::expected<void, std::error_code> kill_group();

    [[nodiscard]] static std::expected<Child, std::error_code> spawn(
        const ProcessLaunch& invocation);

  private:
    std::uint32_t pid_ = 0;
    std::optional<ExitStatus> status_;
#ifdef _WIN32
    void* process_ = nullptr;
#endif
};

// Ends the process group `group` (the pid of a child started with create_new_process_group)
// at once; on Windows the process of that id. Safe in a signal handler; an ended group is fine.
void kill_process_group(std::uint32_t group) noexcept;

// Our own environment variable, none when unset or not valid text.
[[nodiscard]] std::optional<std::string> get_env(const std::string& name);

// Whether this process has a console window of its own (always true outside Windows, where
// a child never opens a window).
[[nodiscard]] bool has_own_console_window();

}  // namespace velmora::platform
