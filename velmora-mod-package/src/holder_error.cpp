// The texts of the game install holder's errors.
#include "velmora/mod_package/holder_error.hpp"

#include "velmora/core/error.hpp"

namespace velmora::mod_package {

HolderError HolderError::from_code(std::error_code code) {
    return {code, core::system_error_text(code)};
}

}  // namespace velmora::mod_package
