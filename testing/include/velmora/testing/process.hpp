// Running real peer programs (the JDK, python3, openssl, node) from tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct ProcessResult {
    int exit_code = -1;  // -1 when the program could not be started or was killed
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH) with the given standard input and waits for it.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        std::string_view input = {});

// True when a program of that name is on PATH.
[[nodiscard]] bool have_program(std::string_view name);

// Runs a Java peer compiled from the library's tests/java folder:
// java -cp <classes> <main_class> args...
[[nodiscard]] ProcessResult run_java(const std::string& classpath, const std::string& main_class,
                                     const std::vector<std::string>& args = {},
                                     std::string_view input = {});

}  // namespace velmora::testing

// Inside a test program built by velmora_tests(): the library's own Java peers.
#ifdef VELMORA_JAVA_CLASSES
#define VELMORA_RUN_JAVA(...) ::velmora::testing::run_java(VELMORA_JAVA_CLASSES, __VA_ARGS__)
#endif
