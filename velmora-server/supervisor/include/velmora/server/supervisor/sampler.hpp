// The status sampler: once a second it measures the game process (CPU and resident memory),
// asks the running game for "server-status", and keeps the latest sample and a history of
// 600 points in the shared state. It logs nothing: whatever fails only leaves values null.
// No lock is held during a measurement or a request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora/server/server_state.hpp"

namespace velmora::server::supervisor {

// One open status connection to the game.
class StatusConnection {
  public:
    virtual ~StatusConnection() = default;
    // The reply to "server-status", or nothing when the request failed.
    [[nodiscard]] virtual std::optional<nlohmann::json> server_status() = 0;
};

struct SamplerProbes {
    std::function<std::expected<double, std::error_code>(std::uint32_t pid)> cpu_seconds;
    std::function<std::expected<std::uint64_t, std::error_code>(std::uint32_t pid)> resident_bytes;
    // Opens an authenticated connection to the game of the folder, or nothing.
    std::function<std::unique_ptr<StatusConnection>(const std::filesystem::path& folder,
                                                    platform::Clock& clock)>
        connect;

    // The operating system's measurements and the engine control client.
    [[nodiscard]] static SamplerProbes system();
};

class Sampler {
  public:
    Sampler(std::shared_ptr<ServerState> state, SamplerProbes probes);

    // One cycle without the one-second sleep before it.
    void cycle();

    // Sleeps a second on the state's clock and runs a cycle, for ever.
    [[noreturn]] void run();

  private:
    struct CpuReading {
        std::uint32_t pid;
        double cpu_seconds;
        platform::Clock::time_point at;
    };

    std::shared_ptr<ServerState> state_;
    SamplerProbes probes_;
    std::unique_ptr<StatusConnection> connection_;
    std::optional<CpuReading> previous_;
};

// The history point of one cycle, from the game's reply (or none) and the measurements.
[[nodiscard]] nlohmann::json history_point(std::uint64_t t,
                                           const std::optional<nlohmann::json>& reply,
                                           const nlohmann::json& rss_bytes,
                                           const nlohmann::json& cpu_percent);

// The body of the "sampler" thread.
[[noreturn]] void sampler_thread(std::shared_ptr<ServerState> state);

}  // namespace velmora::server::supervisor
