#include "velmora/server_launch/settings_template.hpp"

#include <gtest/gtest.h>

using namespace velmora::server_launch;

TEST(SettingsTemplate, default_settings_write_the_template_byte_for_byte) {
    EXPECT_EQ(server_toml_template().size(), 7483u);
    EXPECT_EQ(write_server_toml(Settings{}), server_toml_template());
}
