// `velmora-server run`: the supervisor in the foreground.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

[[nodiscard]] std::expected<int, core::Error> run_command(const std::filesystem::path& dir,
                                                          std::span<const std::string> args);

}  // namespace velmora::server::cli
