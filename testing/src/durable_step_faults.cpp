// Faulty durable steps and the stop-at-every-step loop of the crash tests.
#include "velmora/testing/durable_step_faults.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

namespace fs = std::filesystem;

// Counts durable steps and makes one of them go wrong, then uses that to try an action against
// every possible stopping point. Each override asks take first and forwards to the inner steps
// only if it agrees, so the faulty step never touches the disk. stop_at_every_step forks one child
// per N with a stop fault and learns from the exit code whether the action got to its end.
FaultySteps::FaultySteps(std::size_t at, Fault fault, platform::DurableSteps& inner)
    : ForwardingSteps(inner), at_(at), fault_(fault) {}

bool FaultySteps::take(StepKind kind, const fs::path& path) {
    // Recorded before the comparison, so the size is this step's number counting from 1: with at_
    // = 3 the third call matches. With at_ = 0 no call does. A failed step counts too, so later
    // steps go through.
    steps_.push_back({kind, path});
    if (before_step) before_step(steps_.back());
    if (steps_.size() != at_) return true;
    // _exit runs no destructors or exit handlers, so no clean-up code can tidy the disk after the
    // stop.
    if (fault_ == Fault::stop) ::_exit(stopped_exit_code);
    return false;
}

namespace {
std::unexpected<std::error_code> io_error() {
    return std::unexpected(std::make_error_code(std::errc::io_error));
}
}  // namespace

std::expected<platform::File, std::error_code> FaultySteps::create_exclusive(
    const fs::path& path, std::optional<fs::perms> mode) {
    if (!take(StepKind::create_exclusive, path)) return io_error();
    auto file = ForwardingSteps::create_exclusive(path, mode);
    // write and sync get a File without its path, so their steps are logged under this one. A
    // failed create leaves the previous path in place.
    if (file) last_created_ = path;
    return file;
}

std::expected<void, std::error_code> FaultySteps::write(platform::File& file,
                                                        std::span<const std::byte> bytes) {
    if (!take(StepKind::write, last_created_)) return io_error();
    return ForwardingSteps::write(file, bytes);
}

std::expected<void, std::error_code> FaultySteps::sync(platform::File& file) {
    if (!take(StepKind::sync, last_created_)) return io_error();
    return ForwardingSteps::sync(file);
}

std::expected<void, std::error_code> FaultySteps::sync_folder(const fs::path& folder) {
    if (!take(StepKind::sync_folder, folder)) return io_error();
    return ForwardingSteps::sync_folder(folder);
}

std::expected<void, std::error_code> FaultySteps::rename(const fs::path& from, const fs::path& to) {
    if (!take(StepKind::rename, from)) return io_error();
    return ForwardingSteps::rename(from, to);
}

std::expected<void, std::error_code> FaultySteps::rename_no_replace(const fs::path& from,
                                                                    const fs::path& to) {
    if (!take(StepKind::rename_no_replace, from)) return io_error();
    return ForwardingSteps::rename_no_replace(from, to);
}

std::expected<void, std::error_code> FaultySteps::link(const fs::path& existing,
                                                       const fs::path& to) {
    if (!take(StepKind::link, existing)) return io_error();
    return ForwardingSteps::link(existing, to);
}

std::expected<void, std::error_code> FaultySteps::unlink(const fs::path& path) {
    if (!take(StepKind::unlink, path)) return io_error();
    return ForwardingSteps::unlink(path);
}

std::expected<void, std::error_code> FaultySteps::make_folder(const fs::path& path,
                                                              fs::perms mode) {
    if (!take(StepKind::make_folder, path)) return io_error();
    return ForwardingSteps::make_folder(path, mode);
}

std::size_t stop_at_every_step(const std::function<void(platform::DurableSteps&)>& action,
                               const std::function<void(std::size_t n, bool finished)>& check) {
    // Far more steps than any one action takes: a loop that never finishes is a fault.
    constexpr std::size_t most_steps = 10000;
    // Each child begins the action again on whatever disk state the last one and check left, so
    // check must restore the starting state if the action needs it.
    for (std::size_t n = 1; n <= most_steps; ++n) {
        // The action works on the child's copy of memory, so variables it changes stay unchanged
        // here; check can judge only what reached the disk.
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            int code = 0;
            try {
                FaultySteps steps(n, FaultySteps::Fault::stop);
                action(steps);
            } catch (...) {
                // Differs from both 0 and stopped_exit_code, so the parent reports an exception as
                // an abnormal end. Catching it here also keeps the child from unwinding into the
                // caller's code.
                code = 70;
            }
            ::_exit(code);
        }
        int status = 0;
        // A signal can interrupt the wait, which is then simply repeated.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // The exit status has meaning only after a normal exit, so WIFEXITED is tested first; a
        // child killed by a signal fails there.
        if (!WIFEXITED(status) ||
            (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != FaultySteps::stopped_exit_code))
            throw std::runtime_error("the child stopped at step " + std::to_string(n) +
                                     " ended abnormally");
        // An action with three steps is stopped for n = 1, 2 and 3 and exits with 0 for n = 4, so
        // check runs four times and 4 is returned. Finished means only that the action returned
        // without throwing.
        const bool finished = WEXITSTATUS(status) == 0;
        check(n, finished);
        if (finished) return n;
    }
    throw std::runtime_error("the action never finished");
}

}  // namespace velmora::testing
