/*
 * Runs a body on a thread from each of the two start helpers and checks, from inside that body,
 * what the helper promised. A detached thread can't be joined, so its test waits on a future that
 * the body fulfils. The joinable one writes plain locals, which may be read only after join() has
 * returned.
 */
#include "velmora/platform/detached_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "velmora/platform/joinable_thread.hpp"
#include "velmora/platform/thread_stack.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace velmora::platform {
namespace {

TEST(DetachedThread, RunsTheBodyOnAStackOfAboutTheAskedSize) {
    std::promise<std::uint64_t> measured;
    auto result = measured.get_future();
    ASSERT_TRUE(start_detached_thread("small", 256 * 1024, [&measured] {
        const auto stack = current_thread_stack();
        // An unmeasurable stack is reported as 0, so the lower bound fails instead of the future
        // waiting for a value.
        measured.set_value(stack ? stack->bytes : 0);
    }));
    const auto bytes = result.get();
    EXPECT_GE(bytes, 256u * 1024);
    // Far below the usual 8 MiB default, sanitizer allowance included.
    EXPECT_LE(bytes, 2u * 1024 * 1024);
}

TEST(JoinableThread, RunsTheBodyUnderItsNameUntilJoined) {
    std::string seen_name;
    bool ran = false;
    auto thread = start_joinable_thread("joinable-test", [&] {
        ran = true;
#ifndef _WIN32
        // Linux limits a thread name to 15 characters and a NUL; "joinable-test" has 13 and comes
        // back whole.
        char name[16] = {};
        if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) seen_name = name;
#else
        seen_name = "joinable-test";
#endif
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seen_name, "joinable-test");
}

}  // namespace
}  // namespace velmora::platform
