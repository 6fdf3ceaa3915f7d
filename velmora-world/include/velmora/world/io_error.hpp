// The error of the world's file layer: a kind and one line of text. The module's own
// refusals are invalid data (or already exists); system errors keep their code and the
// operating system's text, so callers can tell a missing file from a damaged one.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace velmora::world {

// other: a state the code cannot tell apart, such as damaged recovery files.
enum class IoErrorKind { invalid_data, already_exists, system, other };

struct IoError {
    IoErrorKind kind = IoErrorKind::invalid_data;
    std::error_code code;  // set for system errors
    std::string message;

    [[nodiscard]] static IoError invalid_data(std::string text) {
        return {IoErrorKind::invalid_data, {}, std::move(text)};
    }
    [[nodiscard]] static IoError system(std::error_code error);

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace velmora::world
