// POSIX: posix_spawn with file actions for the three streams and the working folder, so no
// code of ours runs between fork and exec. Windows: CreateProcessW with inheritable handles
// for exactly the child's ends and a built environment block.
#include "velmora/platform/process.hpp"

#include "last_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "velmora/core/try.hpp"
#include "velmora/platform/windows_argument.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace velmora::platform {

namespace {

#ifdef _WIN32
#else
// Takes the code as an argument because the posix_spawn family returns its error instead of
// setting errno, and because errno often has to be saved before cleanup.
std::error_code errno_error(int code) {
    return {code, std::system_category()};
}
#endif

// Windows ignores case in variable names, so Path and PATH are one variable there; only the
// letters A to Z are folded. Elsewhere they are two variables.
bool same_name(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
#else
    return a == b;
#endif
}

// Our environment as name/value pairs in its own order, with the changes applied.
std::vector<std::pair<std::string, std::string>> child_environment(
    const std::vector<EnvChange>& changes);

}  // namespace

// Drops earlier changes to the same name first, so the last call wins, whether it was a set or a
// removal.
void ProcessLaunch::set_env(std::string name, std::string value) {
    std::erase_if(env, [&](const EnvChange& c) { return same_name(c.name, name); });
    env.push_back({std::move(name), std::move(value)});
}

void ProcessLaunch::remove_env(std::string name) {
    std::erase_if(env, [&](const EnvChange& c) { return same_name(c.name, name); });
    // The empty value records a removal. That differs from having no entry, which lets the child
    // inherit our variable.
    env.push_back({std::move(name), std::nullopt});
}

// Answers what the child would see for this name. A recorded removal returns no value at once and
// does not fall back to our own environment: after remove_env("PATH") the answer is empty even if
// we have a PATH.
std::optional<std::string> ProcessLaunch::env_value(const std::string& name) const {
    for (auto it = env.rbegin(); it != env.rend(); ++it)
        if (same_name(it->name, name)) return it->value;
    return get_env(name);
}

Child::~Child() {
#ifdef _WIN32
    // Closing the handle neither stops the process nor waits for it.
    if (process_ != nullptr) CloseHandle(process_);
#else
    // Reap a child that has ended so it does not linger as a zombie; a running one is left
    // alone (stopping it is the owner's decision).
    if (pid_ != 0 && !status_) (void)try_wait();
#endif
}

// Taking the pid and the process handle out of the other object leaves its destructor nothing to
// reap or close. The status is only copied, so the moved-from object still reports one if it was
// known.
Child::Child(Child&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      pid_(std::exchange(other.pid_, 0)),
      status_(other.status_) {
#ifdef _WIN32
    process_ = std::exchange(other.process_, nullptr);
#endif
}

// Lets go of the child held so far in the same way as the destructor. That has to come before pid_
// is overwritten, because try_wait() works on pid_.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
#ifdef _WIN32
        if (process_ != nullptr) CloseHandle(process_);
        process_ = std::exchange(other.process_, nullptr);
#else
        if (pid_ != 0 && !status_) (void)try_wait();
#endif
        stdin_pipe = std::move(other.stdin_pipe);
        stdout_pipe = std::move(other.stdout_pipe);
        stderr_pipe = std::move(other.stderr_pipe);
        pid_ = std::exchange(other.pid_, 0);
        status_ = other.status_;
    }
    return *this;
}

#ifndef _WIN32

namespace {

// Copies our variables, then applies the changes in order. A changed variable moves to the end of
// the list, and every earlier entry of that name goes, so the child gets no leftover duplicate.
std::vector<std::pair<std::string, std::string>> child_environment(
    const std::vector<EnvChange>& changes) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The split is at the first '=', so A=b=c gives the name A and the value b=c. An entry
        // with no '=' is left out.
        const char* eq = std::strchr(*entry, '=');
        if (eq == nullptr) continue;
        vars.emplace_back(std::string(*entry, static_cast<std::size_t>(eq - *entry)),
                          std::string(eq + 1));
    }
    for (const auto& change : changes) {
        std::erase_if(vars, [&](const auto& v) { return v.first == change.name; });
        if (change.value) vars.emplace_back(change.name, *change.value);
    }
    return vars;
}

// An exit with code 3 becomes {3, 0}; death by SIGKILL becomes {no code, 9}. The optional code is
// what keeps a normal exit with 0 apart from an end by signal.
ExitStatus decode_status(int raw) {
    if (WIFEXITED(raw)) return {WEXITSTATUS(raw), 0};
    if (WIFSIGNALED(raw)) return {std::nullopt, WTERMSIG(raw)};
    return {std::nullopt, 0};
}

// Owns posix_spawn's two attribute objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same two objects a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Where a child's standard stream comes from, besides a descriptor of ours.
constexpr int stream_inherited = -1;
// Both markers are negative, so any source of 0 or more is a real descriptor.
constexpr int stream_null = -2;

#ifdef __linux__
// fork and exec by hand, for what posix_spawn cannot set: the parent-death signal. Between
// fork and exec the child makes only async-signal-safe calls; an exec failure comes back as
// its errno through a pipe that the exec closes.
std::expected<pid_t, std::error_code> fork_dying_with_parent(const char* program, char* const* argv,
                                                             char* const* envp,
                                                             const int (&sources)[3],
                                                             const char* working_dir,
                                                             bool new_group) {
    int report[2];
    // O_CLOEXEC is what signals success: a working execve closes the child's write end and the
    // parent reads nothing, while a failure sends the errno first.
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_error(errno));
    // Read before the fork, so the child can compare it with its parent's id later.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved because the two close calls may overwrite errno.
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(errno_error(error));
    }
    if (pid == 0) {
        // Sends errno to the waiting parent and leaves through _exit, which runs no exit handlers
        // and flushes no stdio buffers copied from the parent.
        auto fail = [&]() {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        // Armed before the parent check below. In the other order, a parent ending between the two
        // steps would go unnoticed and the child would live on.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        // The parent may have ended before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
        // Makes the child leader of a group numbered by its own pid, which is the group
        // kill_group() signals.
        if (new_group && ::setpgid(0, 0) != 0) fail();
        for (int fd = 0; fd < 3; ++fd) {
            if (sources[fd] == stream_inherited) continue;
            int source = sources[fd];
            if (source == stream_null) {
                source = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
                if (source < 0) fail();
            }
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // stream would vanish at the exec. Clearing the flag by hand keeps it.
            if (source == fd) {
                if (::fcntl(fd, F_SETFD, 0) != 0) fail();
            } else if (::dup2(source, fd) < 0) {
                fail();
            }
        }
        if (working_dir != nullptr && ::chdir(working_dir) != 0) fail();
        // Ignored signals stay ignored across an exec, including the SIGPIPE that
        // PipeWriter::write_all ignores, so each goes back to its default. Results are not checked
        // because SIGKILL and SIGSTOP refuse any change.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number)
            (void)::sigaction(signal_number, &fallback, nullptr);
        // The blocked set also survives an exec, so it is emptied.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, envp);
        // Reached only when execve failed, since on success it does not return.
        fail();
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got = 0;
    // The parent's own write end must be closed by now, or this read would never end. It gives 0
    // after a successful exec and the child's errno after a reported failure.
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) {
        // The failed child is reaped here because its pid never reaches the caller, who could not
        // do it.
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(errno_error(error));
    }
    return pid;
}
#endif

}  // namespace

// Works out a source for each of the three streams, builds argv and the environment, then starts
// the program by fork_dying_with_parent or posix_spawn. On an early error return, the local owners
// close the pipe ends opened so far.
std::expected<Child, std::error_code> Child::spawn(const ProcessLaunch& invocation) {
    if (invocation.program.empty())
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    // A ready-made command line has no counterpart here, as arguments are passed one by one.
    if (invocation.windows_arg_line)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Relative program paths are ours, not the child's working folder's.
    std::error_code ec;
    // There is no PATH search: with /srv as our current folder, the program "tool" means
    // /srv/tool. It has to be resolved now, because the child changes folder before it runs the
    // program.
    const auto program = invocation.program.is_absolute()
                             ? invocation.program
                             : std::filesystem::absolute(invocation.program, ec);
    if (ec) return std::unexpected(ec);

    Child child;
    // Owns the child's side of each pipe until this function returns. Our copies then close, so a
    // reader of the child's output can see the end once the child's side is gone.
    PipeEnd child_ends[3];
    int sources[3] = {stream_inherited, stream_inherited, stream_inherited};
    const StreamMode modes[3] = {invocation.stdin_mode, invocation.stdout_mode,
                                 invocation.stderr_mode};
    PipeEnd output_file;  // opened once; both streams of mode `file` share it
    for (int fd = 0; fd < 3; ++fd) {
        switch (modes[fd]) {
            case StreamMode::inherit:
                break;
            case StreamMode::file:
                // Mode `file` is for output only; on stdin, or without a file name, it is an
                // invalid argument.
                if (fd == 0 || invocation.output_file.empty())
                    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
                if (!output_file.is_open()) {
                    // O_APPEND puts each write at the current end, so output already in the file
                    // stays. O_NOFOLLOW refuses a file name that is itself a symbolic link, and a
                    // new file gets owner-only permissions.
                    const int opened =
                        ::open(invocation.output_file.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
                    if (opened < 0) return std::unexpected(errno_error(errno));
                    output_file = PipeEnd(opened);
                }
                sources[fd] = output_file.native();
                break;
            case StreamMode::null:
                sources[fd] = stream_null;
                break;
            case StreamMode::pipe: {
                VELMORA_TRY_ASSIGN(auto pipe, make_pipe());
                // The directions are mirrored: for stdin the child reads and we write, for the
                // other two the child writes and we read.
                if (fd == 0) {
                    child_ends[fd] = std::move(pipe.reader.end());
                    child.stdin_pipe = std::move(pipe.writer);
                } else {
                    child_ends[fd] = std::move(pipe.writer.end());
                    (fd == 1 ? child.stdout_pipe : child.stderr_pipe) = std::move(pipe.reader);
                }
                // Only borrowed: child_ends must stay alive until the child has been started.
                sources[fd] = child_ends[fd].native();
                break;
            }
        }
    }
    // The Windows creation flag also serves here, where it asks for a process group of the child's
    // own.
    const bool new_group = (invocation.creation_flags & create_new_process_group) != 0;

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), invocation.args.begin(), invocation.args.end());
    // The pointers are taken only after argv_text is complete, because adding a string could move
    // the earlier ones. The list ends with a null pointer, as exec requires. The environment below
    // is built the same way.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (auto& [name, value] : child_environment(invocation.env))
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

#ifdef __linux__
    // This path handles streams, folder, group and signals itself, so it returns before the
    // posix_spawn setup.
    if (invocation.die_with_parent) {
        VELMORA_TRY_ASSIGN(
            const pid_t pid,
            fork_dying_with_parent(
                program.c_str(), argv.data(), envp.data(), sources,
                invocation.working_dir ? invocation.working_dir->c_str() : nullptr, new_group));
        child.pid_ = static_cast<std::uint32_t>(pid);
        return child;
    }
#endif

    SpawnSetup setup;
    for (int fd = 0; fd < 3; ++fd) {
        int rc = 0;
        // An inherited stream matches neither branch and needs no action. The copy made by dup2
        // stays open across the exec, while the close-on-exec original does not.
        if (sources[fd] == stream_null)
            rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                  fd == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (sources[fd] >= 0)
            rc = posix_spawn_file_actions_adddup2(&setup.actions, sources[fd], fd);
        if (rc != 0) return std::unexpected(errno_error(rc));
    }
    if (invocation.working_dir) {
        const int rc =
            posix_spawn_file_actions_addchdir_np(&setup.actions, invocation.working_dir->c_str());
        if (rc != 0) return std::unexpected(errno_error(rc));
    }
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // Group 0 means a new group numbered by the child's own pid, as kill_group() expects.
    if (new_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    // The child starts with default signal handling and nothing blocked, whatever we set.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // The attributes set above take effect only through these flags.
    posix_spawnattr_setflags(&setup.attributes, flags);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                               argv.data(), envp.data());
    if (rc != 0) return std::unexpected(errno_error(rc));
    child.pid_ = static_cast<std::uint32_t>(pid);
    return child;
}

// An empty optional means the child is still running. Once it has ended, the status is kept and
// returned from then on, because the system hands it out once and may then reuse the pid.
std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
    if (status_) return status_;
    if (pid_ == 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    int raw = 0;
    for (;;) {
        const pid_t got = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
        if (got == 0) return std::optional<ExitStatus>{};
        if (got > 0) break;
        if (errno != EINTR) return std::unexpected(errno_error(errno));
    }
    status_ = decode_status(raw);
    return status_;
}

// Blocks until the child ends. If the caller holds pipes, it must keep reading the output and
// close stdin when the child waits for its end; otherwise the child can block and this call with
// it.
std::expected<ExitStatus, std::error_code> Child::wait() {
    if (status_) return *status_;
    if (pid_ == 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    int raw = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &raw, 0) < 0)
        if (errno != EINTR) return std::unexpected(errno_error(errno));
    status_ = decode_status(raw);
    return *status_;
}

// Does nothing once the status is known, since the pid may belong to another process by then. A
// child that is already gone (ESRCH) counts as success. The child is not reaped here, so wait() is
// still needed for its status.
std::expected<void, std::error_code> Child::kill() {
    if (status_ || pid_ == 0) return {};
    if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0 && errno != ESRCH)
        return std::unexpected(errno_error(errno));
    return {};
}

// Needs a child started with create_new_process_group; otherwise no group bears its pid and
// nothing is signalled. The known status is not checked, because other members can outlive the
// leader.
std::expected<void, std::error_code> Child::kill_group() {
    if (pid_ == 0) return {};
    if (::kill(-static_cast<pid_t>(pid_), SIGKILL) != 0 && errno != ESRCH && errno != EPERM)
        return kill();
    return {};
}

void kill_process_group(std::uint32_t group) noexcept {
    // Without this, kill would get 0 as its target and signal our own process group.
    if (group == 0) return;
    // The caller's errno is put back, so this can be called in the middle of other error handling.
    const int saved = errno;
    (void)::kill(-static_cast<pid_t>(group), SIGKILL);
    errno = saved;
}

// A variable set to nothing gives an empty string, an unset one no value. The text is copied
// because later changes to the environment may overwrite what getenv points to.
std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Starting a child opens no console window here, so callers have nothing to hide.
bool has_own_console_window() {
    return true;
}

#else  // _WIN32

namespace {

// The first call counts the wide characters, the second fills them in. Empty text returns early
// because the conversion call treats a length of 0 as an error.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The reverse of widen(), with the same two calls and the same early return for empty text.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::vector<std::pair<std::string, std::string>> child_environment(
    const std::vector<EnvChange>& changes) {
    std::vector<std::pair<std::string, std::string>> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings ended by an empty one, so each step skips
        // one string and its terminator.
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
            std::wstring entry(p);
            // Entries like "=C:=C:\x" keep their leading '='.
            const auto eq = entry.find(L'=', 1);
            if (eq == std::wstring::npos) continue;
            vars.emplace_back(narrow(entry.substr(0, eq)), narrow(entry.substr(eq + 1)));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& change : changes) {
        // Compared without case, so a change named PATH replaces an inherited Path, and the child
        // gets the spelling used in the change.
        std::erase_if(vars, [&](const auto& v) { return same_name(v.first, change.name); });
        if (change.value) vars.emplace_back(change.name, *change.value);
    }
    return vars;
}

// The quoting CommandLineToArgvW undoes; plain words go as they are.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must be quoted too, or it would disappear from the line and shift the ones
    // after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += quote_windows_argument(std::wstring_view(arg));
}

// One job for every child that must end with us: the system closes its last handle when we
// end, however we end, and the job then kills what is in it. Never closed by us.
HANDLE parent_death_job() {
    static const HANDLE job = [] {
        // Null attributes make the handle non-inheritable. A child holding a copy would keep the
        // job open after we end.
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (made == nullptr) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(made);
            return HANDLE{nullptr};
        }
        return made;
    }();
    return job;
}

}  // namespace

// Opens or borrows a handle for each stream, builds the command line and the environment block,
// and starts the process with just those handles inherited. With die_with_parent the process
// starts suspended and runs only after it is in the job.
std::expected<Child, std::error_code> Child::spawn(const ProcessLaunch& invocation) {
    Child child;
    PipeEnd child_ends[3];
    // Borrowed values; child_ends owns the ones opened here and closes our copies when the
    // function returns.
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    const StreamMode modes[3] = {invocation.stdin_mode, invocation.stdout_mode,
                                 invocation.stderr_mode};
    const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file_handle = nullptr;  // shared by the streams of mode `file`
    for (int i = 0; i < 3; ++i) {
        switch (modes[i]) {
            case StreamMode::inherit:
                // This handle belongs to our process, so it is not put in child_ends and is not
                // closed here.
                handles[i] = GetStdHandle(std_ids[i]);
                break;
            case StreamMode::file: {
                if (i == 0 || invocation.output_file.empty())
                    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
                if (file_handle == nullptr) {
                    // Asking for append access alone, without general write access, makes each
                    // write land at the end of the file.
                    HANDLE h = CreateFileW(invocation.output_file.wstring().c_str(),
                                           FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                    if (h == INVALID_HANDLE_VALUE)
                        return std::unexpected(detail::last_system_error());
                    // The first stream of mode `file` owns the handle; a second one only borrows
                    // it, so it is closed once.
                    child_ends[i] = PipeEnd(h);
                    file_handle = h;
                }
                handles[i] = file_handle;
                break;
            }
            case StreamMode::null: {
                HANDLE h = CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       0, nullptr);
                if (h == INVALID_HANDLE_VALUE) return std::unexpected(detail::last_system_error());
                child_ends[i] = PipeEnd(h);
                handles[i] = h;
                break;
            }
            case StreamMode::pipe: {
                VELMORA_TRY_ASSIGN(auto pipe, make_pipe());
                if (i == 0) {
                    child_ends[i] = std::move(pipe.reader.end());
                    child.stdin_pipe = std::move(pipe.writer);
                } else {
                    child_ends[i] = std::move(pipe.writer.end());
                    (i == 1 ? child.stdout_pipe : child.stderr_pipe) = std::move(pipe.reader);
                }
                // Only the child's end becomes inheritable. If the child also got our end of its
                // stdin pipe, it would hold a writer itself and never see the input end.
                SetHandleInformation(child_ends[i].native(), HANDLE_FLAG_INHERIT,
                                     HANDLE_FLAG_INHERIT);
                handles[i] = child_ends[i].native();
                break;
            }
        }
    }

    std::wstring line;
    // The program name comes first because the child reads its arguments from this line and
    // expects its own name at the front.
    append_quoted(line, invocation.program.wstring());
    // This text is added as it is, with no quoting, for programs such as cmd that parse the line
    // by their own rules. The args list is not used in that case.
    if (invocation.windows_arg_line) {
        line += L' ';
        line += widen(*invocation.windows_arg_line);
    } else {
        for (const auto& arg : invocation.args) {
            line += L' ';
            append_quoted(line, widen(arg));
        }
    }
    auto vars = child_environment(invocation.env);
    // Windows expects the block sorted by name without regard to case.
    std::sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
        return _wcsicmp(widen(a.first).c_str(), widen(b.first).c_str()) < 0;
    });
    // The variables A=1 and B=2 become A=1, a null, B=2, a null and one more null that ends the
    // block.
    std::wstring block;
    for (const auto& [name, value] : vars) {
        block += widen(name + "=" + value);
        block += L'\0';
    }
    block += L'\0';

    // Only the three stream handles are inherited, not every inheritable handle we hold.
    SIZE_T attr_size = 0;
    // This first call is expected to fail; it only reports the size the buffer needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
        return std::unexpected(detail::last_system_error());
    // stdout and stderr may share one handle, which is listed once. A missing standard handle is
    // left out.
    std::vector<HANDLE> inherited;
    for (HANDLE h : handles)
        if (h != nullptr && h != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                              inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    // The size must be that of the extended structure, since EXTENDED_STARTUPINFO_PRESENT is
    // passed below.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = handles[2];
    startup.lpAttributeList = attrs;
    PROCESS_INFORMATION info{};
    const std::wstring program = invocation.program.wstring();
    const std::wstring dir =
        invocation.working_dir ? invocation.working_dir->wstring() : std::wstring();
    HANDLE job = nullptr;
    if (invocation.die_with_parent) {
        job = parent_death_job();
        if (job == nullptr) return std::unexpected(detail::last_system_error());
    }
    const DWORD suspended = job != nullptr ? CREATE_SUSPENDED : 0;
    // The program is given separately from the line, so Windows does not have to work out the file
    // from the text. The line is passed as a writable buffer because CreateProcessW may modify it.
    // Inheritance must be on for the handle list to work.
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   invocation.creation_flags | suspended |
                                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                   block.data(), invocation.working_dir ? dir.c_str() : nullptr,
                                   &startup.StartupInfo, &info);
    // Read at once, before the cleanup call below can replace the last error.
    const auto error = detail::last_system_error();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) return std::unexpected(error);
    if (job != nullptr) {
        // Placed in the job before it runs a single instruction, so nothing it starts escapes.
        if (!AssignProcessToJobObject(job, info.hProcess)) {
            const auto assign_error = detail::last_system_error();
            // The process is still suspended and would otherwise stay that way, with nobody
            // holding a handle to it.
            TerminateProcess(info.hProcess, 1);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return std::unexpected(assign_error);
        }
        ResumeThread(info.hThread);
    }
    // Only the process handle is kept. While the Child holds it, Windows does not give the process
    // id to another process.
    CloseHandle(info.hThread);
    child.process_ = info.hProcess;
    child.pid_ = info.dwProcessId;
    return child;
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
    if (status_) return status_;
    if (process_ == nullptr)
        return std::unexpected(std::make_error_code(std::errc::no_child_process));
    // A timeout of 0 makes this a poll. The exit code is read only after the process has ended,
    // because a running process reports 259, which is also a possible exit code.
    const DWORD r = WaitForSingleObject(process_, 0);
    if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
    if (r != WAIT_OBJECT_0) return std::unexpected(detail::last_system_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::unexpected(detail::last_system_error());
    // Codes above the int range turn negative: 0xC0000005 is stored as -1073741819. There are no
    // signals here, so that field stays 0.
    status_ = ExitStatus{static_cast<int>(code), 0};
    return status_;
}

std::expected<ExitStatus, std::error_code> Child::wait() {
    if (status_) return *status_;
    if (process_ == nullptr)
        return std::unexpected(std::make_error_code(std::errc::no_child_process));
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(detail::last_system_error());
    // The process has ended by now, so try_wait() returns an actual status and stores it for later
    // calls.
    VELMORA_TRY_ASSIGN(const auto status, try_wait());
    return *status;
}

// A child stopped this way reports exit code 1. The call does not wait for the end; use wait() for
// that.
std::expected<void, std::error_code> Child::kill() {
    if (status_ || process_ == nullptr) return {};
    if (!TerminateProcess(process_, 1)) {
        // Terminating a process that has just ended fails, so that case is checked and counts as
        // success.
        if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return {};
        return std::unexpected(detail::last_system_error());
    }
    return {};
}

// Reaches the child itself, not the processes it started.
std::expected<void, std::error_code> Child::kill_group() {
    return kill();
}

// The number is taken as a process id here, and just that process is ended. If it can't be opened,
// nothing happens.
void kill_process_group(std::uint32_t group) noexcept {
    if (group == 0) return;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, group)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wide = widen(name);
    // This count includes the terminator: the value "abc" gives 4, the second call returns 3, and
    // the string is cut to 3. A variable set to nothing still gives 1, so 0 means it could not be
    // read.
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    value.resize(got);
    return narrow(value);
}

bool has_own_console_window() {
    // Two slots are enough, since the call returns the full count even when the list does not fit:
    // with three processes it returns 3, which is not 1.
    DWORD ids[2];
    // A console shared with a parent lists more than this process.
    return GetConsoleWindow() != nullptr && GetConsoleProcessList(ids, 2) == 1;
}

#endif

}  // namespace velmora::platform
