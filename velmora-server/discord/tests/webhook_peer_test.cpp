// The bridge's libcurl client against a loopback webhook in Python, which takes the
// multipart body apart with its own email reader and answers from a script.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "child_process.hpp"
#include "discord_harness.hpp"
#include "velmora/server/discord/formatting_codes.hpp"
#include "velmora/server/discord/webhook_post.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::server::discord::test {
namespace {

using namespace std::chrono_literals;

// Runs a Python webhook as a child process and sends it real requests through post_batch and the
// libcurl client. The script goes in as a JSON argument; the child's first output line gives the
// port, and later lines describe the requests it received, one JSON text a line. A failed start is
// recorded as a test failure and leaves the url empty, so a test must check the url before it
// posts or calls next_request, which uses the process unchecked. The tests then compare the
// outcome on the client's side with the request as the webhook saw it.
struct Webhook {
    explicit Webhook(const nlohmann::json& script) {
        auto started =
            test_engine::ChildProcess::start({"python3", VELMORA_WEBHOOK_PEER, script.dump()}, {});
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        process.emplace(std::move(*started));
        std::string seen;
        if (!process->read_stdout_until("\n", &seen)) {
            ADD_FAILURE() << "the webhook did not start: " << seen;
            return;
        }
        // The port is what stands between the first five characters and the line end: with the
        // newline at index 9, the length is 9 - 5 = 4 digits.
        url = "http://127.0.0.1:" + seen.substr(5, seen.find('\n') - 5) + "/api/webhooks/1/token";
    }
    // The next request the webhook took apart.
    nlohmann::json next_request() {
        std::string seen;
        // Without a complete line the result is a JSON null, and nothing is parsed.
        if (!process->read_stdout_until("\n", &seen)) return nullptr;
        return nlohmann::json::parse(seen.substr(0, seen.find('\n')));
    }
    std::optional<test_engine::ChildProcess> process;
    std::string url;
};

// Plain http has to be allowed here, since a client with default options refuses the webhook's
// address, as the last test shows.
std::unique_ptr<WebhookClient> loopback_client(std::chrono::milliseconds timeout = 20s) {
    CurlClientOptions options;
    options.allow_loopback_http = true;
    options.timeout = timeout;
    return make_curl_webhook_client(options);
}

// The angle brackets and "@" make the two escapings differ: a picture's description keeps
// "<Alex>", while message content turns it into "<Alex\>". Both get a joiner after "@".
const std::vector<chat_image::ChatLine> lines = {
    {{"<Alex> ", white, false}, {"hi @all", white, false}}};

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string out;
    // Two digits a byte, zero-padded, so 5 becomes "05" and the digest keeps its 64 digits.
    for (auto b : digest) out += fmt::format("{:02x}", b);
    return out;
}

// A macro, because FAIL and GTEST_SKIP return from the function they stand in; inside a helper
// they would end the helper and let the test run on. With CI set, a missing python3 fails the
// test, so the checks cannot drop out there unnoticed.
#define REQUIRE_PYTHON()                                                  \
    if (!velmora::testing::have_program("python3")) {                     \
        if (std::getenv("CI") != nullptr) FAIL() << "python3 is missing"; \
        GTEST_SKIP() << "python3 runs the loopback webhook";              \
    }

TEST(WebhookPeer, TheMultipartBodyReadsBackAsPayloadAndPicture) {
    REQUIRE_PYTHON();
    // One answer: nothing is left in the rate-limit bucket and it resets in 7.25 s, which must put
    // the next post 7250 ms ahead.
    Webhook webhook(nlohmann::json::array(
        {{{"status", 200},
          {"headers", {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "7.25"}}}}}));
    ASSERT_FALSE(webhook.url.empty());
    std::vector<std::uint8_t> png(3000);
    // Counting in sevens modulo 256 runs through all byte values, zero included. Neighbours differ
    // by 7, so "\r\n" never arises by itself; it is planted at 100 to show that a line end inside
    // the picture does not upset the multipart reader.
    for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<std::uint8_t>(i * 7);
    png[100] = '\r';
    png[101] = '\n';
    velmora::testing::ManualClock clock;
    auto client = loopback_client();
    std::optional<platform::Clock::time_point> next;
    const auto outcome = post_batch(
        *client, webhook.url, lines, [&](const auto&) { return std::optional(png); }, next, clock);
    EXPECT_EQ(outcome.kind, PostOutcome::Kind::delivered) << outcome.text;
    ASSERT_TRUE(next);
    EXPECT_EQ(*next - clock.now(), 7250ms) << "rate-limit headers are read whatever their case";
    const auto request = webhook.next_request();
    EXPECT_EQ(request["path"], "/api/webhooks/1/token");
    EXPECT_EQ(request["user_agent"], "velmora-server/0.1.0");
    EXPECT_EQ(request["multipart"], true);
    ASSERT_EQ(request["parts"].size(), 2U);
    EXPECT_EQ(request["parts"][0]["name"], "payload_json");
    // The joiner and "all" are separate literals because "a" is a hex digit and would extend the
    // escape before it.
    EXPECT_EQ(request["parts"][0]["json"],
              (nlohmann::json{{"allowed_mentions", {{"parse", nlohmann::json::array()}}},
                              {"attachments",
                               {{{"description",
                                  "<Alex> hi @\xE2\x80\x8D"
                                  "all"},
                                 {"filename", "chat.png"},
                                 {"id", 0}}}}}));
    EXPECT_EQ(request["parts"][1]["name"], "files[0]");
    EXPECT_EQ(request["parts"][1]["filename"], "chat.png");
    EXPECT_EQ(request["parts"][1]["type"], "image/png");
    EXPECT_EQ(request["parts"][1]["size"], 3000);
    EXPECT_EQ(request["parts"][1]["sha256"], sha256_hex(png));
}

TEST(WebhookPeer, AnswersFromTheScript) {
    REQUIRE_PYTHON();
    struct Case {
        std::string name;
        nlohmann::json script;
        PostOutcome::Kind kind;
        std::string text;
        int requests;
    };
    // The last number is how many requests must arrive: the 429 row needs two, the first post and
    // its repeat. The hang counts one, since the request was received although no answer came.
    const std::vector<Case> cases = {
        {"a JSON body without a picture", {{{"status", 204}}}, PostOutcome::Kind::delivered, "", 1},
        {"429 then 200",
         {{{"status", 429}, {"body", R"({"retry_after": 0.5})"}}, {{"status", 200}}},
         PostOutcome::Kind::delivered,
         "",
         2},
        {"401", {{{"status", 401}}}, PostOutcome::Kind::refused, "", 1},
        {"403", {{{"status", 403}}}, PostOutcome::Kind::refused, "", 1},
        {"404", {{{"status", 404}}}, PostOutcome::Kind::refused, "", 1},
        {"500", {{{"status", 500}}}, PostOutcome::Kind::failed, "the webhook answered 500", 1},
        {"a hang",
         {{{"hang", 30}}},
         PostOutcome::Kind::failed,
         "Discord can't be reached (Timeout was reached)",
         1},
    };
    for (const auto& c : cases) {
        Webhook webhook(c.script);
        ASSERT_FALSE(webhook.url.empty());
        velmora::testing::ManualClock clock(velmora::testing::ManualClock::Mode::auto_advance);
        // The hang is cut short: the client's whole-request limit is what is under test.
        auto client = loopback_client(c.name == "a hang" ? 300ms : 20s);
        std::optional<platform::Clock::time_point> next;
        // An empty renderer makes post_batch send the text as JSON content.
        const auto outcome = post_batch(*client, webhook.url, lines, {}, next, clock);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        // A repeated post must carry the same content as the first, so the retry is checked in
        // full too.
        for (int i = 0; i < c.requests; ++i) {
            const auto request = webhook.next_request();
            EXPECT_EQ(request["content_type"], "application/json") << c.name;
            EXPECT_EQ(request["payload"]["content"],
                      "<Alex\\> hi @\xE2\x80\x8D"
                      "all")
                << c.name;
        }
        // Ends this case's webhook before the next one starts; after a hang the client has given
        // up, but the webhook need not have.
        webhook.process->kill_now();
    }
}

// Uses default options and starts no webhook: the refusal comes from the address's scheme, with
// the reason handed back through the error argument.
TEST(WebhookPeer, PlainHttpIsRefusedUnlessATestAllowsIt) {
    auto client = make_curl_webhook_client();
    std::string error;
    EXPECT_FALSE(client->post({"http://127.0.0.1:9/x", "application/json", "{}"}, error));
    EXPECT_EQ(error, "the webhook address is not https");
}

}  // namespace
}  // namespace velmora::server::discord::test
