// The game output readers.
#include "velmora/server/supervisor/engine_log.hpp"

#include <cstdio>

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

void game_is_stopping(ServerState& state, std::uint32_t pid, const EngineLogHooks& hooks) {
    if (!is_current_game(state, pid)) return;
    if (!state.stop_announced.exchange(true))
        state.notify_management("notification/server/stopping");
    if (hooks.hold_for_restart) hooks.hold_for_restart(pid);
}

}  // namespace

void handle_game_line(ServerState& state, std::string line, std::uint32_t pid, GameStream stream,
                      const EngineLogHooks& hooks) {
    line = repair_utf8(std::move(line));
    echo_line(hooks, stream, line);
    if (stream == GameStream::standard_output) {
        if (const auto marker = line.find(info_marker); marker != std::string::npos) {
            const std::string_view after =
                std::string_view(line).substr(marker + info_marker.size());
            if (after.starts_with("Done (")) {
                game_is_done(state, pid);
            } else if (after.starts_with("Stopping server") || after.starts_with("Stopping in ")) {
                game_is_stopping(state, pid, hooks);
            }
        }
    }
    state.record_log_line(std::move(line));
}

void engine_log_thread(std::shared_ptr<ServerState> state, ReadSome pipe, std::uint32_t pid,
                       GameStream stream, EngineLogHooks hooks) {
    // A pipe's worth per read: with 8 KiB reads a log burst costs the game a wake-up per
    // 80 lines, and the readers fell to a fifth of what `cat` drains.
    LineReader reader(std::move(pipe), max_game_line, 64 * 1024);
    reader.set_before_read([&] { flush_echo(hooks, stream); });
    for (;;) {
        auto line = reader.next();
        if (!line || !*line) break;
        handle_game_line(*state, std::move(**line), pid, stream, hooks);
    }
    flush_echo(hooks, stream);
}

}  // namespace velmora::server
