// Posting one batch: the message's bytes, and what each kind of answer does to the next post.
#include <gtest/gtest.h>

#include "discord_harness.hpp"
#include "velmora/server/discord/formatting_codes.hpp"
#include "velmora/server/discord/webhook_post.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::discord::test {
namespace {

using namespace std::chrono_literals;
using chat_image::ChatLine;

// Checks the exact bytes build_message produces, then how post_batch reacts to scripted answers. A
// ScriptedClient stands in for the network and records the messages and the times they were
// posted, read from a manual clock. The outcome says how the batch ended, and the `next` argument
// carries the earliest time for a following post, or stays unset after a refusal. The two sample
// lines hold Markdown characters, angle brackets and an "@", so that both ways of escaping leave a
// trace.
const std::vector<ChatLine> two_lines = {{{"<Al_x> ", white, false}, {"*hi* @here", white, false}},
                                         {{"Al_x left the game", yellow, false}}};

TEST(WebhookMessage, AMultipartMessageCarriesThePayloadAndThePicture) {
    // The zero in the middle would cut the body short if the picture were handled as a C string.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2};
    const auto message = build_message("https://x/y", two_lines, png);
    EXPECT_EQ(message.content_type, "multipart/form-data; boundary=velmora-discord-bridge-7f3a9c");
    // Compared as text, so member order and the lack of spaces count. The joiner sits in an
    // ordinary literal because raw strings take no escapes; the "\n" in the raw part is therefore
    // JSON's own two-character escape.
    const std::string payload =
        R"({"allowed_mentions":{"parse":[]},"attachments":[{"description":"<Al_x> *hi* @)"
        "\xE2\x80\x8D"
        R"(here\nAl_x left the game","filename":"chat.png","id":0}]})";
    // In multipart syntax the "\r\n" before a boundary belongs to the boundary and not to the
    // part, so the picture's bytes end exactly at their last one. The closing boundary has two
    // more dashes.
    const std::string expected =
        "--velmora-discord-bridge-7f3a9c\r\n"
        "Content-Disposition: form-data; name=\"payload_json\"\r\n"
        "Content-Type: application/json\r\n\r\n" +
        payload +
        "\r\n--velmora-discord-bridge-7f3a9c\r\n"
        "Content-Disposition: form-data; name=\"files[0]\"; filename=\"chat.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        std::string(png.begin(), png.end()) + "\r\n--velmora-discord-bridge-7f3a9c--\r\n";
    EXPECT_EQ(message.body, expected);
}

TEST(WebhookMessage, WithoutAPictureTheTextIsTheEscapedContent) {
    const auto message = build_message("https://x/y", two_lines, std::nullopt);
    EXPECT_EQ(message.content_type, "application/json");
    // Parsed before comparing, so here member order does not matter. Unlike the picture's
    // description, the content has its Markdown escaped.
    EXPECT_EQ(nlohmann::json::parse(message.body),
              (nlohmann::json{
                  {"allowed_mentions", {{"parse", nlohmann::json::array()}}},
                  {"content", "<Al\\_x\\> \\*hi\\* @\xE2\x80\x8Dhere\nAl\\_x left the game"}}));
    // 2000 letters are cut to 1900 plus the ellipsis, 1901 characters, which stays below Discord's
    // limit of 2000 for a message's content.
    const std::vector<ChatLine> long_line = {{{std::string(2000, 'a'), white, false}}};
    EXPECT_EQ(payload_of(build_message("https://x/y", long_line, std::nullopt))["content"],
              std::string(1900, 'a') + "\xE2\x80\xA6");
}

TEST(WebhookPost, TheWebhooksAnswersSetTheNextPost) {
    struct Case {
        std::string name;
        std::vector<ScriptedClient::Step> script;
        PostOutcome::Kind kind;
        std::string text;
        std::optional<std::chrono::milliseconds> next;  // after the last answer; none: unset
        // Measured from the start of the case, with an entry for each post, so the list also fixes
        // the number of attempts.
        std::vector<std::chrono::milliseconds> post_times;
    };
    const auto ok = [](std::map<std::string, std::string> h) {
        return ScriptedClient::Step{answer(200, std::move(h))};
    };
    // A delivered batch spaces the next post by at least 2 s and at most 60 s: with nothing
    // remaining, resets of 0.3, 5.5 and 600 s give 2, 5.5 and 60 s. With one remaining, the reset
    // of 9 s is ignored. After a 429 the body's 90 wins over the header's 3 and is capped, so the
    // repeat goes out at 60000 ms and its success adds 2000. Without either value the wait is 2 s:
    // three posts at 0, 2000 and 4000 ms, then 6000.
    const std::vector<Case> cases = {
        {"delivered", {ok({})}, PostOutcome::Kind::delivered, "", 2000ms, {0ms}},
        {"the bucket is empty for 5.5 s",
         {ok({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", " 5.5 "}})},
         PostOutcome::Kind::delivered,
         "",
         5500ms,
         {0ms}},
        {"a short reset still waits 2 s",
         {ok({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", "0.3"}})},
         PostOutcome::Kind::delivered,
         "",
         2000ms,
         {0ms}},
        {"a reset beyond a minute waits a minute",
         {ok({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", "600"}})},
         PostOutcome::Kind::delivered,
         "",
         60000ms,
         {0ms}},
        {"some left",
         {ok({{"x-ratelimit-remaining", "1"}, {"x-ratelimit-reset-after", "9"}})},
         PostOutcome::Kind::delivered,
         "",
         2000ms,
         {0ms}},
        {"429 with retry_after 90 waits 60 s, then goes through",
         {{answer(429, {{"retry-after", "3"}}, R"({"retry_after":90})")}, ok({})},
         PostOutcome::Kind::delivered,
         "",
         62000ms,
         {0ms, 60000ms}},
        {"429 with the header only",
         {{answer(429, {{"retry-after", "4.5"}})}, ok({})},
         PostOutcome::Kind::delivered,
         "",
         6500ms,
         {0ms, 4500ms}},
        {"three 429s drop the batch",
         {{answer(429)}},
         PostOutcome::Kind::failed,
         "rate limited three times; these lines are dropped",
         6000ms,
         {0ms, 2000ms, 4000ms}},
        {"401", {{answer(401)}}, PostOutcome::Kind::refused, "", std::nullopt, {0ms}},
        {"403", {{answer(403)}}, PostOutcome::Kind::refused, "", std::nullopt, {0ms}},
        {"404", {{answer(404)}}, PostOutcome::Kind::refused, "", std::nullopt, {0ms}},
        {"500",
         {{answer(500)}},
         PostOutcome::Kind::failed,
         "the webhook answered 500",
         2000ms,
         {0ms}},
        {"400",
         {{answer(400)}},
         PostOutcome::Kind::failed,
         "the webhook answered 400",
         2000ms,
         {0ms}},
        {"no answer",
         {{std::nullopt, "Timeout was reached"}},
         PostOutcome::Kind::failed,
         "Discord can't be reached (Timeout was reached)",
         10000ms,
         {0ms}},
    };
    for (const auto& c : cases) {
        // The retry waits have to move this clock, or the posts would all carry the same time.
        velmora::testing::ManualClock clock(velmora::testing::ManualClock::Mode::auto_advance);
        const auto start = clock.now();
        ScriptedClient client(&clock);
        client.script.assign(c.script.begin(), c.script.end());
        std::optional<platform::Clock::time_point> next;
        const auto outcome = post_batch(client, "https://x/y", two_lines, {}, next, clock);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        // A refusal has no text; its status is what tells 401, 403 and 404 apart.
        if (c.kind == PostOutcome::Kind::refused) {
            EXPECT_EQ(outcome.status, c.script[0].answer->status);
        }
        // Must hold before the comparison below, which reads c.next whenever next is set. Being
        // fatal, it also ends the remaining cases.
        ASSERT_EQ(next.has_value(), c.next.has_value()) << c.name;
        if (next) {
            EXPECT_EQ(*next - start, *c.next) << c.name;
        }
        std::vector<std::chrono::milliseconds> times;
        for (const auto t : client.post_times())
            times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - start));
        EXPECT_EQ(times, c.post_times) << c.name;
    }
}

TEST(WebhookPost, ThePictureGoesWithTheMessageWhenOneCanBeMade) {
    velmora::testing::ManualClock clock;
    ScriptedClient client;
    std::optional<platform::Clock::time_point> next;
    const ChatRenderer png = [](const std::vector<ChatLine>& lines) {
        return std::optional(std::vector<std::uint8_t>(lines.size(), 7));
    };
    (void)post_batch(client, "https://x/y", two_lines, png, next, clock);
    (void)post_batch(
        client, "https://x/y", two_lines, [](const auto&) { return std::nullopt; }, next, clock);
    const auto posted = client.posted();
    ASSERT_EQ(posted.size(), 2U);
    EXPECT_TRUE(posted[0].content_type.starts_with("multipart/form-data"));
    EXPECT_NE(posted[0].body.find("\r\n\r\n\x07\x07\r\n--"), std::string::npos);
    EXPECT_EQ(posted[1].content_type, "application/json");
}

}  // namespace
}  // namespace velmora::server::discord::test
