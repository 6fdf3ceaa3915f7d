// The control API over real connections: discovery file, token and host checks, endpoints, limits.
#include "velmora/server/api/control_api.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>
#include <thread>

#include "api_test_support.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/socket_address.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

using json = nlohmann::json;
using test::http_exchange;
using test::parse_answer;
using velmora::testing::run_process;
using velmora::testing::TempDir;

// Waits a few seconds at most for a condition another thread makes true.
template <class Condition>
bool eventually(Condition condition) {
    // 500 rounds of 10 ms make about five seconds. A condition that holds sooner ends the wait at
    // once, so the limit costs time only in a failing test.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a change made during it still counts.
    return condition();
}

// `jq FILTER` on a reply body: every JSON answer must be one a real JSON tool reads.
std::string jq(const std::string& body, const std::string& filter) {
    // The body goes to jq's standard input, and -r prints strings without quotes, so results
    // compare with plain text. Numbers come back as text too, which is why callers compare with
    // "1" or std::to_string.
    auto result = run_process({"jq", "-r", filter}, body);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so works only
    // in a function that returns void.
    EXPECT_EQ(result.exit_code, 0) << body << result.err;
    // jq ends its output with a line feed. Only that one is taken off.
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
}

// The system's time, counting the waits, so a test knows when a stream has started to follow.
class CountingClock final : public platform::Clock {
  public:
    time_point now() override { return platform::Clock::system().now(); }
    wall_time_point wall_now() override { return platform::Clock::system().wall_now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        waits.fetch_add(1);
        platform::Clock::system().wait_until(cv, lock, deadline);
    }
    void sleep_until(time_point deadline) override {
        platform::Clock::system().sleep_until(deadline);
    }
    std::atomic<int> waits{0};
};

// A control API over its own state and folder. The constructor makes just the state, and start()
// opens the API, so a test can prepare the folder first, or reset `api` and start again on the
// same state with its events kept. Members are destroyed from the last to the first: the API goes
// while the state, the print target and the folder still exist.
struct Server {
    TempDir dir;
    std::vector<std::string> printed;
    std::mutex printed_mutex;
    std::shared_ptr<ServerState> state;
    std::optional<ControlApi> api;

    // Tests that move time by hand pass a ManualClock declared before the Server, so that the
    // clock is destroyed after it.
    explicit Server(platform::Clock* clock = nullptr) {
        ServerState::Options options;
        options.clock = clock;
        // The callback keeps `this`, so the object must stay where it is. The mutex member already
        // rules out copying and moving it.
        options.print = [this](std::string_view line) {
            // Lines may be printed from a server thread, so a test that reads `printed` takes the
            // same lock.
            std::lock_guard lock(printed_mutex);
            printed.emplace_back(line);
        };
        state = ServerState::create(dir.path(), std::nullopt, options);
    }

    // May be called again once `api` is reset. A failed assertion leaves only this method, not the
    // test, and `api` then stays empty.
    void start(server_launch::Settings settings = {}) {
        auto started = start_control_api(state, settings);
        ASSERT_TRUE(started.has_value()) << started.error().message;
        api.emplace(std::move(*started));
    }

    // The address really listened on, with its port. It serves as Host header, in links and as the
    // bind setting of another start. Needs start() first.
    std::string host() const { return api->address().to_string(); }
    std::string url(std::string_view path) const { return "http://" + host() + std::string(path); }

    // One raw request with the right token and Host unless the caller gives its own headers.
    test::Answer get(std::string_view target, std::string headers = "") {
        // Given headers replace both default ones. Each must end in CR LF, because the blank line
        // that closes the head is put right behind them.
        if (headers.empty())
            headers = "Authorization: Bearer " + api->token() + "\r\nHost: " + host() + "\r\n";
        return parse_answer(http_exchange(
            api->address(), "GET " + std::string(target) + " HTTP/1.1\r\n" + headers + "\r\n"));
    }
};

TEST(ControlApi, WritesApiJsonForItsOwnerAndRemovesItWhenDropped) {
    Server s;
    const auto path = s.dir / ".velmora/api.json";
    std::filesystem::create_directories(path.parent_path());
    // A stale file with wider rights lies in the way. Writing into it would leave its mode at
    // 0644, since opening an existing file does not change its mode, so the check for 0600 below
    // also covers this case.
    velmora::testing::write_file(path, "{\"stale\":true}");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    s.start();

    const auto text = velmora::testing::read_file(path);
    EXPECT_EQ(text.back(), '}');
    // keys_unsorted keeps the order of the file, so this checks the order of the keys as well as
    // their names.
    EXPECT_EQ(jq(text, "keys_unsorted | join(\",\")"), "address,pid,token");
    EXPECT_EQ(jq(text, ".address"), s.host());
    EXPECT_TRUE(s.host().starts_with("127.0.0.1:"));
    EXPECT_EQ(jq(text, ".pid"), std::to_string(platform::process_id()));
    EXPECT_EQ(jq(text, ".token"), s.api->token());
    EXPECT_EQ(s.api->token().size(), 32u);
    // The word struct is needed, since the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits. 0600 lets the owner read and write and gives nobody
    // else a right.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The API answers with the token from the file.
    if (velmora::testing::have_program("curl")) {
        // Takes the token from the file's text, as an outside program has to, and not from the
        // object in this process.
        auto curl = run_process({"curl", "-sS", "-H", "Authorization: Bearer " + jq(text, ".token"),
                                 s.url("/api/v1/status")});
        EXPECT_EQ(curl.exit_code, 0) << curl.err;
        // No test step has set a phase, so this is the one a new state begins with.
        EXPECT_EQ(jq(curl.out, ".phase"), "starting");
        EXPECT_EQ(jq(curl.out, ".pid"), std::to_string(platform::process_id()));
    }
    // Destroying the API is what removes the file, while the state lives on.
    s.api.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ControlApi, ChecksTheTokenThenTheHost) {
    Server s;
    server_launch::Settings settings;
    // The spaces around the token are dropped when it is read, so the requests below send the 16
    // letters alone. A fixed token also lets the table hold requests as plain text.
    settings.api.token = "  abcdefghijklmnop  ";
    s.start(settings);
    ASSERT_EQ(s.api->token(), "abcdefghijklmnop");
    const std::string host = "Host: " + s.host() + "\r\n";
    const std::string port = std::to_string(s.api->address().port());
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string error;  // empty for a 200
    };
    const std::string bad_token = std::string(wrong_token_message);
    const Case cases[] = {
        {"no token", "GET /api/v1/status HTTP/1.1\r\n" + host, 401, bad_token},
        {"lower-case scheme",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: bearer abcdefghijklmnop\r\n" + host, 401,
         bad_token},
        {"other scheme",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Basic abcdefghijklmnop\r\n" + host, 401,
         bad_token},
        {"wrong token",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnoq\r\n" + host, 401,
         bad_token},
        {"short value", "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer\r\n" + host, 401,
         bad_token},
        {"only the second header right",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer nope\r\nAuthorization: Bearer "
         "abcdefghijklmnop\r\n" +
             host,
         401, bad_token},
        {"two spaces after Bearer",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer  abcdefghijklmnop\r\n" + host, 200,
         ""},
        {"token checked before Host", "GET /api/v1/status HTTP/1.1\r\n", 401, bad_token},
        {"no Host", "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\n",
         403, "wrong Host"},
        {"localhost without the port",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\nHost: "
         "localhost\r\n",
         403, "wrong Host"},
        {"dotted name",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\nHost: "
         "evil.example:" +
             port + "\r\n",
         403, "wrong Host"},
        {"localhost and the port",
         "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\nHost: "
         "LOCALHOST:" +
             port + "\r\n",
         200, ""},
        {"panel link while the panel is off",
         "POST /api/v1/panel/login HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\n" + host,
         409, std::string(panel_off_message)},
        {"panel link by GET",
         "GET /api/v1/panel/login HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\n" + host,
         405, "wrong method"},
        {"known path, other method",
         "HEAD /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\n" + host, 405,
         "wrong method"},
        {"lower-case method",
         "get /api/v1/status HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\n" + host, 405,
         "wrong method"},
        {"trailing slash",
         "GET /api/v1/status/ HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\n" + host, 404,
         "no such endpoint"},
        {"unreadable request before any check", "GET\r\n", 400, "malformed request line"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure reported in this round of the loop.
        SCOPED_TRACE(c.name);
        // Each request text ends with the CR LF of its last line, so one more makes the blank line
        // that closes the head.
        const auto raw = http_exchange(s.api->address(), c.request + "\r\n");
        const auto answer = parse_answer(raw);
        EXPECT_EQ(answer.status, c.status) << raw;
        // Searched as one piece, so both headers must stand next to each other in this order, on
        // refusals as well as on answers with 200.
        EXPECT_NE(raw.find("\r\nCache-Control: no-store\r\nConnection: close\r\n"),
                  std::string::npos);
        if (!c.error.empty()) {
            EXPECT_EQ(jq(answer.body, ".error"), c.error);
        }
    }
}

TEST(ControlApi, ServesTheLogsTheEventsPageAndTheMetrics) {
    Server s;
    s.start();
    s.state->log("INFO", "first");
    s.state->set_phase(Phase::running);
    const auto logs = s.get("/api/v1/logs?since=0");
    ASSERT_EQ(logs.status, 200);
    // One line was logged, and reading from 0 gives 1 as the next position.
    EXPECT_EQ(jq(logs.body, ".next"), "1");
    EXPECT_NE(jq(logs.body, ".lines[0]"), "");
    // Only the end of the line is compared. What stands before the bracket is left open.
    EXPECT_TRUE(jq(logs.body, ".lines[0]").ends_with("[Supervisor/INFO]: first"));

    const auto events = s.get("/api/v1/events?types=phase");
    ASSERT_EQ(events.status, 200);
    EXPECT_EQ(jq(events.body, "[.events[].phase] | join(\",\")"), "running");
    EXPECT_EQ(jq(events.body, ".next"), "2");

    const auto metrics = parse_answer(http_exchange(
        s.api->address(), "GET /api/v1/metrics/prometheus HTTP/1.1\r\nAuthorization: Bearer " +
                              s.api->token() + "\r\nHost: " + s.host() + "\r\n\r\n"));
    ASSERT_EQ(metrics.status, 200);
    EXPECT_TRUE(metrics.body.starts_with("# HELP velmora_up "));
    // promtool is optional. Where it is installed, Prometheus' own parser reads the whole text.
    // Elsewhere only the start of the body is checked.
    if (velmora::testing::have_program("promtool")) {
        const auto checked = run_process({"promtool", "check", "metrics"}, metrics.body);
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    }
    if (velmora::testing::have_program("curl")) {
        // -D - prints the response headers and -o /dev/null drops the body, so the output holds
        // the headers alone.
        auto head = run_process({"curl", "-sS", "-D", "-", "-o", "/dev/null", "-H",
                                 "Authorization: Bearer " + s.api->token(),
                                 s.url("/api/v1/metrics/prometheus")});
        EXPECT_NE(head.out.find("Content-Type: text/plain; version=0.0.4\r\n"), std::string::npos)
            << head.out;
    }
}

TEST(ControlApi, AnAnswerGivenBeforeTheBodyWasReadStillReachesTheClient) {
    if (!velmora::testing::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    Server s;
    s.start();
    // A body of 1.9 MiB, refused as too large before a byte of it is read, while the client
    // is still sending it: closing at once would reset the upload and lose the answer.
    TempDir tmp;
    velmora::testing::write_file(tmp / "big", std::string(1945 * 1024, 'x'));
    // The empty Expect header keeps curl from asking for leave to send the body and waiting for
    // it. The rate spreads the upload over about a quarter second: 1,991,680 bytes at 8,388,608 a
    // second. No token is sent, and the answer is still the one about size, so size is judged
    // before the token.
    auto curl = run_process({"curl", "-sS", "-H", "Expect:", "--limit-rate", "8M", "--data-binary",
                             "@" + (tmp / "big").string(), s.url("/api/v1/status")});
    // curl ends with an error when the connection is reset under it, so 0 shows that the answer
    // arrived whole.
    EXPECT_EQ(curl.exit_code, 0) << curl.err;
    EXPECT_EQ(jq(curl.out, ".error"), "the body is too large");
}

TEST(ControlApi, AClientThatKeepsSendingAfterItsAnswerLosesTheConnectionInTime) {
    // Server time moves only when the test advances it, so the drain's limit cannot pass before
    // the test wants it to.
    velmora::testing::ManualClock clock;
    Server s(&clock);
    s.start();
    auto socket = platform::Socket::connect(s.api->address(), std::chrono::seconds(2));
    ASSERT_TRUE(socket.has_value());
    // The call returns an error code, so false means it worked. The 50 ms bound how long each
    // receive below waits.
    ASSERT_FALSE(socket->set_receive_timeout(50));
    // Two million bytes are announced and only single ones follow, so the body is still incomplete
    // however long the loop runs.
    const std::string request = "POST /api/v1/status HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n";
    ASSERT_TRUE(socket->send(
        std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())));
    // A byte now and then keeps the drain from ever falling quiet; only its time limit ends
    // it. The answer ends with the server's half-close; its full close then resets the
    // bytes that still come.
    std::string answer;
    bool closed = false;
    // At about 50 ms a round this gives up after some 20 seconds, so a server that does not close
    // fails the test and does not hang it.
    for (int round = 0; round < 400 && !closed; ++round) {
        const std::uint8_t byte = 'x';
        if (!socket->send(std::span(&byte, 1))) closed = true;
        std::uint8_t buffer[4096];
        auto got = socket->receive(buffer);
        // After the half-close, receive returns 0 at once and no longer waits. Without this sleep
        // the remaining rounds would be used up in a moment, before the server had time to close.
        if (got && *got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (got) answer.append(reinterpret_cast<const char*>(buffer), *got);
        // Running into the 50 ms timeout is the normal case between answers. Another error, such
        // as a reset, means the server has closed.
        if (!got && !platform::is_would_block_or_timed_out(got.error())) closed = true;
        // Time starts to move only once the answer is here, one second a round, so the limit
        // cannot cut off the answer itself.
        if (answer.find("the body is too large") != std::string::npos)
            clock.advance(std::chrono::seconds(1));
    }
    EXPECT_NE(answer.find("the body is too large"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
    // Polled, because a server thread frees the slot some time after the client sees the close.
    EXPECT_TRUE(eventually([&] { return s.api->open_connections() == 0; }));
}

TEST(ControlApi, Serves64ConnectionsAndClosesThe65thUnanswered) {
    Server s;
    s.start();
    std::vector<platform::Socket> held;
    for (int i = 0; i < connection_limit; ++i) {
        auto socket = platform::Socket::connect(s.api->address(), std::chrono::seconds(2));
        ASSERT_TRUE(socket.has_value());
        held.push_back(std::move(*socket));
    }
    // connect can succeed as soon as the system has queued the connection, before the server takes
    // it. Waiting for the server's own count makes sure the next client really is the 65th.
    ASSERT_TRUE(eventually([&] { return s.api->open_connections() == connection_limit; }));
    // A served request without a token would get a 401 text. An empty result is a plain close, and
    // one starting with < is the receive error that http_exchange writes down, such as a reset.
    const auto refused = http_exchange(s.api->address(), "GET /api/v1/status HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(refused.empty() || refused.starts_with("<")) << refused;

    // One of the 64 leaves: the next client is served.
    held.pop_back();
    // Dropping the socket closes it, but the server has to notice. A request sent before that
    // could still find the slots full.
    ASSERT_TRUE(eventually([&] { return s.api->open_connections() == connection_limit - 1; }));
    EXPECT_EQ(s.get("/api/v1/status").status, 200);
    held.clear();
    EXPECT_TRUE(eventually([&] { return s.api->open_connections() == 0; }));
}

TEST(ControlApi, AStreamWhoseClientLeftFreesItsSlot) {
    Server s;
    s.start();
    auto socket = platform::Socket::connect(s.api->address(), std::chrono::seconds(2));
    ASSERT_TRUE(socket.has_value());
    // The Accept header asks for the endless stream. Without it the same path answers with one
    // page of events, as the test of the events page shows.
    const std::string request = "GET /api/v1/events HTTP/1.1\r\nAuthorization: Bearer " +
                                s.api->token() + "\r\nHost: " + s.host() +
                                "\r\nAccept: text/event-stream\r\n\r\n";
    ASSERT_TRUE(socket->send(
        std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())));
    std::uint8_t head[512];
    // The first bytes of the answer prove that the server has taken the connection, so the count
    // below can be compared at once without polling.
    ASSERT_TRUE(socket->receive(head).has_value());
    ASSERT_EQ(s.api->open_connections(), 1);
    // No event comes, so no write can fail: only the socket tells that the client is gone.
    socket = std::unexpected(std::error_code());
    EXPECT_TRUE(eventually([&] { return s.api->open_connections() == 0; }));
}

TEST(ControlApi, StartFailuresNameTheirCause) {
    Server first;
    first.start();
    {
        Server second;
        server_launch::Settings settings;
        // The first server still listens on this address and port, so the second cannot bind it.
        settings.api.bind = first.host();
        auto taken = start_control_api(second.state, settings);
        ASSERT_FALSE(taken.has_value());
        const std::string& text = taken.error().message;
        EXPECT_TRUE(text.starts_with("control API: ")) << text;
        // The reason for the failure stands between the two compared parts and is left open, as
        // its wording can differ between systems.
        EXPECT_TRUE(
            text.ends_with(fmt::format(" on {} (change api.bind in server.toml)", first.host())))
            << text;
    }
    {
        Server second;
        server_launch::Settings settings;
        // An address beyond the loopback, with allow_public left at its default. The message must
        // quote the setting and its value.
        settings.api.bind = "192.168.1.5:8131";
        auto refused = start_control_api(second.state, settings);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().message.starts_with("api.bind is \"192.168.1.5:8131\""))
            << refused.error().message;
    }
    {
        Server second;
        // A plain file takes the folder's name, so api.json cannot be created below it. The
        // message must start with the path that could not be written.
        velmora::testing::write_file(second.dir / ".velmora", "a file where the folder goes");
        auto unwritable = start_control_api(second.state, server_launch::Settings{});
        ASSERT_FALSE(unwritable.has_value());
        EXPECT_TRUE(unwritable.error().message.starts_with(
            (second.dir / ".velmora/api.json").string() + ": "))
            << unwritable.error().message;
    }
}

TEST(ControlApi, APublicBindIsAnnouncedAndSkipsTheHostCheck) {
    Server s;
    server_launch::Settings settings;
    // Port 0 lets the system choose a free one, so the real port is read from address()
    // afterwards.
    settings.api.bind = "0.0.0.0:0";
    settings.api.allow_public = true;
    s.start(settings);
    const auto address = s.api->address().to_string();
    ASSERT_TRUE(address.starts_with("0.0.0.0:"));
    {
        std::lock_guard lock(s.printed_mutex);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(s.printed.empty());
        EXPECT_TRUE(s.printed.back().ends_with(
            "[Supervisor/WARN]: The control API listens on " + address +
            ", beyond this computer and the tailnet (api.allow_public): only its "
            "token guards the server"))
            << s.printed.back();
    }
    const auto loopback =
        *platform::SocketAddress::from_literal("127.0.0.1", s.api->address().port());
    // No Host header is sent. On a loopback bind the same request gets 403, as the "no Host" case
    // above shows, so the 200 comes from the public bind.
    const auto raw =
        http_exchange(loopback, "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer " +
                                    s.api->token() + "\r\n\r\n");
    EXPECT_EQ(parse_answer(raw).status, 200) << raw;
}

TEST(ControlApi, CurlFollowsTheStreamWithItsKeepAlive) {
    if (!velmora::testing::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    velmora::testing::ManualClock clock;
    Server s(&clock);
    s.start();
    // These three events get the ids 1 to 3 before curl connects. curl names 1 as the last it has
    // seen, so the stream must begin with 2.
    s.state->events().push("join", json{{"name", "Ann"}});
    s.state->events().push("chat", json{{"text", "line one\nline two"}});
    // A line break in the type would begin a new field in the stream. The event line must leave
    // out the CR LF, and the JSON data must carry it escaped.
    s.state->events().push("chat\r\nevent: forged", json::object());

    // -N turns off curl's output buffering, so each event can be read as it comes, and -D - prints
    // the headers ahead of the body in the same output.
    test::LineReader curl(
        {"curl", "-sS", "-N", "-D", "-", "-H", "Authorization: Bearer " + s.api->token(), "-H",
         "Accept: text/event-stream", "-H", "Last-Event-ID: 1", s.url("/api/v1/events")});
    // Header lines end in CR LF and the reader cuts only the line feed, so the blank line after
    // the head reads as a lone CR.
    const auto head = curl.until("\r");
    ASSERT_GE(head.size(), 5u);
    EXPECT_EQ(head[0], "HTTP/1.1 200 OK\r");
    EXPECT_EQ(head[1], "Content-Type: text/event-stream\r");
    EXPECT_EQ(head[2], "Cache-Control: no-store\r");
    EXPECT_EQ(head[3], "Connection: close\r");
    EXPECT_EQ(head[4], "\r");

    // Each block is an id, the type, one data line and an empty line that ends it. The line feed
    // in the chat text stays a JSON escape, which keeps the data on one line.
    const std::vector<std::string> held = {
        "id: 2",
        "event: chat",
        R"(data: {"id":2,"text":"line one\nline two","type":"chat"})",
        "",
        "id: 3",
        "event: chatevent: forged",
        R"(data: {"id":3,"type":"chat\r\nevent: forged"})",
        ""};
    std::vector<std::string> got;
    while (got.size() < held.size()) got.push_back(curl.next_line().value_or("<end>"));
    EXPECT_EQ(got, held);

    // A quiet quarter minute brings a keep-alive; then a push brings its block.
    clock.advance(std::chrono::seconds(15));
    // A line that starts with a colon is a comment in an event stream, so it keeps the connection
    // busy without giving the client an event.
    EXPECT_EQ(curl.next_line(), ": keep-alive");
    EXPECT_EQ(curl.next_line(), "");
    s.state->events().push("leave", json{{"name", "Ann"}});
    got.clear();
    for (int i = 0; i < 4; ++i) got.push_back(curl.next_line().value_or("<end>"));
    EXPECT_EQ(got, (std::vector<std::string>{"id: 4", "event: leave",
                                             R"(data: {"id":4,"name":"Ann","type":"leave"})", ""}));

    // The server's end ends the stream, and curl takes that as a complete answer.
    s.api.reset();
    // The answer has no announced end other than the close of the connection, so curl finishes
    // normally: first the end of its output, then exit status 0.
    EXPECT_EQ(curl.next_line(), std::nullopt);
    EXPECT_EQ(curl.close(), 0);
}

TEST(ControlApi, EventSourceReconnectsWithTheLastEventId) {
    if (!velmora::testing::have_program("node") || !velmora::testing::have_program("npm"))
        GTEST_SKIP() << "node and npm are needed for the eventsource client";
    const auto peers = std::filesystem::path(VELMORA_TEST_DATA).parent_path() / "node";
    // The link leads to the running test program, so the packages are installed beside the build
    // output and not among the sources. This path exists on Linux.
    const auto modules =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "node-peers";
    const auto installed =
        run_process({"bash", (peers / "install-peers.sh").string(), modules.string()});
    // A failed install, for example without a network, says nothing about the server, so the test
    // is skipped.
    if (installed.exit_code != 0)
        GTEST_SKIP() << "npm could not install eventsource: " << installed.err;

    Server s;
    server_launch::Settings settings;
    // Fixed, so that the restarted API still accepts the token the client was started with.
    settings.api.token = "token-for-the-reconnect";
    s.start(settings);
    // Set after the first start, when the real port is known. The second start then listens where
    // the client keeps trying to reconnect.
    settings.api.bind = s.host();
    s.state->events().push("join", json{{"n", 1}});  // before the client: not sent

    test::LineReader client({"node", (peers / "sse_client.js").string(),
                             (modules / "node_modules").string(),
                             s.url("/api/v1/events?types=join,leave"), settings.api.token});
    // Waiting for "open" makes sure the client is connected before the next push, since a new
    // client is not sent earlier events.
    ASSERT_EQ(client.next_line(), "open");
    s.state->events().push("join", json{{"n", 2}});
    // Not among the types the client asked for, so it is not sent, but it still uses up id 3. The
    // next event is therefore 4.
    s.state->events().push("chat", json{{"n", 3}});
    EXPECT_EQ(client.next_line(),
              R"({"id":"2","type":"join","data":{"id":2,"n":2,"type":"join"}})");

    // The server goes away; what happens meanwhile is held and replayed after the reconnect.
    s.api.reset();
    // Pushed into the state, which outlives the API and holds the event until a client asks again.
    s.state->events().push("leave", json{{"n", 4}, {"last", true}});
    // The client last received id 2 and names it when it reconnects, so it is owed event 4. Event
    // 3 stays filtered out.
    s.start(settings);
    const auto rest = client.until(
        R"({"id":"4","type":"leave","data":{"id":4,"last":true,"n":4,"type":"leave"}})");
    // Fatal, as the lines below read the last element.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(),
              R"({"id":"4","type":"leave","data":{"id":4,"last":true,"n":4,"type":"leave"}})");
    // Only connection errors and reopenings may come before the last event. A second copy of event
    // 2, or the chat event, would fail here.
    for (const auto& line : rest)
        EXPECT_TRUE(line == "error" || line == "open" || line == rest.back()) << line;
    // Closing waits for node to end and gives its exit status, so the client must have finished
    // without an error.
    EXPECT_EQ(client.close(), 0);
}

}  // namespace
}  // namespace velmora::server::api
