// Tests of the engine control client against scripted endpoints.
#include "velmora/server/engine_control.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

using velmora::server::ControlError;
using velmora::server::engine_request_once;
using velmora::server::EngineControl;
using velmora::server::EngineRequestOutcome;
using velmora::testing::FakeEngine;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Runs the client over real loopback sockets against a FakeEngine, whose callback turns each
// request line into a reply line, or into a closed connection when it returns nothing. Most tests
// go through connect, which reads the endpoint file in a temporary folder and sends the token, and
// then through request. They check the error kind, because callers tell bad data, a refused token
// and a lost connection apart by it. The time-out test replaces the system clock with a manual
// one, so thirty seconds pass without being waited for.
TEST(EngineControl, authenticates_then_sends_one_line_per_reply) {
    TempDir dir;
    FakeEngine engine(dir.path(), "s3cret", [](const std::string& line) {
        return std::optional<std::string>(R"({"echo": ")" + line + "\"}");
    });
    auto control = EngineControl::connect(dir.path());
    ASSERT_TRUE(control) << control.error().message;
    auto reply = control->request("server-status");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["echo"], "server-status");
    EXPECT_EQ((*control->request("console list"))["echo"], "console list");
    // The token goes out as an ordinary first line, and each line arrives without the line feed
    // that request appends.
    EXPECT_EQ(engine.lines(),
              (std::vector<std::string>{"auth s3cret", "server-status", "console list"}));
}

TEST(EngineControl, refuses_endpoint_files_that_do_not_name_a_port_and_token) {
    // Each text fails a different check: 70000 is unsigned but above 65535, while -1 and 25565.0
    // parse as signed and floating numbers and so are not unsigned. Text that is not JSON yields a
    // discarded value instead of an exception, and that is no more an object than the array is.
    for (const char* text : {R"({"port": 70000, "token": "t"})", R"({"port": -1, "token": "t"})",
                             R"({"port": 25565.0, "token": "t"})", R"({"port": 25565, "token": 5})",
                             R"({"token": "t"})", "not json", "[1, 2]"}) {
        TempDir dir;
        std::filesystem::create_directories(dir / ".velmora");
        write_file(dir.path() / ".velmora" / "engine.json", text);
        auto control = EngineControl::connect(dir.path());
        ASSERT_FALSE(control) << text;
        EXPECT_EQ(control.error().kind, ControlError::Kind::invalid_data) << text;
        EXPECT_EQ(control.error().message, "not a control endpoint") << text;
    }
}

TEST(EngineControl, an_endpoint_file_it_cannot_read_as_text_is_a_read_error) {
    TempDir dir;
    // With no file there, the size query fails and its error is ignored; the read that follows
    // supplies the system error checked here.
    auto control = EngineControl::connect(dir.path());
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().kind, ControlError::Kind::system);
    EXPECT_EQ(control.error().message,
              std::make_error_code(std::errc::no_such_file_or_directory).message());

    std::filesystem::create_directories(dir / ".velmora");
    // The byte 0xFF never occurs in UTF-8. The encoding is checked before the JSON, so the message
    // names the encoding and not the endpoint.
    write_file(dir.path() / ".velmora" / "engine.json", "{\"port\": 1, \"token\": \"t\xff\"}");
    auto not_text = EngineControl::connect(dir.path());
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().kind, ControlError::Kind::invalid_data);
    EXPECT_EQ(not_text.error().message, "stream did not contain valid UTF-8");
}

TEST(EngineControl, a_wrong_token_is_refused) {
    TempDir dir;
    FakeEngine engine(dir.path(), "right",
                      [](const std::string&) { return std::optional<std::string>("{}"); });
    // Keeps the engine's real port and changes only the token, so the connection opens and the
    // refusal has to come from the answer to the auth line.
    write_file(dir.path() / ".velmora" / "engine.json",
               "{\"port\": " + std::to_string(engine.port()) + ", \"token\": \"wrong\"}");
    auto control = EngineControl::connect(dir.path());
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().kind, ControlError::Kind::permission_denied);
    EXPECT_EQ(control.error().message, "the game refused the token");

    // Only an object whose "ok" is the boolean true lets the client in.
    for (const char* reply :
         {R"({"ok": false})", R"({"ok": "true"})", R"({"ok": 1})", "{}", R"([true])", "true"}) {
        // The string "true" and the number 1 fail the boolean check, {} has no "ok", and the last
        // two replies are not objects. All of them are valid JSON, which is why the kind is
        // permission_denied and not invalid_data.
        engine.answer_auth_with(reply);
        auto refused = EngineControl::connect(dir.path());
        ASSERT_FALSE(refused) << reply;
        EXPECT_EQ(refused.error().kind, ControlError::Kind::permission_denied) << reply;
        EXPECT_EQ(refused.error().message, "the game refused the token") << reply;
    }
    // The endpoint file still holds the wrong token, so this success shows that the client goes by
    // the reply alone and ignores further members such as "engine".
    engine.answer_auth_with(R"({"ok": true, "engine": 1})");
    EXPECT_TRUE(EngineControl::connect(dir.path()));
}

TEST(EngineControl, multi_line_requests_never_reach_the_engine) {
    TempDir dir;
    FakeEngine engine(dir.path(), "t",
                      [](const std::string&) { return std::optional<std::string>("{}"); });
    auto control = EngineControl::connect(dir.path());
    ASSERT_TRUE(control);
    // A line feed and a lone carriage return are each enough to refuse the text. Sent as it is,
    // the first text would reach the engine as two commands.
    for (const char* text : {"console stop\nconsole op me", "a\rb"}) {
        auto reply = control->request(text);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, ControlError::Kind::invalid_input);
        EXPECT_EQ(reply.error().message, "a request is one line");
    }
    // The check comes before any byte is written, so the engine has seen nothing but the token.
    EXPECT_EQ(engine.lines(), std::vector<std::string>{"auth t"});
}

TEST(EngineControl, a_closed_connection_and_a_non_json_reply_are_errors) {
    TempDir dir;
    FakeEngine engine(dir.path(), "t", [](const std::string& line) -> std::optional<std::string> {
        if (line == "close") return std::nullopt;
        return std::string("not json");
    });
    auto control = EngineControl::connect(dir.path());
    ASSERT_TRUE(control);
    // The reply is a complete line that fails only in parsing, so the connection stays in step and
    // can carry the next request.
    auto garbled = control->request("x");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().kind, ControlError::Kind::invalid_data);
    // Has to come last: the engine hangs up, the client's receive returns zero bytes before a line
    // feed, and the connection is finished.
    auto closed = control->request("close");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ControlError::Kind::unexpected_end);
}

// Numbers beyond a double's range make the JSON library throw something other than a parse
// error; each form, as a reply and as the answer to the token, is bad data, never a crash.
TEST(EngineControl, a_number_beyond_the_double_range_is_bad_data) {
    // The largest double has 309 digits, so 400 nines fit neither a 64-bit integer nor a double.
    const std::string huge_integer(400, '9');
    const std::vector<std::string> replies = {R"({"tps": 1e999})", R"({"tps": -1e999})",
                                              "{\"players\": " + huge_integer + "}",
                                              "[-" + huge_integer + "]"};
    TempDir dir;
    // "reply N" is answered with the Nth reply.
    FakeEngine engine(dir.path(), "t", [&replies](const std::string& line) {
        // Skips the six characters of "reply ", so "reply 2" picks replies[2].
        return std::optional<std::string>(replies.at(std::stoul(line.substr(6))));
    });
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const auto& reply = replies[i];
        SCOPED_TRACE(reply);
        // The previous round left an unparsable answer to the token in place, and connect would
        // fail on it.
        engine.answer_auth_with(R"({"ok": true})");
        {
            // The fake engine serves one connection at a time: this one ends here.
            auto control = EngineControl::connect(dir.path());
            ASSERT_TRUE(control);
            auto answered = control->request("reply " + std::to_string(i));
            ASSERT_FALSE(answered);
            EXPECT_EQ(answered.error().kind, ControlError::Kind::invalid_data);
        }

        // connect sends the token through request, so the parsing error comes back unchanged as
        // invalid_data before "ok" is looked at.
        engine.answer_auth_with(reply);
        auto refused = EngineControl::connect(dir.path());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ControlError::Kind::invalid_data);
    }
}

TEST(EngineRequestOnce, only_an_object_holding_error_is_a_refusal) {
    struct Case {
        const char* reply;
        EngineRequestOutcome outcome;
    };
    // Only the presence of the key counts, so a null "error" is still a refusal. Replies that are
    // not objects can't hold the key and count as accepted.
    for (const Case& c : {Case{R"({"error": null})", EngineRequestOutcome::refused},
                          Case{R"({"error": "no"})", EngineRequestOutcome::refused},
                          Case{"{}", EngineRequestOutcome::accepted},
                          Case{R"({"ok": true})", EngineRequestOutcome::accepted},
                          Case{"[]", EngineRequestOutcome::accepted},
                          Case{"\"text\"", EngineRequestOutcome::accepted},
                          Case{"null", EngineRequestOutcome::accepted},
                          Case{"false", EngineRequestOutcome::accepted}}) {
        TempDir dir;
        FakeEngine engine(dir.path(), "t",
                          [&](const std::string&) { return std::optional<std::string>(c.reply); });
        EXPECT_EQ(engine_request_once(dir.path(), "console say hi"), c.outcome) << c.reply;
    }
}

TEST(EngineRequestOnce, fails_without_an_endpoint_or_for_a_multi_line_request) {
    TempDir dir;
    // No engine exists yet, so there is no endpoint file and connect itself fails.
    EXPECT_EQ(engine_request_once(dir.path(), "server-status"), EngineRequestOutcome::failed);
    FakeEngine engine(dir.path(), "t",
                      [](const std::string&) { return std::optional<std::string>("{}"); });
    // Here connecting and authenticating succeed, and request then rejects the text. The next call
    // opens a connection of its own and is not affected.
    EXPECT_EQ(engine_request_once(dir.path(), "a\nb"), EngineRequestOutcome::failed);
    EXPECT_EQ(engine_request_once(dir.path(), "a"), EngineRequestOutcome::accepted);
}

TEST(EngineControl, an_engine_that_stays_silent_fails_the_request_after_30_seconds_on_the_clock) {
    TempDir dir;
    // These locals are declared before the engine because its callback holds references to them
    // and they must outlive it.
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::atomic<bool> asked{false};
    FakeEngine engine(dir.path(), "t", [&](const std::string& line) {
        // The token must be answered at once: connect waits on the same manual clock, and nothing
        // moves it yet.
        if (line == "auth t") return std::optional<std::string>(R"({"ok": true})");
        asked = true;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return done; });
        return std::optional<std::string>("{}");
    });
    velmora::testing::ManualClock clock;
    auto control = EngineControl::connect(dir.path(), clock);
    ASSERT_TRUE(control) << control.error().message;
    std::thread mover([&] {
        // The deadline is taken right after the request is sent: move time only once the
        // engine has it, or a slow start would put the deadline 30 s past the moved clock.
        while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The engine can see the line before the client has read the clock for its deadline; this
        // pause lets it do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // 29 s is not yet the time-out; 30 s is.
        clock.advance(std::chrono::seconds(29));
        // Longer than the client's 250 ms wait slice, so it wakes, sees 29 s, finds the deadline
        // not reached and waits again.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        clock.advance(std::chrono::seconds(1));
    });
    auto reply = control->request("server-status");
    // Joining and releasing come before the assertions: a failed ASSERT returns at once, which
    // would destroy a joinable thread and leave the callback waiting.
    mover.join();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ControlError::Kind::system);
    EXPECT_EQ(reply.error().message, std::make_error_code(std::errc::timed_out).message());
}

TEST(EngineControl, a_reply_over_16_mib_is_refused_and_the_connection_stays_refused) {
    TempDir dir;
    FakeEngine engine(dir.path(), "t", [](const std::string& line) -> std::optional<std::string> {
        // The two quotes count towards the limit but the line feed does not. This reply is
        // 16777218 bytes, two too many; "fits" is exactly 16777216 and passes.
        if (line == "big") return "\"" + std::string(EngineControl::max_reply_bytes, 'x') + "\"";
        if (line == "fits")
            return "\"" + std::string(EngineControl::max_reply_bytes - 2, 'y') + "\"";
        return std::string("{}");
    });
    auto control = EngineControl::connect(dir.path());
    ASSERT_TRUE(control);
    auto fits = control->request("fits");
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->get_ref<const std::string&>().size(), EngineControl::max_reply_bytes - 2);
    auto big = control->request("big");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, ControlError::Kind::invalid_data);
    // The rest of the long reply may still be unread and would be taken for the next answer, so
    // request fails before sending anything.
    EXPECT_FALSE(control->request("after"));
}

TEST(EngineControl, port_65535_is_a_port_and_65536_is_not) {
    for (const auto& [port, endpoint] :
         {std::pair{"65535", true}, std::pair{"65536", false}, std::pair{"0", true}}) {
        TempDir dir;
        std::filesystem::create_directories(dir / ".velmora");
        write_file(dir.path() / ".velmora" / "engine.json",
                   std::string(R"({"token": "t", "port": )") + port + "}");
        auto control = EngineControl::connect(dir.path());
        ASSERT_FALSE(control) << "nothing listens there";
        // Every case fails, so the message tells where: 65536 is rejected while parsing, whereas
        // 65535 and 0 pass the range check and fail later, on connecting.
        EXPECT_EQ(control.error().message == "not a control endpoint", !endpoint)
            << port << ": " << control.error().message;
    }
}
