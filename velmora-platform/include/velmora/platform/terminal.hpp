// Whether standard input is a terminal a person types into, so commands know when they may ask.
#pragma once

namespace velmora::platform {

[[nodiscard]] bool stdin_is_terminal();

}  // namespace velmora::platform
