// The general error value: one line of text for a person, worded by the code that knows what
// failed, and the system's error code when a system call failed. Library code returns it;
// only a program's main prints it, once.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace velmora::core {

struct Error {
    std::string message;
    // Empty unless the failure is the system's: callers that must tell a missing file from
    // an unreadable one look here rather than at the wording.
    std::error_code code;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(std::string text, std::error_code system_code)
        : message(std::move(text)), code(system_code) {}
    // A platform call's failure, in the system's words, so VELMORA_TRY passes it up as is.
    Error(std::error_code system_code);  // NOLINT(google-explicit-constructor)

    friend bool operator==(const Error&, const Error&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Error& error) {
        return out << error.message;
    }
};

// "path: system error", the form every file failure takes, with the code kept.
[[nodiscard]] Error file_error(const std::filesystem::path& path, std::error_code code);

// The operating system's text for an error code, without the C library's decorations.
[[nodiscard]] std::string system_error_text(std::error_code code);

}  // namespace velmora::core

// An error prints as its message.
template <>
struct fmt::formatter<velmora::core::Error> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const velmora::core::Error& error, Context& context) const {
        return fmt::formatter<std::string_view>::format(error.message, context);
    }
};
