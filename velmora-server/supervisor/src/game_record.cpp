// The game pid record: "PID MARK" on one line.
#include "velmora/server/supervisor/game_record.hpp"

#include <fmt/format.h>
#include <charconv>
#include <system_error>

#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process_mark.hpp"
#include "velmora/server/error_text.hpp"

namespace velmora::server::supervisor {
namespace {

namespace fs = std::filesystem;

// Keeps a one-line file in the server folder that tells a later run whether an earlier game
// process is still alive. record_running_game stores the pid with a mark read from the live
// process, forget_running_game deletes the file, and check_no_game_left reads it back and compares
// the stored mark with the one that pid has now. The pid alone would not do, because the system
// can give it to another process.
fs::path record_path(const fs::path& folder) {
    return folder / ".velmora" / "game.pid";
}

struct Record {
    std::uint32_t pid = 0;
    std::uint64_t mark = 0;
};

// Strict up to the mark: digits, exactly one space, digits. "412 98\n" gives pid 412 and mark 98,
// while "412" and "412  98" give nullopt, since from_chars skips no spaces. What follows the mark,
// such as the newline, is ignored.
std::optional<Record> parse_record(std::string_view text) {
    Record record;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    auto [after_pid, pid_error] = std::from_chars(at, end, record.pid);
    if (pid_error != std::errc{} || after_pid == end || *after_pid != ' ') return std::nullopt;
    auto [after_mark, mark_error] = std::from_chars(after_pid + 1, end, record.mark);
    if (mark_error != std::errc{}) return std::nullopt;
    return record;
}

}  // namespace

std::expected<void, std::string> record_running_game(const fs::path& folder, std::uint32_t pid) {
    const auto mark = platform::running_process_mark(pid);
    if (!mark) return {};  // already ended: nothing is left to find
    const auto path = record_path(folder);
    if (auto written = platform::write_file_atomically(path, fmt::format("{} {}\n", pid, *mark));
        !written)
        return std::unexpected(error_with_path(path, written.error()));
    return {};
}

void forget_running_game(const fs::path& folder) {
    std::error_code ignored;
    fs::remove(record_path(folder), ignored);
}

std::expected<void, std::string> check_no_game_left(const fs::path& folder) {
    const auto path = record_path(folder);
    auto text = platform::read_whole_file(path);
    if (!text) {
        // A missing file is the normal case. Other read errors block the start, as a running game
        // could not be ruled out.
        if (text.error() == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(error_with_path(path, text.error()));
    }
    if (const auto record = parse_record(*text)) {
        // A pid with no running process yields no mark, which never equals the stored one, so a
        // stale record falls through and is deleted, as is a malformed one.
        if (platform::running_process_mark(record->pid) == record->mark) {
            return std::unexpected(fmt::format(
                "the game of an earlier run of {} is still running (pid {}): stop it first",
                folder.string(), record->pid));
        }
    }
    forget_running_game(folder);
    return {};
}

}  // namespace velmora::server::supervisor
