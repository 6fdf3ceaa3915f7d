// Line output of the test engine.
#include "game_output.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <chrono>
#include <ctime>
#include <mutex>

namespace velmora::test_engine {
namespace {

std::mutex output_mutex;

}  // namespace

std::string game_line_prefix(std::string_view level) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return fmt::format("[{:%H:%M:%S}] [Server thread/{}]: ", fmt::localtime(now), level);
}

void write_line(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void info(std::string_view text) {
    write_line(stdout, game_line_prefix("INFO") + std::string(text));
}

}  // namespace velmora::test_engine
