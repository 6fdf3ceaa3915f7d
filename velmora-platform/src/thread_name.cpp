// Thread names on Linux, macOS and Windows.
#include "velmora/platform/thread_name.hpp"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace velmora::platform {

#ifdef _WIN32
namespace {

// SetThreadDescription exists only from Windows 10 1607 on and older MinGW headers do not
// declare it, so it is looked up at run time; without it threads simply stay unnamed.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction find_set_thread_description() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    const FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
    // The detour through void(*)() is the sanctioned way to change a function pointer's type.
    return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
}

std::wstring widen_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

}  // namespace
#endif

void set_current_thread_name(std::string_view name) {
#ifdef _WIN32
    static const SetThreadDescriptionFunction set_description = find_set_thread_description();
    if (set_description == nullptr) return;
    const std::wstring wide = widen_utf8(name);
    set_description(GetCurrentThread(), wide.c_str());
#elif defined(__APPLE__)
    const std::string text(name.substr(0, 63));
    pthread_setname_np(text.c_str());
#else
    const std::string text(name.substr(0, 15));
    pthread_setname_np(pthread_self(), text.c_str());
#endif
}

}  // namespace velmora::platform
