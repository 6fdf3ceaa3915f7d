// The general error value: one line of text for a person, worded by the code that knows what
// failed. Library code returns it; only a program's main prints it, once.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace velmora::core {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    friend bool operator==(const Error&, const Error&) = default;
};

// "path: system error", the form every file failure takes.
[[nodiscard]] Error file_error(const std::filesystem::path& path, std::error_code code);

// The operating system's text for an error code, without the C library's decorations.
[[nodiscard]] std::string system_error_text(std::error_code code);

}  // namespace velmora::core
