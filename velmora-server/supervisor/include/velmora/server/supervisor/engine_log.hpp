// The readers of the game's two output pipes: each line is echoed to the supervisor's own
// stream, recorded in the shared log, and the game's "Done (" and "Stopping server" lines
// move the phase on and tell the management clients and the proxy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "velmora/server/server_state.hpp"
#include "velmora/server/supervisor/line_reader.hpp"

namespace velmora::server::supervisor {

enum class GameStream { standard_output = 0, standard_error = 1 };

struct EngineLogHooks {
    // Echoes one line (without its line feed) to the supervisor's stream of the same kind;
    // stdout or stderr when empty.
    std::function<void(GameStream, std::string_view line)> echo;
    // Flushes the echo; called when the pipe has nothing more waiting, so a burst is written
    // in large pieces and a quiet game's lines still show at once.
    std::function<void(GameStream)> flush;
    // Where the echo goes without `echo`: the supervisor's stream of the same kind when null.
    std::FILE* out = nullptr;
};

// One line of the game's output at most 1 MiB; longer lines are recorded in pieces.
inline constexpr std::size_t max_game_line = 1024 * 1024;

// What one line means to the supervisor; exposed for tests of the readers.
void handle_game_line(ServerState& state, std::string_view line, std::uint32_t pid,
                      GameStream stream, const EngineLogHooks& hooks);

// Reads the pipe until it ends or fails. Invalid UTF-8 is replaced, never fatal.
void engine_log_thread(std::shared_ptr<ServerState> state, ReadSome pipe, std::uint32_t pid,
                       GameStream stream, EngineLogHooks hooks = {});

}  // namespace velmora::server::supervisor
