// Every test program's entry: the tree's process start-up, then GoogleTest.
#include <gtest/gtest.h>

#include "velmora/protocol/crypto_startup.hpp"

int main(int argc, char** argv) {
    velmora::protocol::start_crypto();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
