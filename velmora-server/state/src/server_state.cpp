// The shared server state: each group under its own short-held lock.
#include "velmora/server/server_state.hpp"

#include <fmt/chrono.h>
#include <cstdio>
#include <ctime>

#include "velmora/server/supervisor_log.hpp"

namespace velmora::server {
namespace {

void print_to_stdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

ServerState::ServerState(Key, std::filesystem::path folder,
                         std::optional<update::ReleaseLayout> release, Options options)
    : folder_(std::move(folder)),
      release_(std::move(release)),
      clock_(options.clock != nullptr ? options.clock : &platform::Clock::system()),
      print_(options.print ? std::move(options.print)
                           : std::function<void(std::string_view)>(print_to_stdout)),
      started_(clock_->now()) {}

std::shared_ptr<ServerState> ServerState::create(std::filesystem::path folder,
                                                 std::optional<update::ReleaseLayout> release,
                                                 Options options) {
    return std::make_shared<ServerState>(Key{}, std::move(folder), std::move(release),
                                         std::move(options));
}

std::shared_ptr<ServerState> ServerState::create_for_dir(std::filesystem::path folder,
                                                         Options options) {
    return create(std::move(folder), update::ReleaseLayout::detect(), std::move(options));
}

Phase ServerState::phase() const {
    std::lock_guard lock(status_mutex_);
    return status_.phase;
}

void ServerState::set_phase(Phase phase) {
    // Two threads may set the phase at once (the output reader "running", the session
    // "stopping" as soon as it sees it): their events must not pass each other.
    std::lock_guard ordered(phase_mutex_);
    {
        std::lock_guard lock(status_mutex_);
        status_.phase = phase;
    }
    events_.push("phase", {{"phase", std::string(phase_name(phase))}});
}

bool ServerState::set_phase_if(Phase phase, const std::function<bool(const StatusRecord&)>& when) {
    std::lock_guard ordered(phase_mutex_);
    {
        std::lock_guard lock(status_mutex_);
        if (!when(status_)) return false;
        status_.phase = phase;
    }
    events_.push("phase", {{"phase", std::string(phase_name(phase))}});
    return true;
}

StatusRecord ServerState::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void ServerState::set_sample(nlohmann::json sample) {
    std::lock_guard lock(status_mutex_);
    status_.sample = std::move(sample);
}

bool ServerState::game_is_up() const {
    std::lock_guard lock(status_mutex_);
    if (status_.phase != Phase::running || !status_.engine_pid) return false;
    const auto& sample = status_.sample;
    if (!sample.is_object()) return false;
    const auto pid = sample.find("pid");
    if (pid == sample.end() || !pid->is_number_integer()) return false;
    if (pid->is_number_unsigned()) {
        if (pid->get<std::uint64_t>() != *status_.engine_pid) return false;
    } else {
        const auto value = pid->get<std::int64_t>();
        if (value < 0 || static_cast<std::uint64_t>(value) != *status_.engine_pid) return false;
    }
    const auto game = sample.find("game");
    return game != sample.end() && !game->is_null();
}

void ServerState::log(std::string_view level, std::string_view message) {
    const auto seconds = std::chrono::system_clock::to_time_t(clock_->wall_now());
    std::string line = supervisor_log_line(fmt::localtime(seconds), level, message);
    print_(line);
    record_log_line(line);
}

void ServerState::record_log_line(std::string_view line) {
    events_.push_log_line(line);
    log_ring_.append(line);
}

void ServerState::record_log_lines(std::span<const std::string_view> lines) {
    events_.push_log_lines(lines);
    log_ring_.append(lines);
}

void ServerState::set_restore_request(RestoreRequest request) {
    std::lock_guard lock(restore_mutex_);
    restore_request_ = std::move(request);
}

std::optional<RestoreRequest> ServerState::take_restore_request() {
    std::lock_guard lock(restore_mutex_);
    return std::exchange(restore_request_, std::nullopt);
}

UpdateStatus ServerState::update_status_snapshot() const {
    std::lock_guard lock(update_mutex_);
    return update_;
}

std::optional<PendingSwitch> ServerState::take_pending_switch() {
    std::lock_guard lock(update_mutex_);
    return std::exchange(update_.pending_switch, std::nullopt);
}

void ServerState::request_switch(std::string version, std::chrono::nanoseconds uptime_limit) {
    {
        std::lock_guard lock(update_mutex_);
        update_.busy = fmt::format("Restarting the game on {}", version);
        update_.pending_switch = PendingSwitch{std::move(version), uptime_limit};
    }
    restart_requested.store(true);
}

void ServerState::finish_update(bool ok, std::string text) {
    {
        std::lock_guard lock(update_mutex_);
        update_.busy.reset();
        if (ok) update_.available.reset();
        update_.last_ok = ok;
        update_.last_text = text;
        ++update_.finished;
    }
    log(ok ? "INFO" : "ERROR", text);
}

void ServerState::set_management_notifier(ManagementNotifier notifier) {
    std::lock_guard lock(notifier_mutex_);
    notifier_ = std::move(notifier);
}

void ServerState::notify_management(std::string_view name,
                                    const std::optional<nlohmann::json>& params) {
    ManagementNotifier notifier;
    {
        std::lock_guard lock(notifier_mutex_);
        notifier = notifier_;
    }
    if (notifier) notifier(name, params);
}

void ServerState::push_history_point(nlohmann::json point) {
    std::lock_guard lock(history_mutex_);
    if (history_.size() >= history_capacity) history_.pop_front();
    history_.push_back(std::move(point));
}

std::vector<nlohmann::json> ServerState::history_since(std::uint64_t since_seconds) const {
    std::lock_guard lock(history_mutex_);
    std::vector<nlohmann::json> points;
    for (const auto& point : history_) {
        const auto t = point.find("t");
        if (t != point.end() && t->is_number_unsigned() &&
            t->get<std::uint64_t>() > since_seconds) {
            points.push_back(point);
        }
    }
    return points;
}

}  // namespace velmora::server
