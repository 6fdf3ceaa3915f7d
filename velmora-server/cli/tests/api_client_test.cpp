// The control API client against a scripted API: how it finds a server through the lock and
// api.json, the exact bytes it sends, and how it reads every kind of reply.
#include "api_client.hpp"

#include <gtest/gtest.h>

#include "fake_control_api.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using testing::FakeControlApi;
using testing::http_reply;
using velmora::testing::ManualClock;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The lock decides, not the file: a leftover api.json with a well-formed address still gives an
// empty optional, which is a success and not an error. The try_acquire shows that open let go of
// the lock after its probe; that second lock is a temporary and is released before open_running
// looks, which turns the same situation into an error.
TEST(ApiClientOpen, a_free_lock_means_no_server_even_beside_an_old_api_file) {
    TempDir dir;
    std::filesystem::create_directories(dir / ".velmora");
    write_file(dir / ".velmora" / "api.json", R"({"address":"127.0.0.1:1","token":"t"})");
    const auto opened = ApiClient::open(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(opened->has_value());
    EXPECT_TRUE(supervisor::InstanceLock::try_acquire(dir.path()))
        << "the probe left the lock taken";
    EXPECT_EQ(open_running(dir.path()).error().message,
              "no server is running in " + dir.path().string());
}

// `opened` is an expected around an optional, so both layers are checked before the client is
// read.
TEST(ApiClientOpen, reads_address_and_token_of_a_running_server) {
    TempDir dir;
    FakeControlApi api(dir.path(), "t0ken");
    const auto opened = ApiClient::open(dir.path());
    ASSERT_TRUE(opened && opened->has_value());
    EXPECT_EQ((*opened)->address.to_string(), api.address().to_string());
    EXPECT_EQ((*opened)->token, "t0ken");
}

// Counts reads of api.json through its sleeps: the file appears after the third.
class FileAppearsClock final : public platform::Clock {
  public:
    FileAppearsClock(std::filesystem::path file, int after)
        : file_(std::move(file)), after_(after) {}
    time_point now() override { return clock_.now(); }
    wall_time_point wall_now() override { return clock_.wall_now(); }
    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point) override {}
    // Time moves only here, by exactly the length asked for, so a wait of seconds costs the test
    // nothing. The file is written before the sleep returns, so the next read finds it.
    void sleep_until(time_point deadline) override {
        // Equality makes the file appear once, at the chosen sleep; a number beyond the last sleep
        // means it never appears.
        if (++sleeps == after_) write_file(file_, R"({"address":"[::1]:8131"})");
        clock_.advance(deadline - clock_.now());
    }
    int sleeps = 0;

  private:
    ManualClock clock_;
    std::filesystem::path file_;
    int after_;
};

// The fake holds the lock but writes no api.json, like a server in its first moments. The first
// half lets the file turn up in time, the second lets the wait run out.
TEST(ApiClientOpen, waits_for_the_api_file_of_a_server_that_just_took_its_lock) {
    TempDir dir;
    FakeControlApi api(dir.path(), "", /*write_api_file=*/false);
    const auto file = dir / ".velmora" / "api.json";

    // Three failed reads are followed by three sleeps, and the fourth read succeeds. The file has
    // no token, which reads as an empty one.
    FileAppearsClock soon(file, 3);
    const auto opened = ApiClient::open(dir.path(), soon);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)->address.to_string(), "[::1]:8131");
    EXPECT_EQ((*opened)->token, "");
    EXPECT_EQ(soon.sleeps, 3);

    // Removes what the first clock wrote; otherwise the second open would succeed at its first
    // read.
    std::filesystem::remove(file);
    // 1000 lies far past the 50 sleeps that fit in 5 s, so the file doesn't come and the last
    // read's error is what open returns.
    FileAppearsClock never(file, 1000);
    const auto failed = ApiClient::open(dir.path(), never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, file.string() + ": No such file or directory");
    EXPECT_EQ(never.sleeps, 50) << "every 100 ms for 5 s";
}

// The file exists in every case, so these are errors of content. A host name is no socket address,
// a bare number is no string, and an array has no members; each gives the same message. Truncated
// JSON gives the parser's error instead.
TEST(ApiClientOpen, refuses_api_files_without_a_socket_address) {
    TempDir dir;
    FakeControlApi api(dir.path(), "", /*write_api_file=*/false);
    const auto file = dir / ".velmora" / "api.json";
    // The second member is only the start of the message after the path, since the parser adds its
    // own details; hence starts_with below.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"address":"localhost:50412"})", ": no address"},
        {R"({"address":50412})", ": no address"},
        {R"({"token":"t"})", ": no address"},
        {R"(["127.0.0.1:1"])", ": no address"},
        {R"({"address":"127.0.0.1:1")", ": [json.exception.parse_error.101]"},
    };
    for (const auto& [text, error] : cases) {
        write_file(file, text);
        const auto opened = ApiClient::open(dir.path());
        ASSERT_FALSE(opened) << text;
        EXPECT_TRUE(opened.error().message.starts_with(file.string() + error))
            << text << " gave " << opened.error().message;
    }
}

// Unwraps the expected and the optional without checking either, so it may be called only while a
// fake API runs for `dir`. The client is returned by value and can outlive the fake.
ApiClient client_of(const std::filesystem::path& dir) {
    return **ApiClient::open(dir);
}

// Compares whole requests byte for byte, so a changed header, order or space fails here. The body
// is given with "name" first but sent with "dimension" first, because nlohmann::json keeps object
// keys sorted.
TEST(ApiClientRequest, writes_every_header_and_a_compact_sorted_body) {
    TempDir dir;
    FakeControlApi api(dir.path(), "secret");
    const auto client = client_of(dir.path());
    const auto host = api.address().to_string();

    ASSERT_TRUE(client.request("POST", "/api/v1/backups",
                               nlohmann::json{{"name", "x"}, {"dimension", nullptr}},
                               std::chrono::seconds(60)));
    ASSERT_TRUE(
        client.request("GET", "/api/v1/logs?since=0", std::nullopt, std::chrono::seconds(60)));
    const auto seen = api.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The length 29 is that of {"dimension":null,"name":"x"} with no spaces.
    EXPECT_EQ(seen[0].bytes, "POST /api/v1/backups HTTP/1.1\r\nHost: " + host +
                                 "\r\nAuthorization: Bearer secret\r\nContent-Type: "
                                 "application/json\r\nContent-Length: 29\r\nConnection: "
                                 "close\r\n\r\n{\"dimension\":null,\"name\":\"x\"}");
    // A request without a body keeps the same headers and states a length of 0; the query string
    // stays in the target unchanged.
    EXPECT_EQ(seen[1].bytes, "GET /api/v1/logs?since=0 HTTP/1.1\r\nHost: " + host +
                                 "\r\nAuthorization: Bearer secret\r\nContent-Type: "
                                 "application/json\r\nContent-Length: 0\r\nConnection: "
                                 "close\r\n\r\n");
}

// A missing token keeps the header and leaves its value empty, and the extra "pid" member does no
// harm. The search includes both line ends, so it matches only if nothing follows the space.
TEST(ApiClientRequest, an_api_file_without_token_sends_an_empty_bearer) {
    TempDir dir;
    FakeControlApi api(dir.path(), "", /*write_api_file=*/false);
    write_file(dir / ".velmora" / "api.json",
               R"({"address":")" + api.address().to_string() + R"(","pid":7})");
    ASSERT_TRUE(client_of(dir.path()).request("GET", "/", std::nullopt, std::chrono::seconds(60)));
    EXPECT_NE(api.requests().at(0).bytes.find("\r\nAuthorization: Bearer \r\n"), std::string::npos);
}

// Only status 200 succeeds, so 201 and 204 are failures. In a success, a body that isn't JSON
// reads as null, but invalid UTF-8 is an error. A failure takes its message from a string "error"
// member, else from the raw body, else from the status number. The protocol name isn't checked, as
// the ICY reply shows, but the status must be a number in range.
TEST(ApiClientRequest, reads_the_status_and_body_of_every_kind_of_reply) {
    TempDir dir;
    FakeControlApi api(dir.path());
    const auto client = client_of(dir.path());
    struct Case {
        std::string reply;
        std::optional<nlohmann::json> value;  // none: fails with `error`
        std::string error;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}", nlohmann::json{{"ok", true}}, ""},
        {"HTTP/1.1 200 OK\r\n\r\n", nlohmann::json(), ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", nlohmann::json(), ""},
        {"ICY +200 whatever\r\n\r\n[1]", nlohmann::json::array({1}), ""},
        // Chunked framing is not read: the body is what it is, here not JSON.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         nlohmann::json(), ""},
        {http_reply(404, R"({"error":"no such endpoint"})"), std::nullopt, "no such endpoint"},
        {http_reply(409, R"({"error":5})"), std::nullopt, R"({"error":5})"},
        {http_reply(500, "oops"), std::nullopt, "oops"},
        {http_reply(500, ""), std::nullopt, "the server answered HTTP 500"},
        {http_reply(204, ""), std::nullopt, "the server answered HTTP 204"},
        {http_reply(201, "{}"), std::nullopt, "{}"},
        {"HTTP/1.1", std::nullopt, "the server didn't answer: not an HTTP response"},
        {"HTTP/1.1 99999 Big\r\n\r\n{}", std::nullopt,
         "the server didn't answer: not an HTTP response"},
        {"HTTP/1.1 2x0 OK\r\n\r\n{}", std::nullopt,
         "the server didn't answer: not an HTTP response"},
        {"", std::nullopt, "the server didn't answer: not an HTTP response"},
        {"HTTP/1.1 200 OK\r\n\r\n\"\xff\"", std::nullopt,
         "the server didn't answer: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Sets the reply for the next request; the one client serves all the cases, so no case may
        // depend on state left by another.
        api.answer(c.reply);
        const auto got =
            client.request("GET", "/api/v1/status", std::nullopt, std::chrono::seconds(60));
        if (c.value) {
            ASSERT_TRUE(got) << c.reply << " failed: " << got.error();
            EXPECT_EQ(*got, *c.value) << c.reply;
        } else {
            ASSERT_FALSE(got) << c.reply;
            EXPECT_EQ(got.error().message, c.error) << c.reply;
        }
    }
}

// Both failures share the same opening words, so callers see one kind of error, with the system's
// reason at the end.
TEST(ApiClientRequest, a_silent_or_missing_server_is_an_answer_that_never_came) {
    TempDir dir;
    // Declared outside the block so that it survives the fake API and still knows its address.
    ApiClient gone;
    {
        FakeControlApi api(dir.path());
        // An empty answer makes the fake take the request and stay silent, so the client's own
        // limit of 1 s has to end the wait.
        api.route([](const testing::RecordedRequest&) { return std::nullopt; });
        gone = client_of(dir.path());
        const auto silent =
            gone.request("GET", "/api/v1/status", std::nullopt, std::chrono::seconds(1));
        ASSERT_FALSE(silent);
        EXPECT_EQ(silent.error().message, "the server didn't answer: Connection timed out");
    }
    // The fake is gone and its port is closed, so the connection itself is refused; the 60 s are a
    // limit that this case doesn't use up.
    const auto refused =
        gone.request("GET", "/api/v1/status", std::nullopt, std::chrono::seconds(60));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the server didn't answer: Connection refused");
}

}  // namespace
}  // namespace velmora::server::cli
