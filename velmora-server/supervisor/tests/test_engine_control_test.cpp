// The engine control client against velmora-test-engine as a real process: the endpoint file
// variants it writes, the auth answers, and the requests the supervisor makes of the game.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "velmora/server/engine_control.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

using test_engine::ChildProcess;

// The test engine started for the folder with the scenario, its endpoint file written.
struct Engine {
    // Declared before the process, so the folder is removed only after the process object is
    // destroyed.
    testing::TempDir dir;
    std::optional<ChildProcess> process;

    explicit Engine(const nlohmann::json& scenario) {
        // The scenario reaches the engine as a file named in its environment, so it has to be
        // written before the start.
        testing::write_file(dir / "scenario.json", scenario.dump());
        auto started = ChildProcess::start(
            {test_engine::test_engine_program().string(), "--control-socket",
             (dir / ".velmora/engine.json").string()},
            {.env = {{"VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").string()}},
             .cwd = dir.path()});
        EXPECT_TRUE(started) << started.error();
        process.emplace(std::move(*started));
        // With this scenario there is no endpoint file to wait for. A scenario that doesn't name
        // `endpoint` counts as "ok" and waits.
        if (scenario.value("endpoint", "ok") == "none") return;
        // The engine writes the file once it listens; the first lines show it started.
        EXPECT_TRUE(process->read_stdout_until("Starting minecraft server"));
        // Looks up to 500 times, 2 ms apart, so about a second. Running out of tries reports
        // nothing here; a test notices when it connects.
        for (int i = 0; i < 500 && !std::filesystem::exists(dir / ".velmora/engine.json"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST(TestEngineControl, serves_status_console_events_and_mods_after_auth) {
    // The log's name is relative and the engine runs in its own folder, which is why the file is
    // read from there below.
    Engine engine(
        {{"request_log", "requests.log"}, {"console_delay_ms", {{"save-all flush", 20}}}});
    // Only the folder is passed; the client finds the endpoint file in it. Authentication is part
    // of connecting, so a client that is returned can make requests at once.
    auto control = EngineControl::connect(engine.dir.path());
    ASSERT_TRUE(control) << control.error().message;
    auto status = control->request("server-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("tps"), 20.0);
    // The matching pid shows that the answer came from the process started above.
    EXPECT_EQ(status->at("pid"), engine.process->pid());
    auto flushed = control->request("console save-all flush");
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->at("lines"), nlohmann::json::array({"Ran save-all flush"}));
    EXPECT_TRUE(control->request("server-events 0")->contains("events"));
    EXPECT_TRUE(control->request("server-mods")->contains("mods"));
    // A line break inside a request would let a second command ride along with the first, so the
    // client refuses the whole text and sends neither half.
    EXPECT_FALSE(control->request("console stop\nconsole op me"));
    // A request the engine doesn't know still succeeds as a request: the error arrives as a member
    // of the answer, so callers have to look for it there.
    EXPECT_TRUE(control->request("nonsense")->contains("error"));

    const auto log = testing::read_file(engine.dir / "requests.log");
    EXPECT_TRUE(log.starts_with("auth ")) << log;
    EXPECT_EQ(log.find("op me"), std::string::npos) << "a refused request reaches nothing";
}

TEST(TestEngineControl, endpoint_files_and_auth_answers_that_are_refused) {
    // Three groups: an endpoint file with a bad port, token or syntax is invalid data; an auth
    // answer that is JSON but not a plain yes counts as a refusal, even when its shape is wrong; a
    // connection that closes or answers with something other than JSON keeps its own kind, apart
    // from a refusal.
    const struct {
        const char* field;
        const char* value;
        ControlError::Kind kind;
        // Null where only the kind of error is fixed and the wording may vary.
        const char* message;
    } cases[] = {
        {"endpoint", "port_70000", ControlError::Kind::invalid_data, "not a control endpoint"},
        {"endpoint", "negative_port", ControlError::Kind::invalid_data, "not a control endpoint"},
        {"endpoint", "fraction", ControlError::Kind::invalid_data, "not a control endpoint"},
        {"endpoint", "numeric_token", ControlError::Kind::invalid_data, "not a control endpoint"},
        {"endpoint", "not_json", ControlError::Kind::invalid_data, "not a control endpoint"},
        {"auth", "refused", ControlError::Kind::permission_denied, "the game refused the token"},
        {"auth", "ok_string", ControlError::Kind::permission_denied, "the game refused the token"},
        {"auth", "array", ControlError::Kind::permission_denied, "the game refused the token"},
        {"auth", "close", ControlError::Kind::unexpected_end, nullptr},
        {"auth", "not_json", ControlError::Kind::invalid_data, nullptr},
    };
    for (const auto& c : cases) {
        // The inner braces make an object of one member, such as {"endpoint": "port_70000"}. Each
        // case needs a new engine, as the scenario is given at its start.
        Engine engine(nlohmann::json{{c.field, c.value}});
        auto control = EngineControl::connect(engine.dir.path());
        ASSERT_FALSE(control) << c.value;
        EXPECT_EQ(control.error().kind, c.kind) << c.value << ": " << control.error().message;
        if (c.message != nullptr) {
            EXPECT_EQ(control.error().message, c.message) << c.value;
        }
    }
}

TEST(TestEngineControl, a_status_that_closes_or_is_not_json_fails_the_request) {
    for (const char* mode : {"close", "not_json"}) {
        Engine engine(nlohmann::json{{"status_mode", mode}});
        auto control = EngineControl::connect(engine.dir.path());
        // Connecting works in both modes, so the failure below belongs to the request alone.
        ASSERT_TRUE(control) << control.error().message;
        auto status = control->request("server-status");
        ASSERT_FALSE(status) << mode;
        // The string_view makes this compare the text; == on two char pointers would compare
        // addresses.
        EXPECT_EQ(status.error().kind, std::string_view(mode) == "close"
                                           ? ControlError::Kind::unexpected_end
                                           : ControlError::Kind::invalid_data);
    }
}

TEST(TestEngine, records_its_arguments_and_environment_and_writes_json_that_jq_reads) {
    if (!testing::have_program("jq")) VELMORA_PEER_MISSING() << "needs jq";
    Engine engine({{"record", "record.json"}, {"token", "fixed-token"}});
    ASSERT_TRUE(engine.process->write_stdin("stop\n"));
    // The files are read only after the engine has exited, so the endpoint file has to remain once
    // it is gone.
    EXPECT_EQ(engine.process->wait(), 0);
    const auto record = nlohmann::json::parse(testing::read_file(engine.dir / "record.json"));
    // Index 0 is the program itself, so the first argument passed is at 1.
    EXPECT_EQ(record.at("argv").at(1), "--control-socket");
    EXPECT_EQ(record.at("env").at("VELMORA_TEST_ENGINE_SCENARIO"),
              (engine.dir / "scenario.json").string());
    for (const char* file : {"record.json", ".velmora/engine.json"}) {
        // With -e jq also fails when the value is null or false, so exit code 0 means more than
        // readable syntax.
        const auto checked = testing::run_process({"jq", "-e", ".", (engine.dir / file).string()});
        EXPECT_EQ(checked.exit_code, 0) << file << checked.err;
    }
    const auto token = testing::run_process(
        {"jq", "-r", ".token", (engine.dir / ".velmora/engine.json").string()});
    EXPECT_EQ(token.out, "fixed-token\n");
    const auto mode = std::filesystem::status(engine.dir / ".velmora/engine.json").permissions();
    // The file holds the token, so its mode has to be exactly 0600: nothing for the group or
    // others.
    EXPECT_EQ(mode & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(TestEngine, stop_ends_it_with_the_scenario_exit_or_not_at_all) {
    // A process ended by a signal is reported as 128 plus the signal's number, so a crash by
    // SIGABRT, 6, gives 134.
    const struct {
        nlohmann::json scenario;
        int exit_code;
    } cases[] = {
        {nlohmann::json::object(), 0},
        {{{"stop_exit", 75}}, 75},
        {{{"on_stop", "crash"}}, 128 + 6},
    };
    for (const auto& c : cases) {
        Engine engine(c.scenario);
        ASSERT_TRUE(engine.process->write_stdin("stop\n"));
        std::string seen;
        EXPECT_TRUE(engine.process->read_stdout_until("Stopping server", &seen)) << seen;
        EXPECT_EQ(engine.process->wait(), c.exit_code) << c.scenario.dump();
    }
    Engine stubborn(nlohmann::json{{"on_stop", "ignore"}});
    ASSERT_TRUE(stubborn.process->write_stdin("stop\n"));
    // Seeing this line first proves the stop was read and ignored, so the exit below can only come
    // from closing the input.
    EXPECT_TRUE(stubborn.process->read_stdout_until("Ignoring stop"));
    stubborn.process->close_stdin();
    EXPECT_EQ(stubborn.process->wait(), 0) << "the end of its console ends it";
}

}  // namespace
}  // namespace velmora::server::supervisor
