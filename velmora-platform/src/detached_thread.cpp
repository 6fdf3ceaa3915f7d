// Detached worker threads with a chosen stack size.
#include "velmora/platform/detached_thread.hpp"

#include <memory>
#include <utility>

#include "velmora/platform/thread_name.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <pthread.h>
#endif

namespace velmora::platform {
namespace {

// Starts a named worker thread that nobody joins. The thread name and body move into a
// heap-allocated ThreadStart, because the starting function may return before the new thread has
// read them. Its address travels through the single context argument that the system passes along,
// and run_start takes ownership again on the new thread, sets the name and calls the body. The
// starter gives up ownership only after creation has succeeded, so exactly one side frees the
// block.
struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void run_start(ThreadStart* raw) {
    const std::unique_ptr<ThreadStart> start(raw);
    set_current_thread_name(start->name);
    start->body();
}

}  // namespace

#ifdef _WIN32

std::expected<void, std::error_code> start_detached_thread(std::string name,
                                                           std::size_t stack_bytes,
                                                           std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    const auto thunk = [](LPVOID context) -> DWORD {
        run_start(static_cast<ThreadStart*>(context));
        return 0;
    };
    // The flag makes stack_bytes the reserved size; without it the value would set the initially
    // committed size instead.
    HANDLE thread = CreateThread(nullptr, stack_bytes, thunk, start.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return std::unexpected(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    (void)start.release();
    // Closing the handle does not stop the thread; it only gives up the means to wait for it,
    // which is what detaches it.
    CloseHandle(thread);
    return {};
}

#else

std::expected<void, std::error_code> start_detached_thread(std::string name,
                                                           std::size_t stack_bytes,
                                                           std::function<void()> body) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    // Destroys the attributes on every return below, the successful one included.
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    // Sanitizers need far more stack than the work itself; the system minimum is a floor.
    const auto floor = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize refuses sizes below the minimum. With a floor of 16384, a request
    // for 4096 becomes 16384, and 65536 in a sanitizer build.
    std::size_t bytes = stack_bytes < floor ? floor : stack_bytes;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    bytes *= 4;
#endif
    if (const int rc = pthread_attr_setstacksize(&attr, bytes); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    if (const int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    const auto thunk = [](void* context) -> void* {
        run_start(static_cast<ThreadStart*>(context));
        return nullptr;
    };
    pthread_t thread;
    // pthread calls return their error number instead of setting errno, so rc is what gets
    // reported.
    if (const int rc = pthread_create(&thread, &attr, thunk, start.get()); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    (void)start.release();
    return {};
}

#endif

}  // namespace velmora::platform
