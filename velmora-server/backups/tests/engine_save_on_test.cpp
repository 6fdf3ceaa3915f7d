// Saving back on after a backup: over the caller's connection, over a new one when that one
// is dead, and quietly nothing when no game runs.
#include <gtest/gtest.h>

#include <atomic>

#include "velmora/server/backups/backup.hpp"
#include "velmora/server/engine_control.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::backups {
namespace {

long save_ons(const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), "console save-on");
}

TEST(EngineSaveOn, UsesTheGivenConnectionOrANewOneWhenItIsDead) {
    velmora::testing::TempDir dir;
    std::atomic<int> replies{0};
    // The first save-on closes the connection instead of answering.
    velmora::testing::FakeEngine engine(dir.path(), "token",
                                        [&](const std::string&) -> std::optional<std::string> {
                                            if (replies++ == 0) return std::nullopt;
                                            return R"({"ok": true})";
                                        });
    auto connection = EngineControl::connect(dir.path());
    ASSERT_TRUE(connection);
    engine_save_on(dir.path(), &*connection);
    EXPECT_EQ(save_ons(engine.lines()), 2);
    EXPECT_EQ(engine.connections(), 2);

    // A live connection is enough on its own.
    auto live = EngineControl::connect(dir.path());
    ASSERT_TRUE(live);
    engine_save_on(dir.path(), &*live);
    EXPECT_EQ(save_ons(engine.lines()), 3);
    EXPECT_EQ(engine.connections(), 3);
}

TEST(EngineSaveOn, NoGameIsNoFailure) {
    velmora::testing::TempDir dir;
    engine_save_on(dir.path(), nullptr);  // no engine.json: returns without a word
}

}  // namespace
}  // namespace velmora::server::backups
