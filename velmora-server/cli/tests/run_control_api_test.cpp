// `velmora-server run` serves the control API: curl reaches it with the token from api.json,
// is refused without it, and the file is gone once the server stopped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "server_folder.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server {
namespace {

TEST(RunControlApi, curl_reaches_a_running_server_with_the_token_of_api_json) {
    if (!testing::have_program("curl") || !testing::have_program("jq"))
        VELMORA_PEER_MISSING() << "needs curl and jq";
    testing::TempDir dir;
    make_server_folder(dir.path());
    auto server = test_engine::ChildProcess::start(
        {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string(), "run"}, {});
    ASSERT_TRUE(server) << server.error();
    std::string seen;
    ASSERT_TRUE(server->read_stdout_until("/INFO]: Done (", &seen)) << seen;

    const auto file = dir / ".velmora" / "api.json";
    const auto api = nlohmann::json::parse(testing::read_file(file));
    const auto address = api.at("address").get<std::string>();
    const auto token = api.at("token").get<std::string>();
    const auto url = "http://" + address + "/api/v1/status";

    const auto status = testing::run_process(
        {"sh", "-c", "curl -sS -f -H \"Authorization: Bearer $1\" \"$2\" | jq -r .phase", "sh",
         token, url});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.out, "running\n");

    const auto refused =
        testing::run_process({"sh", "-c", "curl -sS -w ' %{http_code}' \"$1\"", "sh", url});
    EXPECT_EQ(refused.out, R"x({"error":"missing or wrong token (see .velmora/api.json)"} 401)x");

    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_EQ(server->wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace velmora::server
