/*
 * Names the calling thread through the platform's own call, ignoring its result.
 */
#include "velmora/platform/thread_name.hpp"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace velmora::platform {

void set_current_thread_name(std::string_view name) {
#ifdef _WIN32
    std::wstring wide(name.begin(), name.end());
    SetThreadDescription(GetCurrentThread(), wide.c_str());
#elif defined(__APPLE__)
    const std::string text(name.substr(0, 63));
    pthread_setname_np(text.c_str());
#else
    // Linux allows 16 bytes including the null and refuses longer names outright, so the name is
    // cut first.
    const std::string text(name.substr(0, 15));
    pthread_setname_np(pthread_self(), text.c_str());
#endif
}

}  // namespace velmora::platform
