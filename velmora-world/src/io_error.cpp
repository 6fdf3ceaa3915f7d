// System errors of the world's file layer carry the operating system's own text.
#include "velmora/world/io_error.hpp"

#include "velmora/core/error.hpp"

namespace velmora::world {

IoError IoError::system(std::error_code error) {
    return {IoErrorKind::system, error, core::system_error_text(error)};
}

}  // namespace velmora::world
