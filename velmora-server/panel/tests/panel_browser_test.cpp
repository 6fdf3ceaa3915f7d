// The web panel end to end in headless Chromium against `velmora-server run` with the test
// engine: a login link, the 303 and its cookie, the polls, a console command, every page and
// the sign-out, with no console error and no Content-Security-Policy violation. Screenshots
// of the pages are left in the build folder (panel-screenshots/).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "api_test_support.hpp"
#include "child_process.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/platform/socket_address.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server {
namespace {

// Puts a real browser in front of a real server process and judges the result from a JSON report.
// The test prepares the folder and settings, starts the server, gets a login link through the
// control API and passes it to a node script that drives Chromium. All the browsing happens in
// that one script run; the expectations afterwards only read its report and the screenshots. The
// settings must be edited before the start, and the link can sign in once, which the script's last
// step relies on.
const std::filesystem::path peers = VELMORA_PANEL_NODE_PEERS;
const std::filesystem::path chromium = "/usr/bin/chromium";

TEST(PanelBrowser, a_login_link_signs_chromium_in_and_every_page_works_until_sign_out) {
    if (!std::filesystem::exists(chromium) || !testing::have_program("node") ||
        !std::filesystem::exists(peers / "node_modules" / "playwright-core"))
        VELMORA_PEER_MISSING() << "needs chromium, node and playwright-core: scripts/setup";
    testing::TempDir dir;
    // Port 0 lets the system pick a free port, so the test doesn't collide with a server already
    // on 8130.
    supervisor::make_server_folder(dir.path(), "bind = \"127.0.0.1:8130\"",
                                   "bind = \"127.0.0.1:0\"");
    // The player's name is markup on purpose: the panel must show it as text, which `inert_markup`
    // checks below.
    const nlohmann::json scenario = {
        {"status",
         {{"players",
           {{{"name", "<img src=x>"}, {"uuid", "00000000-0000-0000-0000-0000000000a1"}}}},
          {"max_players", 7},
          {"tps", 20.0}}},
    };
    // A line of the settings with markup in it, which the overview page must show as text.
    auto toml = testing::read_file(dir / "server.toml");
    const std::string_view motd = "motd = \"A Minecraft Server\"";
    const auto at = toml.find(motd);
    // Stops the test if the default line has changed; `replace` with `npos` would throw instead of
    // telling why.
    ASSERT_NE(at, std::string::npos) << toml;
    toml.replace(at, motd.size(), "motd = \"<img src=y> welcome\"");
    testing::write_file(dir / "server.toml", toml);
    std::string seen;
    auto server = supervisor::start_run(dir.path(), seen, scenario);
    ASSERT_TRUE(server) << server.error();
    // Port 0 was asked for, so only the fixed part of the line is compared.
    ASSERT_NE(seen.find("[Supervisor/INFO]: Web panel on http://127.0.0.1:"), std::string::npos)
        << seen;

    // The link as `velmora-server panel` asks for it: with the API's token.
    const auto api = nlohmann::json::parse(testing::read_file(dir / ".velmora" / "api.json"));
    const auto address = platform::parse_socket_address(api.at("address").get<std::string>());
    ASSERT_TRUE(address);
    const auto asked = api::test::parse_answer(api::test::http_exchange(
        *address, "POST /api/v1/panel/login HTTP/1.1\r\nHost: " + address->to_string() +
                      "\r\nAuthorization: Bearer " + api.at("token").get<std::string>() +
                      "\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_EQ(asked.status, 200) << asked.body;
    const auto link = nlohmann::json::parse(asked.body).at("url").get<std::string>();

    const auto shots = std::filesystem::path(VELMORA_PANEL_SCREENSHOTS);
    std::filesystem::create_directories(shots);
    const auto ran = testing::run_process(
        {"node", (peers / "panel_browser.js").string(), chromium.string(), link, shots.string()});
    // Parsing with exceptions off turns broken output into a value that is not an object, so the
    // next check can print what the script really wrote.
    const auto report = nlohmann::json::parse(ran.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << ran.out << ran.err;
    // Comes after the object check because the failure message reads the script's own error from
    // the report.
    ASSERT_EQ(ran.exit_code, 0) << report.value("error", "") << "\n" << ran.err;
    const auto& steps = report["steps"];

    EXPECT_EQ(steps["login_status"], 303);
    EXPECT_EQ(steps["landed"], "/");
    // `session` is true because the cookie has no expiry, and 32 is the length of the token in it.
    EXPECT_EQ(steps["cookie"], nlohmann::json::parse(
                                   R"({"httpOnly":true,"sameSite":"Strict","session":true,
                                       "length":32})"));
    // Searches for each call rather than comparing the list, since polling repeats and its order
    // may vary.
    for (const char* call :
         {"GET /api/v1/status 200", "GET /api/v1/metrics 200", "GET /api/v1/logs 200",
          "GET /api/v1/players 200", "GET /api/v1/backups 200", "GET /api/v1/crash-reports 200",
          "GET /api/v1/config 200"})
        EXPECT_TRUE(std::find(steps["polled"].begin(), steps["polled"].end(), call) !=
                    steps["polled"].end())
            << call << " in " << steps["polled"];
    EXPECT_EQ(steps["fonts"].size(), 5u) << steps["fonts"];
    EXPECT_EQ(steps["command"]["status"], 200);
    // The line sent and the engine's echo are checked apart, so a failure shows whether the page
    // or the way to the engine broke.
    EXPECT_EQ(steps["command"]["sent"], nlohmann::json({{"line", "say hello from the panel"}}));
    EXPECT_EQ(steps["command"]["body"]["output"][0], "Ran say hello from the panel");
    const auto& settings = steps["settings"];
    // The markup put into server.toml comes back letter for letter, and `elements` at 0 below
    // shows that none of it became an element.
    EXPECT_EQ(settings["motd"], "<img src=y> welcome");
    EXPECT_EQ(settings["port"], "25565");
    // None in server.toml: the server made one for the run, which the page never shows.
    EXPECT_EQ(settings["token"], "\"\"");
    // Searches the whole settings text, so the token can't slip in under another field either.
    EXPECT_EQ(settings["text"].get<std::string>().find(api.at("token").get<std::string>()),
              std::string::npos);
    EXPECT_EQ(settings["events"], R"(["chat","join","leave","death"])") << settings;
    EXPECT_EQ(settings["elements"], 0);
    for (const char* section : {"api", "server", "world"})
        EXPECT_TRUE(std::find(settings["sections"].begin(), settings["sections"].end(), section) !=
                    settings["sections"].end())
            << section << " in " << settings["sections"];
    // The same proof for the player's name: shown as typed, with no element made from it.
    EXPECT_EQ(steps["inert_markup"], nlohmann::json({{"elements", 0}, {"name", "<img src=x>"}}));
    // Sign-out has to work on both sides: the browser loses the cookie, and the server answers
    // 401.
    EXPECT_EQ(steps["cookie_after_sign_out"], false);
    EXPECT_EQ(steps["status_after_sign_out"], 401);
    // The link was spent on the first sign-in, so opening it again is refused with the page text
    // and makes no new session.
    EXPECT_EQ(steps["reused_link"]["status"], 403);
    EXPECT_EQ(steps["reused_link"]["text"],
              "This login link was used already or has expired. Run `velmora-server panel` for a "
              "new one.");
    // Any console message fails the test, so the script has to keep the refusals it provokes
    // itself out of this list.
    EXPECT_EQ(report["console"], nlohmann::json::array());
    EXPECT_EQ(steps["csp"], nlohmann::json::array());
    EXPECT_EQ(steps["csp_refused"], nlohmann::json::array());
    for (const char* page :
         {"overview", "players", "console", "backups", "reports", "signin", "link-refused"})
        EXPECT_TRUE(std::filesystem::exists(shots / (std::string("panel-") + page + ".png")))
            << page;

    // Ends the server through its console, so the exit code also shows that it shuts down cleanly
    // after serving a panel.
    ASSERT_TRUE(server->write_stdin("stop\n"));
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace velmora::server
