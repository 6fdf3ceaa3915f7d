// Helpers shared by the NBT tests: hex byte strings and running code on a small stack.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/nbt_codec.hpp"

namespace velmora::core {
// Readable failures in test output.
inline void PrintTo(const NbtError& error, std::ostream* out) {
    *out << error.text();
}
}  // namespace velmora::core

namespace velmora::core::nbt_test {

// "0a 01 00" -> bytes; spaces are ignored.
inline std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Runs `work` on a fresh thread with a stack of `stack_bytes`, and waits for it.
inline void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto* task = new std::function<void()>(work);
    auto entry = [](void* arg) -> void* {
        auto* fn = static_cast<std::function<void()>*>(arg);
        (*fn)();
        delete fn;
        return nullptr;
    };
    if (pthread_create(&thread, &attr, entry, task) != 0) {
        delete task;
        pthread_attr_destroy(&attr);
        throw std::runtime_error("pthread_create failed");
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace velmora::core::nbt_test
