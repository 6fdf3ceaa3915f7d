// The real peers of the capture reader's tests: protoc (Debian protobuf-compiler) encodes and
// decodes captures from capture.proto, written from the record tables, and python3's gzip and
// zlib write the gzip framing. A missing peer skips the test, or fails it when CI is set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "velmora/platform/file.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::capture::test {

#define VELMORA_REQUIRE_PEER(program)                                                   \
    do {                                                                                \
        if (!::velmora::testing::have_program(program)) {                               \
            if (std::getenv("CI") != nullptr) FAIL() << program << " is not installed"; \
            GTEST_SKIP() << program << " is not installed (scripts/setup)";             \
        }                                                                               \
    } while (false)

inline const std::filesystem::path data_dir = VELMORA_TEST_DATA;

enum class Packing { packed, unpacked };

// capture.proto with every repeated number unpacked, written once per test program.
inline std::filesystem::path unpacked_proto_dir() {
    static const std::filesystem::path dir = [] {
        std::ifstream in(data_dir / "capture.proto");
        std::stringstream text;
        text << in.rdbuf();
        const std::regex repeated_number(
            R"((repeated (?:uint32|uint64|sint32|bool|float|double) \w+ = \d+);)");
        const auto unpacked =
            std::regex_replace(text.str(), repeated_number, "$1 [packed = false];");
        auto out_dir =
            std::filesystem::temp_directory_path() /
            ("velmora-capture-unpacked-" + std::to_string(velmora::platform::process_id()));
        std::filesystem::create_directories(out_dir);
        std::ofstream(out_dir / "capture.proto") << unpacked;
        return out_dir;
    }();
    return dir;
}

// protoc --encode of a text-format message of capture.proto (or extras.proto).
inline std::string protoc_encode(std::string_view message, std::string_view text,
                                 Packing packing = Packing::packed,
                                 std::string_view proto = "capture.proto") {
    const auto dir = packing == Packing::packed ? data_dir : unpacked_proto_dir();
    const std::string package =
        proto == "capture.proto" ? "velmora.capture.test." : "velmora.capture.extras.";
    const auto result =
        testing::run_process({"protoc", "--encode=" + package + std::string(message), "-I",
                              dir.string(), (dir / proto).string()},
                             text);
    EXPECT_EQ(result.exit_code, 0) << result.err << "\nfor: " << text;
    return result.out;
}

// protoc --decode of bytes as a message of capture.proto: the text our printer must match.
inline std::string protoc_decode(std::string_view bytes, std::string_view message = "Capture") {
    const auto result =
        testing::run_process({"protoc", "--decode=velmora.capture.test." + std::string(message),
                              "-I", data_dir.string(), (data_dir / "capture.proto").string()},
                             bytes);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

inline std::string varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out += static_cast<char>(value | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
    return out;
}

// Bytes as one length-delimited field of each number in turn, innermost first: wrapping a
// record's bytes into the fields that lead to it from `Capture`.
inline std::string nest(std::string bytes, std::initializer_list<std::uint32_t> numbers_inward) {
    for (auto it = std::rbegin(numbers_inward); it != std::rend(numbers_inward); ++it)
        bytes = varint(std::uint64_t{*it} << 3 | 2) + varint(bytes.size()) + bytes;
    return bytes;
}

inline std::string from_hex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (const char c : hex) {
        int nibble = -1;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            out += static_cast<char>(high << 4 | nibble);
            high = -1;
        }
    }
    return out;
}

// Runs a python3 program with the arguments; its standard output is returned.
inline std::string python(std::string_view program, std::vector<std::string> args = {}) {
    std::vector<std::string> argv{"python3", "-c", std::string(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testing::run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

}  // namespace velmora::capture::test
