// The wording of file and system errors.
#include "velmora/core/error.hpp"

namespace velmora::core {

std::string system_error_text(std::error_code code) {
    // std::error_code::message() is the platform's own wording ("No such file or directory").
    return code.message();
}

Error::Error(std::error_code system_code)
    : message(system_error_text(system_code)), code(system_code) {}

Error file_error(const std::filesystem::path& path, std::error_code code) {
    return Error(path.string() + ": " + system_error_text(code), code);
}

}  // namespace velmora::core
