// eula.txt: whether the operator agreed to the game's end-user licence agreement. A missing or
// damaged file is rewritten with a refusal, so agreement is never assumed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server_files {

inline constexpr std::string_view eula_address = "https://aka.ms/MinecraftEULA";

// The file's text: the agreement comment, the date line and eula=true or eula=false.
[[nodiscard]] std::string eula_file_text(std::int64_t millis, bool accepted);

// True only for a readable file whose eula is "true" in any ASCII case. A missing, unreadable
// or malformed file is replaced by the refusal and gives "Failed to load <path>".
[[nodiscard]] std::expected<bool, core::Error> read_eula(
    const std::filesystem::path& path, platform::Clock& clock = platform::Clock::system());

}  // namespace velmora::server_files
