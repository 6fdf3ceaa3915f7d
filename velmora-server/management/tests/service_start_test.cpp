// The service's start on a server folder: off leaves no secret or keystore behind, the first
// start on makes and stores both and a second reuses them, and each kind of bad key stops the
// start with its message.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velmora/server/management/service_start.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::management {
namespace {

// A server folder whose server.toml holds the default settings plus the test's own lines, and a
// state that prints into log. The print callback keeps a pointer to this object, so a Folder must
// stay where it was built for as long as its state is used.
struct Folder {
    testing::TempDir dir;
    std::vector<std::string> log;
    std::shared_ptr<ServerState> state;

    explicit Folder(std::string_view properties) {
        auto toml = server_launch::write_server_toml(server_launch::Settings{});
        const auto at = toml.find("[properties]\n");
        // The header with its newline is 13 characters long, so the new lines land directly below
        // it and belong to the [properties] table.
        toml.insert(at + 13, properties);
        testing::write_file(dir / "server.toml", toml);
        ServerState::Options options;
        options.print = [this](std::string_view line) { log.emplace_back(line); };
        state = ServerState::create(dir.path(), std::nullopt, options);
    }
    std::string toml() const { return testing::read_file(dir / "server.toml"); }
    // Looks within one printed line at a time, so a text that spans two lines is not found.
    bool logged(std::string_view text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// Neither a secret nor a keystore is named here, which leaves the first start to make them. Tests
// append further keys after these lines.
constexpr std::string_view on =
    "\"management-server-enabled\" = true\n"
    "\"management-server-host\" = \"127.0.0.1\"\n";

TEST(ManagementStart, OffRewritesThePropertiesAndMakesNothingElse) {
    Folder f("");
    // Read after the state was created, so the comparison below covers start_management alone.
    const auto before = f.toml();
    EXPECT_TRUE(std::holds_alternative<ManagementOff>(start_management(f.state)));
    // The properties file is written even when the management server is off.
    EXPECT_TRUE(std::filesystem::exists(f.dir / "server.properties"));
    EXPECT_EQ(f.toml(), before);
    EXPECT_FALSE(std::filesystem::exists(f.dir / ".velmora" / "management-keystore.p12"));
}

TEST(ManagementStart, TheFirstStartMakesTheSecretAndKeystoreAndTheNextReusesThem) {
    Folder f(on);
    auto first = start_management(f.state);
    // The streamed message is evaluated only when the assertion fails, so std::get does not throw
    // on a good start.
    ASSERT_TRUE(std::holds_alternative<ManagementRunning>(first))
        << std::get<ManagementFailed>(first).message;
    // The reported address must carry the port that was really bound.
    EXPECT_NE(std::get<ManagementRunning>(first).address.port(), 0);
    // Kept for the comparison after the second start: a new secret, password or path would change
    // the text.
    const auto stored = f.toml();
    for (const auto* key : {"management-server-secret = \"",
                            "management-server-tls-keystore = "
                            "\".velmora/management-keystore.p12\"",
                            "management-server-tls-keystore-password = \""})
        EXPECT_NE(stored.find(key), std::string::npos) << key << "\n" << stored;
    EXPECT_TRUE(f.logged("Management server TLS certificate SHA-256: "));
    // The prefix up to and including the opening quote is 28 characters long, so this cuts out the
    // 40 characters of the secret and checks that no log line shows them. The certificate's
    // digest, by contrast, is meant to be logged.
    EXPECT_FALSE(f.logged(stored.substr(stored.find("management-server-secret = \"") + 28, 40)));

    auto second = start_management(f.state);
    ASSERT_TRUE(std::holds_alternative<ManagementRunning>(second))
        << std::get<ManagementFailed>(second).message;
    EXPECT_EQ(f.toml(), stored);
}

TEST(ManagementStart, BadKeysStopTheStart) {
    const std::string secret_message =
        "Invalid management server secret, must be 40 alphanumeric characters";
    struct Case {
        std::string properties;
        std::string message;  // the start of it
    };
    // 39 and 41 characters sit on either side of the required 40. The third secret has the right
    // length, 39 + 1, and fails for its hyphen alone. A keystore path that names no file is an
    // error; the start does not create one there.
    const std::vector<Case> cases{
        {"\"management-server-secret\" = \"" + std::string(39, 'a') + "\"\n", secret_message},
        {"\"management-server-secret\" = \"" + std::string(41, 'a') + "\"\n", secret_message},
        {"\"management-server-secret\" = \"" + std::string(39, 'a') + "-\"\n", secret_message},
        {"\"management-server-secret\" = \"\"\n", secret_message},
        {"\"management-server-tls-keystore\" = \"missing.p12\"\n",
         "Failed to configure TLS for the server management protocol: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties);
        // A new folder for every case, so nothing that an earlier start wrote can affect the next.
        Folder f(std::string(on) + c.properties);
        auto started = start_management(f.state);
        ASSERT_TRUE(std::holds_alternative<ManagementFailed>(started));
        // Just the start is compared, since the TLS message goes on with the cause of the failure.
        EXPECT_TRUE(std::get<ManagementFailed>(started).message.starts_with(c.message))
            << std::get<ManagementFailed>(started).message;
        // The TLS instructions must be logged for the keystore failure and must stay out of the
        // log for a bad secret.
        EXPECT_EQ(f.logged("To use TLS for the management server, please follow these steps:"),
                  c.message != secret_message);
    }
}

}  // namespace
}  // namespace velmora::server::management
