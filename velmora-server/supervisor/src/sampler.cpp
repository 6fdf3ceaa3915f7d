// The status sampler's cycle.
#include "velmora/server/supervisor/sampler.hpp"

#include <chrono>
#include <cmath>

#include "velmora/platform/process_usage.hpp"
#include "velmora/server/engine_control.hpp"

namespace velmora::server::supervisor {
namespace {

// Samples the engine process and puts each reading into the server state twice, as a point of the
// history and as the latest sample. Sampler::run calls cycle after every sleep of a second; cycle
// takes the pid and phase from the state, reads the process's figures, and asks a running engine
// for its own over a connection kept between cycles. The probe functions separate cycle from the
// platform, and SamplerProbes::system supplies the real ones. A figure that can't be had is stored
// as null and doesn't end the cycle.
class EngineStatusConnection final : public StatusConnection {
  public:
    explicit EngineStatusConnection(EngineControl control) : control_(std::move(control)) {}
    std::optional<nlohmann::json> server_status() override {
        auto reply = control_.request("server-status");
        if (!reply) return std::nullopt;
        return std::move(*reply);
    }

  private:
    EngineControl control_;
};

// A finite number as a double, else null.
nlohmann::json finite_number(const nlohmann::json* value) {
    // The type test comes first because get<double> throws on a string or an object.
    if (value == nullptr || !value->is_number()) return nullptr;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return nullptr;
    return number;
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    // The pointer leads into `object`, so it is good only while that value lives unchanged.
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

SamplerProbes SamplerProbes::system() {
    SamplerProbes probes;
    probes.cpu_seconds = platform::process_cpu_seconds;
    probes.resident_bytes = platform::process_resident_bytes;
    probes.connect = [](const std::filesystem::path& folder,
                        platform::Clock& clock) -> std::unique_ptr<StatusConnection> {
        auto control = EngineControl::connect(folder, clock);
        if (!control) return nullptr;
        return std::make_unique<EngineStatusConnection>(std::move(*control));
    };
    return probes;
}

nlohmann::json history_point(std::uint64_t t, const std::optional<nlohmann::json>& reply,
                             const nlohmann::json& rss_bytes, const nlohmann::json& cpu_percent) {
    nlohmann::json point{{"t", t},
                         {"tps", nullptr},
                         {"mspt", nullptr},
                         {"mspt_p95", nullptr},
                         {"rss_bytes", rss_bytes},
                         {"cpu_percent", cpu_percent},
                         {"players", nullptr}};
    // All keys are already there as null, so a point has the same shape with or without a reply.
    if (!reply || !reply->is_object()) return point;
    point["tps"] = finite_number(member(*reply, "tps"));
    if (const auto* mspt = member(*reply, "mspt"); mspt != nullptr && mspt->is_object()) {
        point["mspt"] = finite_number(member(*mspt, "average"));
        point["mspt_p95"] = finite_number(member(*mspt, "p95"));
    }
    if (const auto* players = member(*reply, "players");
        players != nullptr && players->is_array()) {
        point["players"] = players->size();
    }
    return point;
}

Sampler::Sampler(std::shared_ptr<ServerState> state, SamplerProbes probes)
    : state_(std::move(state)), probes_(std::move(probes)) {}

void Sampler::cycle() {
    const auto status = state_->status();
    if (!status.engine_pid) {
        // With no engine there is no history point either, and nothing of the old process is
        // carried over to the next one.
        connection_.reset();
        previous_.reset();
        state_->set_sample(nullptr);
        return;
    }
    const std::uint32_t pid = *status.engine_pid;

    nlohmann::json cpu_percent = nullptr;
    const auto now = state_->clock().now();
    if (auto cpu = probes_.cpu_seconds(pid)) {
        // A percentage needs two readings of the same process; after a restart the first one only
        // sets the base.
        if (previous_ && previous_->pid == pid) {
            const double seconds = std::chrono::duration<double>(now - previous_->at).count();
            // 0.5 processor seconds spent in 1 second give 50, and 2 spent in 1 second give 200,
            // so several busy cores go over 100.
            const double percent = (*cpu - previous_->cpu_seconds) / seconds * 100.0;
            // Two readings at the same instant divide by zero, and the result stays null.
            if (std::isfinite(percent)) cpu_percent = percent;
        }
        previous_ = CpuReading{pid, *cpu, now};
    } else {
        previous_.reset();
    }

    std::optional<nlohmann::json> reply;
    if (status.phase != Phase::running) {
        connection_.reset();
    } else {
        if (!connection_) connection_ = probes_.connect(state_->folder(), state_->clock());
        if (connection_) {
            reply = connection_->server_status();
            // A connection that gave no reply is dropped, and the next cycle in the running phase
            // connects again.
            if (!reply) connection_.reset();
        }
    }

    nlohmann::json rss_bytes = nullptr;
    if (auto rss = probes_.resident_bytes(pid)) rss_bytes = *rss;

    const auto wall = state_->clock().wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall).count();
    // A wall clock set before 1970 counts as 0, since the cast would turn a negative number into a
    // huge one.
    const std::uint64_t t = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    state_->push_history_point(history_point(t, reply, rss_bytes, cpu_percent));
    state_->set_sample(nlohmann::json{{"pid", pid},
                                      {"rss_bytes", rss_bytes},
                                      {"cpu_percent", cpu_percent},
                                      {"game", reply ? *reply : nlohmann::json(nullptr)}});
}

void Sampler::run() {
    for (;;) {
        state_->clock().sleep_for(std::chrono::seconds(1));
        cycle();
    }
}

void sampler_thread(std::shared_ptr<ServerState> state) {
    Sampler sampler(std::move(state), SamplerProbes::system());
    sampler.run();
}

}  // namespace velmora::server::supervisor
