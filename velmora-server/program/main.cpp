// velmora-server's entry. The server's work needs a main thread with 139,264 KiB of stack.
// Windows can reserve that with a linker setting, Linux has no such setting, so on every
// platform the work runs on a thread made with that stack, and the stack check then
// measures the thread it really runs on before the command line is read.
#include <fmt/format.h>
#include <cstdio>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/platform/thread_stack.hpp"
#include "velmora/protocol/crypto_startup.hpp"
#include "velmora/server/cli/server_main.hpp"
#include "velmora/server/supervisor/main_thread_stack.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
    protocol::start_crypto();
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto ran =
        platform::run_on_thread_with_stack(server::supervisor::required_main_stack_bytes, [&args] {
            if (const auto refusal = server::supervisor::check_main_thread_stack()) {
                fmt::print(stderr, "{}\n", *refusal);
                return 1;
            }
            return server::cli::server_main(std::move(args));
        });
    if (!ran) {
        fmt::print(stderr,
                   "GuestStackUnavailable: no thread with {} KiB of stack could be made: {}\n",
                   server::supervisor::required_main_stack_bytes / 1024,
                   core::system_error_text(ran.error()));
        return 1;
    }
    return *ran;
}
