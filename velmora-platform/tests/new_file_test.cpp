// Creating a file that must not exist yet: nothing at the path is ever emptied or followed,
// and the new file is its owner's alone whatever the umask.
#include "velmora/platform/new_file.hpp"

#include <string_view>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(NewFile, writes_a_file_only_its_owner_can_read) {
    TempDir dir;
#ifndef _WIN32
    const mode_t previous = ::umask(0);  // the most permissive umask must not widen it
#endif
    const auto written = write_new_private_file(dir / "secret.toml", bytes_of("token = \"x\"\n"));
#ifndef _WIN32
    ::umask(previous);
#endif
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(read_file(dir / "secret.toml"), "token = \"x\"\n");
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "secret.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(NewFile, never_opens_what_is_already_there) {
    TempDir dir;
    write_file(dir / "taken", "keep me");
    auto written = write_new_private_file(dir / "taken", bytes_of("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "taken"), "keep me");
#ifndef _WIN32
    fs::create_symlink(dir / "target", dir / "link");
    written = write_new_private_file(dir / "link", bytes_of("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(dir / "target"));
#endif
}

}  // namespace
}  // namespace velmora::platform
