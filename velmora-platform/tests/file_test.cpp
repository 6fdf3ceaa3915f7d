// Whole-file reads: every byte of any size, and errors a caller can tell apart.
#include "velmora/platform/file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(ReadWholeFile, returns_every_byte_across_reads) {
    TempDir dir;
    // Sizes around the read chunk, with every byte value (NUL and CR included).
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{65537}, std::size_t{300001}}) {
        std::string bytes(size, '\0');
        // As 7 is odd, each block of 256 bytes holds every value once, and i / 256 shifts the next
        // block by one: byte 0 is 0, byte 256 is 1. Bytes moved within the file therefore show up
        // in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
        const fs::path path = dir / ("f" + std::to_string(size));
        write_file(path, bytes);
        auto read = read_whole_file(path);
        ASSERT_TRUE(read) << size << ": " << read.error().message();
        EXPECT_EQ(*read, bytes) << size;
    }
}

TEST(ReadWholeFile, a_missing_file_and_a_folder_are_different_errors) {
    TempDir dir;
    auto missing = read_whole_file(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_missing_file_error(missing.error()));
    write_file(dir / "file", "x");
    // Here the parent is a plain file, which POSIX reports as "not a directory" rather than "no
    // such file". Callers need both to count as missing.
    auto under_a_file = read_whole_file(dir / "file" / "none");
    ASSERT_FALSE(under_a_file);
    EXPECT_TRUE(is_missing_file_error(under_a_file.error()));

    auto folder = read_whole_file(dir.path());
    ASSERT_FALSE(folder);
    // A caller that falls back to defaults when a file is missing must not do so when a folder
    // stands in its place.
    EXPECT_FALSE(is_missing_file_error(folder.error()));
#ifndef _WIN32
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
#endif
}

}  // namespace
}  // namespace velmora::platform
