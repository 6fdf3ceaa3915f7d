// The prune report file and log line, and the background dry run.
#include "velmora/server/prune/prune_runs.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <algorithm>

#include "velmora/core/error.hpp"
#include "velmora/platform/new_file.hpp"

namespace velmora::server::prune {

namespace fs = std::filesystem;

// Runs a dry prune on a thread of its own and turns the result of a prune into a dated text file
// and a log line. The thread's stop token goes into the run's options, which is how a stop request
// reaches the scan. A failed result is logged and gives no file; a report that can't be written
// still has its summary logged, with the reason in place of the path.
void write_prune_report(const PruneLog& log, const fs::path& server_dir,
                        const std::expected<PruneReport, core::Error>& result,
                        platform::Clock& clock) {
    if (!result) {
        log("ERROR", fmt::format("Chunk prune failed; some files may already have been changed: {}",
                                 result.error()));
        return;
    }
    const fs::path logs = server_dir / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    std::string where;
    if (ec) {
        where = fmt::format("not written: {}", core::system_error_text(ec));
    } else {
        // Cut to whole seconds, as the formatted stamp would otherwise carry a fraction.
        const auto now = std::chrono::floor<std::chrono::seconds>(clock.wall_now());
        const std::string stamp = fmt::format("{:%Y-%m-%dT%H-%M-%SZ}", now);
        const auto bytes = std::as_bytes(std::span(result->text));
        // Written whole under a name of its own: a second report in the same second gets a
        // number instead of replacing the first.
        for (int n = 1;; ++n) {
            const fs::path file = logs / (n == 1 ? fmt::format("prune-chunks-{}.txt", stamp)
                                                 : fmt::format("prune-chunks-{}-{}.txt", stamp, n));
            auto written = platform::write_new_file(file, bytes, std::nullopt);
            if (written) {
                where = file.string();
                break;
            }
            // Just a taken name is worth another try: the second name ends in -2, the third in -3.
            // Another error ends the search at once, and so does a taken name at number 1000.
            if (written.error() != std::errc::file_exists || n >= 1000) {
                where = fmt::format("not written: {}", core::system_error_text(written.error()));
                break;
            }
        }
    }
    log("INFO", fmt::format("Chunk prune: {} (report: {})", result->summary, where));
}

// Half the processors, but at least one: 8 gives 4, while 1 gives 0 and is raised to 1.
std::uint64_t background_workers(std::uint64_t processors) {
    return std::max<std::uint64_t>(processors / 2, 1);
}

// The thread starts here and owns the paths, config and log moved into it. The clock is held by
// reference and must outlive the thread. options.steps is not set, as a dry run doesn't use it.
BackgroundPrune::BackgroundPrune(fs::path world, server_launch::PruneChunksConfig config,
                                 fs::path server_dir, PruneLog log, std::uint64_t processors,
                                 platform::Clock& clock)
    : thread_([world = std::move(world), config = std::move(config),
               server_dir = std::move(server_dir), log = std::move(log), processors,
               &clock](std::stop_token stop) {
          PruneOptions options;
          options.clock = &clock;
          options.stop = stop;
          auto result = prune_chunks(world, config, false, background_workers(processors), options);
          // A run stopped at shutdown has nothing to report.
          if (!result && stop.stop_requested()) return;
          write_prune_report(log, server_dir, result, clock);
      }) {}

// Waits for the run without asking it to stop. The joinable test lets a second call return at
// once, where join would throw.
void BackgroundPrune::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace velmora::server::prune
