// Test support: a program started in the background with pipes on its three standard
// streams, for tests and benchmarks that drive velmora-test-engine or velmora-server while
// they run. Killed when its owner goes away.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::test_engine {

// Where the build put velmora-test-engine.
[[nodiscard]] std::filesystem::path test_engine_program();

class ChildProcess {
  public:
    struct Options {
        std::map<std::string, std::string>
            env;                    // added to (or replacing in) this process's environment
        std::filesystem::path cwd;  // this process's when empty
    };

    [[nodiscard]] static std::expected<ChildProcess, std::string> start(
        const std::vector<std::string>& argv, const Options& options);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    [[nodiscard]] int pid() const { return pid_; }
    [[nodiscard]] bool write_stdin(std::string_view text);
    void close_stdin();
    // Read-some on the child's standard output or error: 0 at the end.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read_stdout(
        std::span<std::byte> buffer);
    [[nodiscard]] std::expected<std::size_t, std::error_code> read_stderr(
        std::span<std::byte> buffer);
    // Reads standard output until `text` has appeared in it; false at its end first.
    [[nodiscard]] bool read_stdout_until(std::string_view text, std::string* seen = nullptr);
    // Waits for the end: the exit code, or 128 + the signal that ended it.
    int wait();
    void kill_now();

  private:
    ChildProcess() = default;
    int pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string unread_;  // standard output read past the last match
};

}  // namespace velmora::test_engine
