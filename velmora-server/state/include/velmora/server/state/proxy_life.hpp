// What the server state tells the player proxy about the game's life. The proxy implements
// it, so the state can reach the proxy without linking the proxy's library.
#pragma once

namespace velmora::server {

class ProxyLife {
  public:
    virtual ~ProxyLife() = default;
    // The coming end of the game is a real stop: the players are let go, not held.
    virtual void expect_stop() = 0;
    // The game process has ended; `stop`: for good, else the players wait for the next run.
    virtual void game_ended(bool stop) = 0;
};

}  // namespace velmora::server
