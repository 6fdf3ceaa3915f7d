// A management listener on a loopback port with stand-in methods, for tests that connect to
// it as clients do.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "velmora/server/management/connection.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::management::test {

// Forty letters and digits, the form that start_management accepts. Here it goes straight into the
// config, so nothing checks it on the way.
inline constexpr const char* secret = "Zq2vG9rP3cZ7nR8qE4eS5gP0xG8sQ2yC6uI4uMpN";
inline constexpr const char* allowed_origin = "https://panel.example";

class Service {
  public:
    explicit Service(bool tls = false, const char* host = "127.0.0.1") {
        // State and config are filled in before the listener thread starts, because that thread
        // reads them through the shared service.
        service->state = ServerState::create(dir.path(), std::nullopt);
        service->state->set_phase(Phase::running);
        service->config.secret = secret;
        service->config.allowed_origins = {allowed_origin};
        if (tls) {
            auto password = create_management_keystore(dir.path(), "");
            service->config.tls =
                *load_management_keystore(dir.path(), default_keystore_path, *password);
        }
        // The stand-ins answer with the connection's number and what they were given.
        service->methods.add(
            "server/status",
            [](const ManagementCall& call) -> std::expected<nlohmann::json, RpcError> {
                // The number lets a test tell which of several connections an answer came from.
                return nlohmann::json{{"connection", call.connection}};
            });
        service->methods.add(
            "allowlist/add",
            [](const ManagementCall& call) -> std::expected<nlohmann::json, RpcError> {
                return call.parameter;
            });
        // Port 0 lets the system pick a free port, so the real number can be read back only after
        // the bind, and tests can run side by side.
        auto bound = platform::Listener::bind(*platform::SocketAddress::from_literal(host, 0));
        listener = std::move(*bound);
        port = listener.local_address()->port();
        // Started last: the thread uses listener, service and stop through this object, which
        // therefore has to stay in place until the join.
        thread = std::thread([this] { management_listener_thread(listener, service, stop); });
    }
    ~Service() {
        // The order matters: the accept loop ends first, then shutting down the streams wakes
        // connection threads blocked in a read, and the wait lets them finish before the members
        // go.
        stop.store(true);
        thread.join();
        for (const auto& [number, client] : service->clients.snapshot()) client->stream->shutdown();
        wait_until_idle(*service);
    }
    // Without this overload, Service("::1") would convert the pointer to bool and build a TLS
    // service on 127.0.0.1.
    explicit Service(const char* host) : Service(false, host) {}
    [[nodiscard]] std::string url(bool tls = false) const {
        return (tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port) + "/";
    }
    // Waits until exactly `n` connection threads are live.
    void wait_for_live(std::size_t n) {
        // The count is compared under the mutex, and there is no time limit: a count that is never
        // reached blocks the test.
        std::unique_lock lock(service->admission_mutex);
        service->admission_changed.wait(lock, [&] { return service->live == n; });
    }

    // Declared first and so destroyed last: the folder outlives the listener and this object's
    // hold on the service.
    velmora::testing::TempDir dir;
    std::shared_ptr<ManagementService> service = std::make_shared<ManagementService>();
    platform::Listener listener;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace velmora::server::management::test
