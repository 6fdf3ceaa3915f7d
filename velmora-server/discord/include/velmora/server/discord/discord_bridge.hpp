// The thread "discord": follows the event log, turns the wanted events into chat lines,
// collects the lines of two seconds (at most 20, and a line counting the rest) and posts them
// as one webhook message. It stops for good when the webhook is refused (401, 403, 404).
// `run` starts it once and keeps the handle; dropping the handle (tests do) stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/platform/clock.hpp"
#include "velmora/server/discord/webhook_client.hpp"
#include "velmora/server/discord/webhook_post.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::discord {

struct DiscordOptions {
    platform::Clock* clock = nullptr;  // the state's clock when null
    // Makes the thread's one client; libcurl's when empty.
    std::function<std::unique_ptr<WebhookClient>()> make_client;
    // Draws a batch; the built-in chat picture when empty.
    ChatRenderer render;
};

class DiscordBridge {
  public:
    ~DiscordBridge();
    DiscordBridge(const DiscordBridge&) = delete;
    DiscordBridge& operator=(const DiscordBridge&) = delete;

    // The id of the newest event the thread has taken into its batch.
    [[nodiscard]] std::uint64_t seen() const;
    // True once a refusal has ended the thread.
    [[nodiscard]] bool ended() const;

    struct Shared;

  private:
    friend std::unique_ptr<DiscordBridge> start_discord_bridge(std::shared_ptr<ServerState>,
                                                               server_launch::Discord,
                                                               DiscordOptions);
    DiscordBridge() = default;
    std::shared_ptr<Shared> shared_;
};

// Null, with nothing logged, when the bridge is off (`enabled` false or a blank webhook).
[[nodiscard]] std::unique_ptr<DiscordBridge> start_discord_bridge(
    std::shared_ptr<ServerState> state, server_launch::Discord settings,
    DiscordOptions options = {});

}  // namespace velmora::server::discord
