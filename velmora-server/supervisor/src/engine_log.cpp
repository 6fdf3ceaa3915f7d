// The game output readers.
#include "velmora/server/supervisor/engine_log.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace velmora::server {
namespace {

constexpr std::string_view info_marker = "/INFO]: ";

std::FILE* stream_file(GameStream stream) {
    return stream == GameStream::standard_error ? stderr : stdout;
}

void echo_line(const EngineLogHooks& hooks, GameStream stream, std::string& line) {
    if (hooks.echo) {
        hooks.echo(stream, line);
        return;
    }
    // One write with its line feed, so the stream's lock is taken once per line.
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream_file(stream));
    line.pop_back();
}

void flush_echo(const EngineLogHooks& hooks, GameStream stream) {
    if (hooks.flush) {
        hooks.flush(stream);
        return;
    }
    std::fflush(stream_file(stream));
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

// Lines taken from the pipe since its last read: echoed in one write and recorded under one
// lock each, so a burst of output costs a few locks per read, not per line.
struct PendingLines {
    std::vector<std::string> lines;
    std::string echo;
};

void flush_pending(ServerState& state, GameStream stream, PendingLines& pending) {
    if (!pending.echo.empty()) {
        std::fwrite(pending.echo.data(), 1, pending.echo.size(), stream_file(stream));
        pending.echo.clear();
    }
    if (!pending.lines.empty()) {
        state.record_log_lines(pending.lines);
        pending.lines.clear();
    }
}

void take_game_line(ServerState& state, std::string line, std::uint32_t pid, GameStream stream,
                    const EngineLogHooks& hooks, PendingLines* pending) {
    line = repair_utf8(std::move(line));
    if (pending != nullptr && !hooks.echo) {
        pending->echo += line;
        pending->echo += '\n';
    } else {
        echo_line(hooks, stream, line);
    }
    if (stream == GameStream::standard_output) {
        if (const auto marker = line.find(info_marker); marker != std::string::npos) {
            const std::string_view after =
                std::string_view(line).substr(marker + info_marker.size());
            const bool done = after.starts_with("Done (");
            const bool stopping = !done && (after.starts_with("Stopping server") ||
                                            after.starts_with("Stopping in "));
            // The phase's event follows the lines that came before it.
            if ((done || stopping) && pending != nullptr) flush_pending(state, stream, *pending);
            if (done) game_is_done(state, pid);
            if (stopping) game_is_stopping(state, pid);
        }
    }
    if (pending != nullptr)
        pending->lines.push_back(std::move(line));
    else
        state.record_log_line(std::move(line));
}

}  // namespace

void handle_game_line(ServerState& state, std::string line, std::uint32_t pid, GameStream stream,
                      const EngineLogHooks& hooks) {
    take_game_line(state, std::move(line), pid, stream, hooks, nullptr);
}

void engine_log_thread(std::shared_ptr<ServerState> state, ReadSome pipe, std::uint32_t pid,
                       GameStream stream, EngineLogHooks hooks) {
    // A pipe's worth per read: with 8 KiB reads a log burst costs the game a wake-up per
    // 80 lines, and the readers fell to a fifth of what `cat` drains.
    LineReader reader(std::move(pipe), max_game_line, 64 * 1024);
    PendingLines pending;
    const auto flush = [&] {
        flush_pending(*state, stream, pending);
        flush_echo(hooks, stream);
    };
    reader.set_before_read(flush);
    for (;;) {
        auto line = reader.next();
        if (!line || !*line) break;
        take_game_line(*state, std::move(**line), pid, stream, hooks, &pending);
    }
    flush();
}

}  // namespace velmora::server
