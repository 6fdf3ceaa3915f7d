// Crash and fault tests of every writer that goes through the durable steps: stopped or
// failed at any step, the target holds the old bytes or the new ones, secrets are never
// readable by others on the way, and nothing already on disk is followed or emptied.
#include "velmora/platform/durable_steps.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/new_file.hpp"
#include "velmora/testing/durable_step_faults.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::FaultySteps;
using testing::read_file;
using testing::StepKind;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view old_text = "rcon.password=old\n";
constexpr std::string_view new_text = "rcon.password=new and longer than the old one\n";

// A view and not a copy: the text must outlive the write it is passed to, which holds here for the
// constants above.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Sorted because directory_iterator gives no fixed order, so the result can be compared with a
// literal list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// One writer of `target`, whether it starts with an old file, and its temporary name when fixed.
struct Writer {
    std::string name;
    bool replaces;
    std::function<std::expected<void, std::error_code>(const fs::path& target, DurableSteps&)>
        write;
};

// Each entry hides its writer's own signature behind the same call and writes the same new text,
// so the tests can loop over them. The fixed temporary name lies in the target's own folder
// because a rename can't cross file systems.
std::vector<Writer> writers() {
    return {
        {"write_file_atomically", true,
         [](const fs::path& target, DurableSteps& steps) {
             return write_file_atomically(target, new_text, owner_only_permissions, steps);
         }},
        {"replace_file_through", true,
         [](const fs::path& target, DurableSteps& steps) {
             return replace_file_through(target.parent_path() / "properties.1.tmp", target,
                                         bytes_of(new_text), owner_only_permissions, steps);
         }},
        {"write_new_file", false,
         [](const fs::path& target, DurableSteps& steps) {
             return write_new_file(target, bytes_of(new_text), owner_only_permissions, steps);
         }},
        {"write_new_private_file", false,
         [](const fs::path& target, DurableSteps& steps) {
             return write_new_private_file(target, bytes_of(new_text), steps);
         }},
    };
}

TEST(DurableSteps, a_writer_stopped_at_any_step_leaves_the_old_file_or_the_new_one) {
    for (const auto& writer : writers()) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        const fs::path target = dir / "server.properties";
        // A stopped run may leave a target or a temporary behind. The folder is made anew before
        // the next run, or the writers that need a free name would fail on the leftovers rather
        // than at the step under test.
        const auto reset = [&] {
            fs::remove_all(dir.path());
            fs::create_directory(dir.path());
            if (writer.replaces) write_file(target, old_text);
        };
        reset();
        const auto runs = testing::stop_at_every_step(
            [&](DurableSteps& steps) {
                // _exit ends the process without running destructors or exit handlers, so a run
                // whose writer reports an error doesn't go on into the test's own clean-up.
                if (!writer.write(target, steps)) ::_exit(1);
            },
            [&](std::size_t n, bool finished) {
                SCOPED_TRACE("stopped before step " + std::to_string(n));
                // Only a run that got through all its steps has to show the new text; for a
                // stopped one the old state is just as good.
                if (finished) {
                    EXPECT_EQ(read_file(target), new_text);
                } else if (fs::exists(target)) {
                    const std::string text = read_file(target);
                    // A new file without hard links may be short; with them it is whole.
                    if (writer.name == "write_new_private_file") {
                        // The file may hold any beginning of the new text. If 14 bytes got there,
                        // they must equal the first 14, "rcon.password="; an empty file passes
                        // too, while a foreign or overlong one does not.
                        EXPECT_EQ(new_text.substr(0, text.size()), text);
                    } else {
                        // The two texts differ in length and share their start, so a cut or half
                        // overwritten file, such as a bare "rcon.password=", equals neither.
                        EXPECT_TRUE(text == old_text || text == new_text) << text;
                    }
                } else {
                    // A missing target is fine only where none existed before. A replacement must
                    // not pass through a moment without the file, as it would if it removed the
                    // old one first.
                    EXPECT_FALSE(writer.replaces);
                }
                reset();
            });
        // Guards against an empty pass: a writer that bypassed `steps` would offer too few places
        // to stop.
        EXPECT_GT(runs, 3u);
    }
}

TEST(DurableSteps, a_step_that_fails_leaves_the_old_file_or_the_new_one_and_no_temporary) {
    for (const auto& writer : writers()) {
        // The number of steps isn't known beforehand, so n grows until a run succeeds without
        // getting to step n. A writer with five steps fails at n = 1 to 5 and ends the loop at n =
        // 6.
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE(writer.name + ", step " + std::to_string(n) + " fails");
            TempDir dir;
            const fs::path target = dir / "server.properties";
            if (writer.replaces) write_file(target, old_text);
            FaultySteps steps(n, FaultySteps::Fault::fail);
            const auto written = writer.write(target, steps);
            // Steps count from 1 and the failing one is recorded as well, so step n is at(n - 1)
            // and exists only when at least n were recorded.
            const bool reached = steps.steps().size() >= n;
            if (written) {
                EXPECT_EQ(read_file(target), new_text);
                if (!reached) {
                    // With no fault hit, the target must be the sole entry, so the temporary name
                    // is gone after an ordinary write too.
                    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"server.properties"});
                    break;
                }
                // Removing the temporary name once the target is in place may fail harmlessly.
                EXPECT_EQ(steps.steps().at(n - 1).kind, StepKind::unlink);
                continue;
            }
            // The caller must get the injected error itself, not one from the clean-up that
            // follows it.
            EXPECT_EQ(written.error(), std::errc::io_error);
            const StepKind failed = steps.steps().at(n - 1).kind;
            // After the rename or link only syncing the folder is left to fail.
            if (failed == StepKind::sync_folder) {
                // The new text is already in place, yet the call reports an error, because without
                // the folder sync the new name might not outlast a crash. An error therefore
                // doesn't prove that the old file is still there.
                EXPECT_EQ(read_file(target), new_text);
            } else if (writer.replaces) {
                EXPECT_EQ(read_file(target), old_text);
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
            // Only a failed clean-up may leave the temporary file behind.
            if (failed != StepKind::unlink) {
                // One entry if the target exists, none if it doesn't: any further name would be a
                // temporary that the failing writer didn't remove.
                EXPECT_EQ(names_in(dir.path()).size(), fs::exists(target) ? 1u : 0u);
            }
        }
    }
}

TEST(DurableSteps, a_replacement_syncs_the_folder_after_the_rename) {
    TempDir dir;
    // Steps count from 1, so 0 matches none of them and the object merely records.
    FaultySteps steps(0, FaultySteps::Fault::fail);
    ASSERT_TRUE(write_file_atomically(dir / "server.toml", new_text, std::nullopt, steps));
    std::vector<StepKind> kinds;
    for (const auto& step : steps.steps()) kinds.push_back(step.kind);
    // The order is the guarantee. The bytes are synced before the rename, or a crash could leave
    // the target's name on a file without its content. The folder comes last because the rename is
    // a change to the folder, and syncing the file doesn't cover it.
    EXPECT_EQ(kinds,
              (std::vector<StepKind>{StepKind::create_exclusive, StepKind::write, StepKind::sync,
                                     StepKind::rename, StepKind::sync_folder}));
    EXPECT_EQ(steps.steps().back().path, dir.path());
}

// Under the common umask 022 a file created 0666 is readable by everyone until its mode is set.
TEST(DurableSteps, a_secret_is_never_readable_by_others_while_it_is_written) {
    struct Case {
        std::string name;
        std::optional<fs::perms> old_mode;  // the target's, when there is one
        std::function<std::expected<void, std::error_code>(const fs::path&, DurableSteps&)> write;
    };
    const std::vector<Case> cases = {
        {"a new secret file", std::nullopt,
         [](const fs::path& target, DurableSteps& steps) {
             return write_file_atomically(target, new_text, owner_only_permissions, steps);
         }},
        {"an existing private file", owner_only_permissions,
         [](const fs::path& target, DurableSteps& steps) {
             // No mode is passed, so the owner-only result can come only from the mode of the file
             // being replaced.
             return write_file_atomically(target, new_text, std::nullopt, steps);
         }},
        {"the properties temporary", owner_only_permissions,
         [](const fs::path& target, DurableSteps& steps) {
             return replace_file_through(target.parent_path() / "properties.1.tmp", target,
                                         bytes_of(new_text), std::nullopt, steps);
         }},
        {"a new file linked into place", std::nullopt,
         [](const fs::path& target, DurableSteps& steps) {
             return write_new_file(target, bytes_of(new_text), owner_only_permissions, steps);
         }},
    };
    // The umask belongs to the whole process and is put back after the loop. The checks in the
    // loop are EXPECTs for that reason: an ASSERT would return early and leave 022 set for later
    // tests.
    const mode_t previous = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir / "server.properties";
        if (c.old_mode) {
            write_file(target, old_text);
            fs::permissions(target, *c.old_mode);
        }
        FaultySteps steps(0, FaultySteps::Fault::fail);
        std::size_t seen = 0;
        // The hook looks just before the write, when the file is still empty, and before the sync,
        // when the secret is in it. Setting the mode only after writing would fail the second
        // look, and setting it between creation and write passes both.
        steps.before_step = [&](const testing::Step& step) {
            if (step.kind != StepKind::write && step.kind != StepKind::sync) return;
            ++seen;
            EXPECT_EQ(fs::symlink_status(step.path).permissions() & fs::perms::all,
                      owner_only_permissions)
                << step.path;
        };
        EXPECT_TRUE(c.write(target, steps));
        // One write and one sync. Without this count, a hook that was never called would let the
        // mode checks pass unseen.
        EXPECT_EQ(seen, 2u);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, owner_only_permissions);
    }
    ::umask(previous);
}

TEST(DurableSteps, a_link_planted_at_the_temporary_name_is_never_followed) {
    TempDir dir;
    const fs::path victim = dir / "victim";
    write_file(victim, "keep me");
    const fs::path target = dir / "server.toml";
    write_file(target, old_text);

    // The next temporary names of server.toml, planted as links to the victim.
    const std::string probe = next_temporary_sibling(target).filename().string();
    // Finds the dot before the number. In "x.7.tmp", of 7 characters, the search runs backwards
    // from index 2, just before the dot of ".tmp", and stops at index 1.
    const auto dot = probe.rfind('.', probe.size() - 5);
    // stoull stops at the first character that is no digit, so "7.tmp" reads as 7 and the names
    // planted are those for 8, 9 and 10.
    const std::uint64_t next = std::stoull(probe.substr(dot + 1)) + 1;
    // Three in a row, so a writer that moves on to the following number after a clash meets a link
    // again.
    for (std::uint64_t n = next; n < next + 3; ++n)
        fs::create_symlink(victim, dir / (probe.substr(0, dot + 1) + std::to_string(n) + ".tmp"));
    // The planted links must not make the write fail either. An exclusive create refuses a taken
    // name even when it is a link, so the writer has to get past them to a free one.
    ASSERT_TRUE(write_file_atomically(target, new_text));
    EXPECT_EQ(read_file(target), new_text);
    EXPECT_EQ(read_file(victim), "keep me");

    // A fixed temporary name is taken for a leftover: the link goes, its target stays.
    const fs::path fixed = dir / "properties.1.tmp";
    fs::create_symlink(victim, fixed);
    ASSERT_TRUE(replace_file_through(fixed, target, bytes_of(old_text)));
    EXPECT_EQ(read_file(target), old_text);
    EXPECT_EQ(read_file(victim), "keep me");
    // symlink_status looks at the name itself. Plain exists() would follow a link and so answer
    // for the victim.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fixed)));
}

}  // namespace
}  // namespace velmora::platform
