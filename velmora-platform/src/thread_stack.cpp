// Measuring the calling thread's stack and starting threads with a chosen stack size.
#include "velmora/platform/thread_stack.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace velmora::platform {
namespace {

// Measures the calling thread's stack and runs a function on a new thread whose stack size the
// caller picks. run_on_thread_with_stack passes a ThreadCall to the thread, which calls body and
// stores its result there. The caller blocks until the thread ends, which is why both the
// ThreadCall and body can be handed over by pointer.
struct ThreadCall {
    const std::function<int()>* body;
    int result = 0;
};

}  // namespace

#ifdef _WIN32

std::expected<StackMeasurement, std::error_code> current_thread_stack() {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return StackMeasurement{static_cast<std::uint64_t>(high - low), "GetCurrentThreadStackLimits"};
}

// Nothing here catches an exception from body, so body must report failure through its int.
std::expected<int, std::error_code> run_on_thread_with_stack(std::size_t bytes,
                                                             const std::function<int()>& body) {
    ThreadCall call{&body};
    const auto thunk = [](LPVOID context) -> DWORD {
        auto* c = static_cast<ThreadCall*>(context);
        c->result = (*c->body)();
        return 0;
    };
    // Without the reservation flag, bytes would set the memory committed at the start and leave
    // the reserved size at its default.
    HANDLE thread =
        CreateThread(nullptr, bytes, thunk, &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return std::unexpected(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    // The wait has to come before the return: it makes result final and keeps call alive while the
    // thread uses it.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return call.result;
}

#else

std::expected<StackMeasurement, std::error_code> current_thread_stack() {
#ifdef __APPLE__
    return StackMeasurement{static_cast<std::uint64_t>(pthread_get_stacksize_np(pthread_self())),
                            "pthread_get_stacksize_np"};
#else
    pthread_attr_t attr;
    // pthread functions return their error code instead of setting errno, so rc is what goes into
    // the error.
    if (const int rc = pthread_getattr_np(pthread_self(), &attr); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    // The attributes are destroyed before rc is tested, so the failing path releases them as well.
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    return StackMeasurement{static_cast<std::uint64_t>(size), "pthread_getattr_np"};
#endif
}

std::expected<int, std::error_code> run_on_thread_with_stack(std::size_t bytes,
                                                             const std::function<int()>& body) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    // Declared only after pthread_attr_init has succeeded, the guard destroys the attributes on
    // every later return.
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    // A size the system does not accept, such as one below its minimum, ends here as an error and
    // no thread is started.
    if (const int rc = pthread_attr_setstacksize(&attr, bytes); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    ThreadCall call{&body};
    const auto thunk = [](void* context) -> void* {
        auto* c = static_cast<ThreadCall*>(context);
        c->result = (*c->body)();
        return nullptr;
    };
    pthread_t thread;
    if (const int rc = pthread_create(&thread, &attr, thunk, &call); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    // Joining frees the thread's resources and makes its write to call.result visible here.
    pthread_join(thread, nullptr);
    return call.result;
}

#endif

}  // namespace velmora::platform
