// The game output readers.
#include "velmora/server/supervisor/engine_log.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server::supervisor {
namespace {

constexpr std::string_view info_marker = "/INFO]: ";

std::FILE* stream_file(const EngineLogHooks& hooks, GameStream stream) {
    if (hooks.out != nullptr) return hooks.out;
    return stream == GameStream::standard_error ? stderr : stdout;
}

void echo_line(const EngineLogHooks& hooks, GameStream stream, std::string_view line) {
    if (hooks.echo) {
        hooks.echo(stream, line);
        return;
    }
    // One write with its line feed, so the stream's lock is taken once per line.
    std::string out;
    out.reserve(line.size() + 1);
    out += line;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stream_file(hooks, stream));
}

void flush_echo(const EngineLogHooks& hooks, GameStream stream) {
    if (hooks.flush) {
        hooks.flush(stream);
        return;
    }
    std::fflush(stream_file(hooks, stream));
}

bool is_current_game(ServerState& state, std::uint32_t pid) {
    const auto status = state.status();
    return status.engine_pid && *status.engine_pid == pid;
}

void game_is_done(ServerState& state, std::uint32_t pid) {
    // One step, so the "running" event can't follow a "stopping" set as soon as it is seen.
    const bool changed = state.set_phase_if(Phase::running, [pid](const StatusRecord& status) {
        return status.phase == Phase::starting && status.engine_pid && *status.engine_pid == pid;
    });
    if (!changed) return;
    state.stop_announced.store(false);
    state.notify_management("notification/server/started");
}

void game_is_stopping(ServerState& state, std::uint32_t pid) {
    if (!is_current_game(state, pid)) return;
    if (!state.stop_announced.exchange(true))
        state.notify_management("notification/server/stopping");
    state.proxy().hold_for_restart(pid);
}

// Lines taken from the pipe since its last read: echoed in a few writes and recorded under one
// lock each, so a burst of output costs a few locks per read. A line that lies as it is in the
// reader's buffer stays there until the flush before the next read; only the others (a line
// over two reads, a mended or cut one) are copied, each with a line feed after it.
struct PendingLines {
    struct Line {
        const char* in_buffer = nullptr;  // null: the line is in `copies`, from `offset`
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::vector<Line> lines;
    std::string copies;
    std::vector<std::string_view> views;
    std::string repaired;  // a line that was not valid UTF-8, mended
};

// Echoes the lines as runs of bytes that already have a line feed after each line.
void echo_pending(std::FILE* out, std::span<const std::string_view> lines) {
    const char* run = nullptr;
    std::size_t run_size = 0;
    for (const auto line : lines) {
        // A line is followed by its line feed unless the reader took a carriage return away.
        const bool ends_with_feed = line.data()[line.size()] == '\n';
        if (run != nullptr && line.data() == run + run_size && ends_with_feed) {
            run_size += line.size() + 1;
            continue;
        }
        if (run != nullptr) std::fwrite(run, 1, run_size, out);
        run = nullptr;
        if (ends_with_feed) {
            run = line.data();
            run_size = line.size() + 1;
        } else {
            std::fwrite(line.data(), 1, line.size(), out);
            std::fputc('\n', out);
        }
    }
    if (run != nullptr) std::fwrite(run, 1, run_size, out);
}

void flush_pending(ServerState& state, GameStream stream, const EngineLogHooks& hooks,
                   PendingLines& pending) {
    if (pending.lines.empty()) return;
    for (const auto& line : pending.lines) {
        const char* data = line.in_buffer ? line.in_buffer : pending.copies.data() + line.offset;
        pending.views.emplace_back(data, line.size);
    }
    if (!hooks.echo) echo_pending(stream_file(hooks, stream), pending.views);
    state.record_log_lines(pending.views);
    pending.lines.clear();
    pending.copies.clear();
    pending.views.clear();
}

// Moves the phase on for the game's "Done (" and stop lines; `before` runs first when the
// line is one of them.
template <class Before>
void act_on_markers(ServerState& state, std::string_view line, std::uint32_t pid, GameStream stream,
                    Before&& before) {
    if (stream != GameStream::standard_output) return;
    const auto marker = line.find(info_marker);
    if (marker == std::string_view::npos) return;
    const std::string_view after = line.substr(marker + info_marker.size());
    const bool done = after.starts_with("Done (");
    const bool stopping =
        !done && (after.starts_with("Stopping server") || after.starts_with("Stopping in "));
    if (!done && !stopping) return;
    before();
    if (done) game_is_done(state, pid);
    if (stopping) game_is_stopping(state, pid);
}

// `in_buffer`: `raw` lies in the reader's buffer and stays valid until the next read.
void take_game_line(ServerState& state, std::string_view raw, bool in_buffer, std::uint32_t pid,
                    GameStream stream, const EngineLogHooks& hooks, PendingLines& pending) {
    const auto line = repair_utf8(raw, pending.repaired);
    if (hooks.echo) hooks.echo(stream, line);
    // The phase's event follows the lines that came before it.
    act_on_markers(state, line, pid, stream, [&] { flush_pending(state, stream, hooks, pending); });
    if (in_buffer && line.data() == raw.data()) {
        pending.lines.push_back({line.data(), 0, line.size()});
        return;
    }
    pending.lines.push_back({nullptr, pending.copies.size(), line.size()});
    pending.copies += line;
    pending.copies += '\n';
}

}  // namespace

void handle_game_line(ServerState& state, std::string_view raw, std::uint32_t pid,
                      GameStream stream, const EngineLogHooks& hooks) {
    std::string repaired;
    const auto line = repair_utf8(raw, repaired);
    echo_line(hooks, stream, line);
    act_on_markers(state, line, pid, stream, [] {});
    state.record_log_line(line);
}

void engine_log_thread(std::shared_ptr<ServerState> state, ReadSome pipe, std::uint32_t pid,
                       GameStream stream, EngineLogHooks hooks) {
    // A pipe's worth per read: with 8 KiB reads a log burst costs the game a wake-up per
    // 80 lines, and the readers fell to a fifth of what `cat` drains.
    LineReader reader(std::move(pipe), max_game_line, 64 * 1024);
    PendingLines pending;
    const auto flush = [&] {
        flush_pending(*state, stream, hooks, pending);
        flush_echo(hooks, stream);
    };
    reader.set_before_read(flush);
    for (;;) {
        auto line = reader.next_view();
        if (!line || !*line) break;
        take_game_line(*state, **line, reader.in_buffer(**line), pid, stream, hooks, pending);
    }
    flush();
}

}  // namespace velmora::server::supervisor
