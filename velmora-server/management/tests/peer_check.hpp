// A peer program the test needs: missing, the test is skipped, except under CI, where it fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "velmora/testing/process.hpp"

#define VELMORA_REQUIRE_PEER(present, what)                                    \
    do {                                                                       \
        if (!(present)) {                                                      \
            if (std::getenv("CI") != nullptr) FAIL() << what << " is missing"; \
            GTEST_SKIP() << what << " is missing";                             \
        }                                                                      \
    } while (0)

namespace velmora::server::management::test {

// The pinned npm clients, installed by scripts/setup.
inline std::filesystem::path node_peers() {
    return VELMORA_MANAGEMENT_NODE_PEERS;
}
inline bool have_node_module(const char* name) {
    return testing::have_program("node") &&
           std::filesystem::exists(node_peers() / "node_modules" / name);
}

}  // namespace velmora::server::management::test
