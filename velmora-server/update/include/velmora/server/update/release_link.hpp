// The folder link `current` of a release layout: a directory junction on Windows, made by
// the command interpreter's `mklink /J`, and a symbolic link to the folder elsewhere. Either
// is removed without touching the release it names.
#pragma once

#include <expected>
#include <filesystem>

#include "velmora/core/error.hpp"
#include "velmora/platform/durable_steps.hpp"

namespace velmora::server::update {

// Replaces the folder link `link` so that it points at `target`, through the sibling
// `<link>.switching` renamed into place by `steps`, the folder synced after; a failure leaves
// the old link in place.
[[nodiscard]] std::expected<void, core::Error> switch_current_link(
    const std::filesystem::path& link, const std::filesystem::path& target,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Makes the folder link `link` to `target`.
[[nodiscard]] std::expected<void, core::Error> make_junction(const std::filesystem::path& link,
                                                             const std::filesystem::path& target);

}  // namespace velmora::server::update
