// What the supervisor tells the player proxy about the game's life. The proxy implements it,
// so the state can reach the proxy without linking the proxy's library; the state's own
// ProxyLink passes each event on to the proxy it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::server {

class ProxyLife {
  public:
    virtual ~ProxyLife() = default;
    // A new game run with process `pid` is the one the proxy forwards to.
    virtual void game_started(std::uint32_t pid) = 0;
    // The run is up: the proxy takes players and puts the held ones back in the game.
    virtual void game_up() = 0;
    // The game is about to restart: its players are held; with `pid`, only while that process
    // is the current game.
    virtual void hold_for_restart(std::optional<std::uint32_t> pid) = 0;
    // The coming end of the game is a real stop: the players are let go, not held.
    virtual void expect_stop() = 0;
    // The game process has ended; `stop`: for good (the server ends too), else the players
    // wait for the next run.
    virtual void game_ended(bool stop) = 0;
};

// The one way to the proxy: each event goes to the proxy stored here, under the link's lock
// for the whole call (so events arrive in order and none races the store), and does nothing
// while none is stored.
class ProxyLink final : public ProxyLife {
  public:
    void set(std::shared_ptr<ProxyLife> proxy);
    [[nodiscard]] std::shared_ptr<ProxyLife> get() const;

    void game_started(std::uint32_t pid) override;
    void game_up() override;
    void hold_for_restart(std::optional<std::uint32_t> pid) override;
    void expect_stop() override;
    void game_ended(bool stop) override;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<ProxyLife> proxy_;  // guarded by mutex_
};

}  // namespace velmora::server
