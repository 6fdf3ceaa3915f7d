// The bridge's thread on a hand-driven clock: what it posts, when, and when it stops.
#include <gtest/gtest.h>

#include "discord_harness.hpp"
#include "velmora/server/discord/discord_bridge.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::discord::test {
namespace {

using namespace std::chrono_literals;

// Runs the real bridge thread against a scripted client and a clock the tests move by hand.
// BridgeSetup creates a server state, logs one event that must not be posted and starts the
// bridge. A test pushes events, calls wait_seen, advances the clock and waits for the post or the
// end. wait_seen has to come before the advance: the window starts at the time the thread takes in
// the first line, so advancing too early would leave the batch short of its window.
struct BridgeSetup {
    explicit BridgeSetup(server_launch::Discord settings = with_webhook(),
                         bool builtin_picture = false) {
        state = ServerState::create(dir.path(), std::nullopt,
                                    {.clock = &clock, .print = [this](std::string_view line) {
                                         std::lock_guard lock(log_mutex);
                                         log.emplace_back(line);
                                     }});
        state->events().push("chat", {{"name", "Early"}, {"message", "before the bridge"}});
        DiscordOptions options;
        options.clock = &clock;
        options.make_client = [this] { return std::make_unique<Forward>(client); };
        if (!builtin_picture)
            options.render = [this](const std::vector<chat_image::ChatLine>& lines) {
                // Written on the bridge's thread and read by the test, hence the atomic.
                rendered_rows = lines.size();
                // Only the first bytes of a PNG; the fake renderer's result is never decoded here.
                return std::optional(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
            };
        bridge = start_discord_bridge(state, std::move(settings), options);
    }

    static server_launch::Discord with_webhook() {
        server_launch::Discord settings;
        // The blanks around the address are there to check the trimming.
        settings.webhook = "  https://discord.test/api/webhooks/1/secret-token \n";
        return settings;
    }

    void push_chat(int i) {
        state->events().push("chat", {{"name", "Alex"}, {"message", "line " + std::to_string(i)}});
    }
    // Waits until the thread has taken in every event pushed so far.
    void wait_seen() {
        std::uint64_t last = 0;
        {
            std::lock_guard lock(state->events().mutex);
            last = state->events().last_id();
        }
        while (bridge->seen() < last) std::this_thread::yield();
    }
    [[nodiscard]] std::vector<std::string> lines_with(std::string_view part) {
        // The log is filled by whichever thread logs, the bridge's included.
        std::lock_guard lock(log_mutex);
        std::vector<std::string> out;
        for (const auto& line : log)
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }

    // The bridge owns its client; this hands its calls to the test's.
    struct Forward final : WebhookClient {
        // Holds a plain pointer, so the scripted client and its records outlive the bridge's own
        // client.
        explicit Forward(ScriptedClient& c) : client(&c) {}
        std::optional<WebhookAnswer> post(const WebhookRequest& r, std::string& e) override {
            return client->post(r, e);
        }
        ScriptedClient* client;
    };

    velmora::testing::TempDir dir;
    velmora::testing::ManualClock clock;
    ScriptedClient client{&clock};
    std::atomic<std::size_t> rendered_rows{0};
    std::mutex log_mutex;
    std::vector<std::string> log;
    std::shared_ptr<ServerState> state;
    // Declared last so that it is destroyed first: its destructor waits for the thread, which may
    // still use the client, the clock and the log above.
    std::unique_ptr<DiscordBridge> bridge;
};

TEST(DiscordBridge, IsOffWithoutAWebhookOrWhenDisabled) {
    server_launch::Discord blank;
    // Not empty, but nothing is left of it after trimming.
    blank.webhook = " \t";
    EXPECT_EQ(BridgeSetup(blank).bridge, nullptr);
    auto disabled = BridgeSetup::with_webhook();
    disabled.enabled = false;
    EXPECT_EQ(BridgeSetup(disabled).bridge, nullptr);
}

TEST(DiscordBridge, TwentyFiveLinesInOneWindowAreOneMessageOfTwentyOneRows) {
    BridgeSetup setup;
    ASSERT_TRUE(setup.bridge);
    for (int i = 1; i <= 25; ++i) setup.push_chat(i);
    // It adds no row, yet wait_seen still waits for the cursor to pass its id.
    setup.state->events().push("phase", {{"name", "x"}});  // not a wanted type
    setup.wait_seen();
    // Exactly the batch window is enough, since the bridge holds back only while less time has
    // passed.
    setup.clock.advance(2s);
    setup.client.wait_for_posts(1);
    const auto posted = setup.client.posted();
    EXPECT_EQ(posted[0].url, "https://discord.test/api/webhooks/1/secret-token") << "trimmed";
    // Twenty chat lines and the row that tells how many were skipped.
    EXPECT_EQ(setup.rendered_rows.load(), 21U);
    std::string expected;
    for (int i = 1; i <= 20; ++i) expected += "<Alex> line " + std::to_string(i) + "\n";
    expected += "(5 more lines skipped)";
    EXPECT_EQ(payload_of(posted[0])["attachments"][0]["description"], expected)
        << "the event from before the start is not posted";
}

TEST(DiscordBridge, BatchesAreDrawnAsTheBuiltInChatPicture) {
    // The true leaves the renderer unset, so the thread loads the font and draws a real picture.
    BridgeSetup setup(BridgeSetup::with_webhook(), true);
    ASSERT_TRUE(setup.bridge);
    setup.push_chat(1);
    setup.wait_seen();
    setup.clock.advance(2s);
    setup.client.wait_for_posts(1);
    const auto body = setup.client.posted()[0].body;
    // Looks for the PNG signature right after the part's headers, which shows that the bytes went
    // in unchanged.
    EXPECT_NE(body.find("filename=\"chat.png\"\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n"),
              std::string::npos);
}

TEST(DiscordBridge, ARefusedWebhookStopsTheBridgeForGood) {
    BridgeSetup setup;
    ASSERT_TRUE(setup.bridge);
    // A lone step is repeated for every post, so a bridge that went on would meet 404 again.
    setup.client.script = {{answer(404)}};
    setup.push_chat(1);
    setup.wait_seen();
    setup.clock.advance(2s);
    while (!setup.bridge->ended()) std::this_thread::yield();
    // Can be read at once: the bridge writes this line before it sets ended.
    EXPECT_EQ(
        setup.lines_with("Discord: the webhook answered 404; posting stops until a restart").size(),
        1U);
    EXPECT_TRUE(setup.lines_with("secret-token").empty()) << "the webhook's token is never logged";
}

TEST(DiscordBridge, AFailedPostIsLoggedAndTheNextBatchStillGoes) {
    BridgeSetup setup;
    ASSERT_TRUE(setup.bridge);
    // The first post fails and every later one is delivered.
    setup.client.script = {{answer(500)}, {answer(204)}};
    setup.push_chat(1);
    setup.wait_seen();
    setup.clock.advance(2s);
    setup.client.wait_for_posts(1);
    setup.push_chat(2);
    setup.wait_seen();
    setup.clock.advance(2s);
    setup.client.wait_for_posts(2);
    const auto posted = setup.client.posted();
    EXPECT_EQ(payload_of(posted[1])["attachments"][0]["description"], "<Alex> line 2")
        << "a failed batch is not posted again";
    EXPECT_EQ(setup.lines_with("Discord: the webhook answered 500").size(), 1U);
    const auto times = setup.client.post_times();
    // Both times come from the manual clock, so the gap doesn't depend on the machine's speed.
    EXPECT_GE(times[1] - times[0], 2s);
}

}  // namespace
}  // namespace velmora::server::discord::test
