// Durable steps that go wrong on purpose, for crash tests: the N-th step fails with an I/O
// error or ends the process before it is taken, and a loop that runs an action in a child
// process stopped at every step in turn.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "velmora/platform/durable_steps.hpp"

namespace velmora::testing {

enum class StepKind {
    create_exclusive,
    write,
    sync,
    sync_folder,
    rename,
    rename_no_replace,
    link,
    unlink,
    make_folder
};

struct Step {
    StepKind kind;
    // The step's path: the source of a rename or link, and for write and sync the file created
    // last.
    std::filesystem::path path;
};

class FaultySteps final : public platform::ForwardingSteps {
  public:
    enum class Fault { fail, stop };
    // The exit code of a process that `stop` ended.
    static constexpr int stopped_exit_code = 75;

    // Step number `at` (counting from 1; 0 for none) fails with io_error, or ends the process
    // with stopped_exit_code, before it reaches the inner steps.
    FaultySteps(std::size_t at, Fault fault,
                platform::DurableSteps& inner = platform::DurableSteps::system());

    // Called before every step, the faulty one included, with what it will do.
    std::function<void(const Step&)> before_step;

    // Every step asked for so far, in order.
    [[nodiscard]] const std::vector<Step>& steps() const { return steps_; }

    std::expected<platform::File, std::error_code> create_exclusive(
        const std::filesystem::path& path, std::optional<std::filesystem::perms> mode) override;
    std::expected<void, std::error_code> write(platform::File& file,
                                               std::span<const std::byte> bytes) override;
    std::expected<void, std::error_code> sync(platform::File& file) override;
    std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) override;
    std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override;
    std::expected<void, std::error_code> rename_no_replace(
        const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::expected<void, std::error_code> link(const std::filesystem::path& existing,
                                              const std::filesystem::path& to) override;
    std::expected<void, std::error_code> unlink(const std::filesystem::path& path) override;
    std::expected<void, std::error_code> make_folder(const std::filesystem::path& path,
                                                     std::filesystem::perms mode) override;

  private:
    // False when this step is the faulty one and fails.
    [[nodiscard]] bool take(StepKind kind, const std::filesystem::path& path);

    std::size_t at_;
    Fault fault_;
    std::vector<Step> steps_;
    std::filesystem::path last_created_;
};

// Runs `action` in a child process whose durable steps stop before the N-th one, for
// N = 1, 2, … until the action finishes before its N-th step. After each child, `check(n,
// finished)` runs in this process while the disk holds what the child left; the files are as
// a power cut would leave them only in so far as each step reached storage, which the steps'
// own syncs make so. Returns how many children ran. Throws std::runtime_error when a child
// ends any other way (a crash, an exception).
std::size_t stop_at_every_step(const std::function<void(platform::DurableSteps&)>& action,
                               const std::function<void(std::size_t n, bool finished)>& check);

}  // namespace velmora::testing
