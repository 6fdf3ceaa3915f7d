// Around a prune run: the report file under logs/ with its log line, and the dry run that runs
// beside the starting game on a thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server/prune/prune_chunks.hpp"

namespace velmora::server::prune {

// A line for the supervisor's log at a level such as "INFO" or "ERROR"; callable from any thread.
using PruneLog = std::function<void(std::string_view level, std::string_view line)>;

// Writes logs/prune-chunks-<UTC time>.txt (never over an existing report) and logs the summary;
// a failed run is one ERROR line. Never fails.
void write_prune_report(const PruneLog& log, const std::filesystem::path& server_dir,
                        const std::expected<PruneReport, core::Error>& result,
                        platform::Clock& clock = platform::Clock::system());

// Half the processors, at least one.
[[nodiscard]] std::uint64_t background_workers(std::uint64_t processors);

// A dry run started beside the game. Dropping it stops the run at its next region and waits
// for the thread, so nothing outlives the supervisor.
class BackgroundPrune {
  public:
    BackgroundPrune(std::filesystem::path world, server_launch::PruneChunksConfig config,
                    std::filesystem::path server_dir, PruneLog log, std::uint64_t processors,
                    platform::Clock& clock = platform::Clock::system());
    ~BackgroundPrune() = default;  // the jthread asks for a stop and joins
    BackgroundPrune(const BackgroundPrune&) = delete;
    BackgroundPrune& operator=(const BackgroundPrune&) = delete;

    // Waits for the run to end by itself.
    void wait();

  private:
    std::jthread thread_;
};

}  // namespace velmora::server::prune
