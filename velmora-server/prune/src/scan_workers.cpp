// The pool that scans a dimension's terrain region files: each worker takes the next file
// from one shared counter and keeps its own results, joined in list order at the end.
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "velmora/server/prune/scan.hpp"

namespace velmora::server::prune {

// Scans a list of region files on several threads and returns the results in the order of the
// list. Workers share the counter, the inflate budget and the stop token, but write results and
// failure texts to places of their own, so those need no lock. The result is complete or an error:
// a worker's exception or a stop discards the finished scans.
std::expected<std::vector<RegionScan>, core::Error> scan_dimension_regions(
    const std::vector<RegionFileEntry>& entries, std::uint64_t workers,
    std::int64_t min_inhabited_ticks, InflateBudget& budget, std::stop_token stop) {
    // Without a worker no file would be scanned, so 0 is raised to 1.
    const std::size_t n = static_cast<std::size_t>(std::max<std::uint64_t>(workers, 1));
    std::atomic<std::uint64_t> next{0};
    std::vector<std::vector<std::pair<std::size_t, RegionScan>>> results(n);
    std::vector<std::string> failures(n);
    {
        // The scope matters: the jthread destructors join at its end, so the code below reads
        // results after the last write.
        std::vector<std::jthread> threads;
        threads.reserve(n);
        for (std::size_t w = 0; w < n; ++w)
            threads.emplace_back([&, w] {
                try {
                    for (;;) {
                        const std::uint64_t i = next.fetch_add(1);
                        // A stop is looked at between files, so a file already begun is finished.
                        if (i >= entries.size() || stop.stop_requested()) return;
                        results[w].emplace_back(
                            static_cast<std::size_t>(i),
                            scan_region_file(entries[i], min_inhabited_ticks, budget));
                    }
                } catch (const std::exception& error) {
                    // An exception leaving the thread would end the process. The other workers
                    // still go on through the list before this text is returned.
                    failures[w] = std::string("a scan worker stopped: ") + error.what();
                } catch (...) {
                    failures[w] = "a scan worker stopped";
                }
            });
    }
    for (const auto& failure : failures)
        if (!failure.empty()) return std::unexpected(core::Error(failure));
    // Must come before the results are joined: a stop can leave entries without a scan, and the
    // dereference below needs them all filled.
    if (stop.stop_requested()) return std::unexpected(core::Error("the scan was stopped"));
    std::vector<std::optional<RegionScan>> ordered(entries.size());
    for (auto& own : results)
        for (auto& [i, scan] : own) ordered[i] = std::move(scan);
    std::vector<RegionScan> out;
    out.reserve(entries.size());
    for (auto& scan : ordered) out.push_back(std::move(*scan));
    return out;
}

}  // namespace velmora::server::prune
