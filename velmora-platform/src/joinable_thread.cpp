// Named joinable threads.
#include "velmora/platform/joinable_thread.hpp"

#include <utility>

#include "velmora/platform/thread_name.hpp"

namespace velmora::platform {

// std::thread throws std::system_error when no thread can be started, and that becomes the error
// value. An exception leaving body on the new thread is not caught here and ends the process.
std::expected<std::thread, std::error_code> start_joinable_thread(std::string name,
                                                                  std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            set_current_thread_name(name);
            body();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
}

}  // namespace velmora::platform
