// The test engine's console output: whole lines in the game's own shape
// ("[HH:MM:SS] [Server thread/INFO]: text"), never torn by two threads writing at once.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::test_engine {

// "[HH:MM:SS] [Server thread/LEVEL]: "
[[nodiscard]] std::string game_line_prefix(std::string_view level);

// Writes the bytes and a line feed to `stream`, flushed, under one lock for both streams.
void write_line(std::FILE* stream, std::string_view line);
void info(std::string_view text);

}  // namespace velmora::test_engine
