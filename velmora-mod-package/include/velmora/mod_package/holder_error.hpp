// The game install holder's error: a system-style error, a kind (an error code) and the
// message people see, which is not always the code's own text.
#pragma once

#include <string>
#include <system_error>

namespace velmora::mod_package {

struct HolderError {
    std::error_code code;
    std::string message;

    [[nodiscard]] static HolderError from_code(std::error_code code);
    friend bool operator==(const HolderError&, const HolderError&) = default;
};

}  // namespace velmora::mod_package
