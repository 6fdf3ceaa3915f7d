// Folder links: made to a folder, removed without what they name, refused over an entry, and
// the paths the command interpreter can take for the Windows junction.
#include "velmora/platform/folder_link.hpp"

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderLink, links_a_folder_and_refuses_to_replace_an_entry) {
    testing::TempDir dir;
    fs::create_directories(dir / "release");
    testing::write_file(dir / "release" / "file", "kept");
    ASSERT_TRUE(make_folder_link(dir / "current", dir / "release"));
    EXPECT_EQ(testing::read_file(dir / "current" / "file"), "kept");

    // Even a link that already leads to this very folder is refused, so a caller that wants to
    // switch has to remove the old link first.
    const auto again = make_folder_link(dir / "current", dir / "release");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, std::make_error_code(std::errc::file_exists));
    // This error carries just the system's text, unlike those of quote_for_cmd, which start with
    // the path.
    EXPECT_EQ(again.error().message, again.error().code.message());

    // fs::remove takes away the link and doesn't follow it, which is why the release folder keeps
    // its file.
    fs::remove(dir / "current");
    EXPECT_EQ(testing::read_file(dir / "release" / "file"), "kept");
}

TEST(QuoteForCmd, quotes_paths_and_refuses_what_cmd_would_read_otherwise) {
    EXPECT_EQ(quote_for_cmd("C:/srv/velmora/current").value(), "\"C:/srv/velmora/current\"");
    EXPECT_EQ(quote_for_cmd("/srv/with space/r").value(), "\"/srv/with space/r\"");
    // cmd expands %name% even inside quotes, and a quote in the path would end the quoted part
    // early, so quoting can't protect either character.
    for (const char* bad : {"/srv/100%/current", "/srv/say \"hi\"/current"}) {
        const auto quoted = quote_for_cmd(bad);
        ASSERT_FALSE(quoted) << bad;
        EXPECT_EQ(quoted.error().message,
                  std::string(bad) +
                      ": a folder whose path holds % or \" can't be linked; move the server "
                      "elsewhere");
    }
    // The byte 0xFF occurs nowhere in valid UTF-8, so this path can't be read as text at all; the
    // message still repeats it unchanged.
    const auto invalid = quote_for_cmd("/srv/\xff/current");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "/srv/\xff/current: not a path cmd can take");
}

}  // namespace
}  // namespace velmora::platform
