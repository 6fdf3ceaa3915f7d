// The chunk prune: removes the chunks players have barely visited from every dimension of a
// world before the game opens it, or (dry run) only counts them, and reports what it did.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/durable_steps.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::prune {

struct PruneReport {
    std::string text;     // every line ends with a newline
    std::string summary;  // one line, no newline
};

struct PruneOptions {
    platform::Clock* clock = &platform::Clock::system();
    platform::DurableSteps* steps = &platform::DurableSteps::system();
    // Bytes of inflated chunks all scan workers may hold at once.
    std::uint64_t inflate_budget = std::uint64_t(1) << 30;
    // A requested stop ends the run early with an error; only a dry run should be stopped.
    std::stop_token stop;
};

inline constexpr std::string_view prune_stopped_message = "the chunk prune was stopped";

[[nodiscard]] std::expected<PruneReport, core::Error> prune_chunks(
    const std::filesystem::path& world, const server_launch::PruneChunksConfig& config,
    bool delete_chunks, std::uint64_t workers, const PruneOptions& options = {});

}  // namespace velmora::server::prune
