// posix_spawn with three pipes; test support only, so POSIX only.
#include "child_process.hpp"

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
// Runs a child program with its standard streams connected to pipes held by a ChildProcess.
// start() creates the pipes, merges the environment and spawns; the object then owns the parent's
// pipe ends and the duty to reap the child. Standard output has two readers that share unread_, so
// text left over by read_stdout_until() is handed out before the pipe is read again. wait()
// records the status once, and the destructor kills and reaps a child that is still unreaped.
// Without POSIX, start() returns an error and the other methods are stubs.
extern char** environ;
#endif

#include <utility>

namespace velmora::test_engine {

std::filesystem::path test_engine_program() {
    return VELMORA_TEST_ENGINE_PATH;
}

#ifndef _WIN32

namespace {

// A signal that interrupts the read is retried, so callers see only real errors. Zero means that
// the writing ends are closed, provided the buffer isn't empty.
std::expected<std::size_t, std::error_code> read_fd(int fd, std::span<std::byte> buffer) {
    for (;;) {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

}  // namespace

// argv must hold at least the program, since its first entry is both what is spawned and what the
// error message names.
std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& argv,
                                                             const Options& options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe descriptors themselves out of the child. If it inherited the
    // writing end of its own stdin, it would never see end of input after close_stdin().
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return std::unexpected("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 don't carry the close-on-exec flag, so descriptors 0, 1 and 2
    // survive into the new program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    // A map keyed by name lets options.env replace an inherited variable instead of adding a
    // second entry. The split is at the first '=', so "A=b=c" gives the name A and the value
    // "b=c".
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.env) env[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    // Pointers are taken only after env_text is complete; growing that vector later could move its
    // strings and leave these dangling.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ChildProcess child;
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent then drops its copies of the child's ends. While it held the writing ends of
    // stdout or stderr, reads from them would never report the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Ownership passes to child before rc is tested, so on a failed spawn its destructor closes
    // these three. pid_ is still -1 then, so nothing is killed.
    child.stdin_ = in[1];
    child.stdout_ = out[0];
    child.stderr_ = err[0];
    if (rc != 0) return std::unexpected("cannot start " + argv[0]);
    child.pid_ = pid;
    return child;
}

// The source is left with -1 in each descriptor and in pid_, so its destructor neither closes the
// pipes nor kills the child that now belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      unread_(std::move(other.unread_)) {}

ChildProcess::~ChildProcess() {
    // The wait after SIGKILL collects the exit status, so no zombie stays behind.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
        if (fd >= 0) ::close(fd);
    }
}

// A pipe may accept only part of the text, so the loop goes on with the rest. This blocks while
// the pipe is full and the child isn't reading.
bool ChildProcess::write_stdin(std::string_view text) {
    while (!text.empty()) {
        const auto wrote = ::write(stdin_, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

void ChildProcess::close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    // The -1 keeps the destructor from closing a descriptor number that may have been reused
    // since.
    stdin_ = -1;
}

// Leftover text is returned by itself, without topping up from the pipe, so a call that has some
// doesn't block.
std::expected<std::size_t, std::error_code> ChildProcess::read_stdout(std::span<std::byte> buffer) {
    if (!unread_.empty()) {
        const std::size_t n = std::min(buffer.size(), unread_.size());
        std::memcpy(buffer.data(), unread_.data(), n);
        unread_.erase(0, n);
        return n;
    }
    return read_fd(stdout_, buffer);
}

std::expected<std::size_t, std::error_code> ChildProcess::read_stderr(std::span<std::byte> buffer) {
    return read_fd(stderr_, buffer);
}

bool ChildProcess::read_stdout_until(std::string_view text, std::string* seen) {
    // Output read past the match stays for the next call: two lines that arrive in one read
    // must both be found.
    std::string got = std::move(unread_);
    unread_.clear();
    std::byte buffer[4096];
    std::size_t at;
    // The search covers everything gathered so far, so a match split across two reads is found.
    // With "a\nb\n" in one read and "a\n" wanted, "b\n" is kept for the next call.
    while ((at = got.find(text)) == std::string::npos) {
        auto n = read_fd(stdout_, buffer);
        if (!n || *n == 0) {
            // At the end or on an error the gathered text goes only to seen; it isn't put back
            // into unread_.
            if (seen != nullptr) *seen = got;
            return false;
        }
        got.append(reinterpret_cast<const char*>(buffer), *n);
    }
    unread_ = got.substr(at + text.size());
    if (seen != nullptr) *seen = std::move(got);
    return true;
}

// Later calls reuse the stored status, since a child can be reaped only once. Death by SIGKILL,
// signal 9, gives 137.
int ChildProcess::wait() {
    if (!reaped_) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

void ChildProcess::kill_now() {
    // After reaping, the system may give the pid to another process, so no signal is sent then.
    // The killed child still has to be collected by wait() or the destructor.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

#else

std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>&,
                                                             const Options&) {
    return std::unexpected("background processes in tests are POSIX only");
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept {}
ChildProcess::~ChildProcess() {}
bool ChildProcess::write_stdin(std::string_view) {
    return false;
}
void ChildProcess::close_stdin() {}
std::expected<std::size_t, std::error_code> ChildProcess::read_stdout(std::span<std::byte>) {
    return 0;
}
std::expected<std::size_t, std::error_code> ChildProcess::read_stderr(std::span<std::byte>) {
    return 0;
}
bool ChildProcess::read_stdout_until(std::string_view, std::string*) {
    return false;
}
int ChildProcess::wait() {
    return -1;
}
void ChildProcess::kill_now() {}

#endif

}  // namespace velmora::test_engine
