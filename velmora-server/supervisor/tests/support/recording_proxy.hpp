// A stand-in for the player proxy that notes, in order, each event of the game's life it is
// told: "started 42", "up", "hold" or "hold 42", "expect stop", "ended hold" or "ended stop".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server/proxy_life.hpp"

namespace velmora::server::supervisor {

class RecordingProxy final : public ProxyLife {
  public:
    // The events so far that begin with `prefix`.
    [[nodiscard]] std::vector<std::string> events(std::string_view prefix = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e.starts_with(prefix)) out.push_back(e);
        return out;
    }
    // Runs after each event is noted, on the caller's thread; set it before the server runs.
    std::function<void(const std::string& event)> on_event;

    void game_started(std::uint32_t pid) override { note("started " + std::to_string(pid)); }
    void game_up() override { note("up"); }
    void hold_for_restart(std::optional<std::uint32_t> pid) override {
        note(pid ? "hold " + std::to_string(*pid) : "hold");
    }
    void expect_stop() override { note("expect stop"); }
    void game_ended(bool stop) override { note(stop ? "ended stop" : "ended hold"); }

  private:
    void note(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        if (on_event) on_event(event);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;  // guarded by mutex_
};

}  // namespace velmora::server::supervisor
