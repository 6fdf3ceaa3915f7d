// The text summary of a capture's server side that `velmora-server report` prints: what kind
// of server ran and for how long, its tick rate and tick times, CPU and memory, and the game
// phases that cost the most per tick.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/capture/capture.hpp"
#include "velmora/capture/capture_file.hpp"
#include "velmora/core/error.hpp"

namespace velmora::capture {

// The summary lines of a decoded capture, each without a line break: the header, then the
// health, CPU and phases lines where the capture holds what they show.
[[nodiscard]] std::vector<std::string> summary_lines(const Capture& capture);

// Reads the capture file and returns its summary lines, or read_capture's error unchanged.
[[nodiscard]] std::expected<std::vector<std::string>, core::Error> summarize_capture(
    const std::filesystem::path& path, const ReadLimits& limits = {});

// A number with exactly `decimals` digits after the point, rounded from its exact value with
// ties to the even digit; "NaN", "inf" and "-inf" for the values that have no digits.
[[nodiscard]] std::string fixed_decimal(double value, int decimals);

}  // namespace velmora::capture
