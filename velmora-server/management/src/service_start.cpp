// The management service's start.
#include "velmora/server/management/service_start.hpp"

#include <fmt/format.h>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/server/management/connection.hpp"
#include "velmora/server/management/method_handlers.hpp"
#include "velmora/server/management/notifications.hpp"
#include "velmora/server_files/random_source.hpp"
#include "velmora/server_files/server_properties.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_edit.hpp"
#include "velmora/server_launch/settings_properties.hpp"

namespace velmora::server::management {
namespace {

// Brings the management service up in a fixed order: settings, secret, TLS keystore, listening
// socket, handlers and notifier, and last the three threads. A failing step ends the start with a
// ManagementFailed that carries the message, and a disabled service ends it early as
// ManagementOff. Values generated on the way are stored in server.toml before they are used. One
// Runtime, captured by each thread, keeps the service, heartbeat, queue and listener alive after
// the function returns.
constexpr std::string_view tls_failure =
    "Failed to configure TLS for the server management protocol";
// Applies to each of the three threads started below.
constexpr std::size_t service_thread_stack = 512 * 1024;

// Exactly 40 ASCII letters or digits. Generated and configured secrets both pass through it.
bool valid_secret(std::string_view secret) {
    if (secret.size() != 40) return false;
    for (const char c : secret)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Pieces are neither trimmed nor filtered: "a,,b" gives "a", "" and "b", and an empty text gives
// one empty piece. At the last piece comma is npos, which substr takes as "to the end".
std::vector<std::string> cut_at_commas(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

void log_tls_help(ServerState& state) {
    for (const auto* line :
         {"To use TLS for the management server, please follow these steps:",
          "1. Set the server property 'management-server-tls-enabled' to 'true' to enable TLS",
          "2. Create a keystore file of type PKCS12 containing your server certificate and private "
          "key",
          "3. Set the server property 'management-server-tls-keystore' to the path of your "
          "keystore file",
          "4. Set the keystore password via the environment variable "
          "'MINECRAFT_MANAGEMENT_TLS_KEYSTORE_PASSWORD', or server property "
          "'management-server-tls-keystore-password'"})
        state.log("INFO", line);
}

server_launch::SettingsChange property_change(std::string_view key, std::string value) {
    return {"properties", std::string(key), server_launch::toml::Value(std::move(value))};
}

// Everything the service's threads share for the rest of the process.
struct Runtime {
    std::shared_ptr<ManagementService> service;
    std::shared_ptr<Heartbeat> heartbeat;
    std::shared_ptr<NotificationQueue> queue;
    std::shared_ptr<platform::Listener> listener;
    std::atomic<bool> stop{false};  // never set: the threads end with the process
};

}  // namespace

ManagementStart start_management(const std::shared_ptr<ServerState>& state) {
    const auto& folder = state->folder();
    const auto fail = [](std::string message) { return ManagementFailed{std::move(message)}; };
    auto settings = server_launch::Settings::load(folder);
    if (!settings) return fail(settings.error().message);
    // Writes server.properties from the settings before the file is read back below, so the model
    // reflects what the settings hold now.
    if (auto written = server_launch::write_server_properties(*settings, folder); !written)
        return fail(written.error().message);
    auto raw = server_launch::read_properties_file(folder / "server.properties");
    if (!raw) return fail(raw.error().message);
    // Has to be asked before raw is moved into the model. The answer decides whether a secret is
    // generated.
    const bool has_secret = raw->get("management-server-secret").has_value();
    auto rng = server_files::SplitMix64::from_os();
    auto model = server_files::ServerProperties::from_properties(std::move(*raw), rng);
    if (!model) return fail(model.error().message);
    // Left before any secret or keystore is created, so a disabled service adds neither.
    if (!model->management_server_enabled) return ManagementOff{};

    std::string secret = model->management_server_secret;
    // A secret that is present is not replaced here. A new one is drawn from the operating
    // system's random source, not from the SplitMix64 above, and must be stored before the start
    // goes on; otherwise clients would face a different secret at the next start.
    if (!has_secret) {
        server_files::OsRandom os(server_files::system_os_bytes());
        secret = server_files::generate_secret(os);
        const auto change = property_change("management-server-secret", secret);
        if (auto stored = server_launch::edit_server_toml(folder, std::span(&change, 1)); !stored)
            return fail(stored.error().message);
    }
    if (!valid_secret(secret))
        return fail("Invalid management server secret, must be 40 alphanumeric characters");

    // Stays empty when TLS is off, and the service then runs without it.
    std::optional<ManagementTls> tls;
    if (model->management_server_tls_enabled) {
        std::string path = model->management_server_tls_keystore;
        std::string password;
        // TLS without a keystore path means one is created here for the configured host. Its path
        // and password go into a single edit, because either is useless without the other.
        if (path.empty()) {
            auto created = create_management_keystore(folder, model->management_server_host);
            if (!created) return fail(created.error().message);
            path = std::string(default_keystore_path);
            password = std::move(*created);
            const std::array changes{
                property_change("management-server-tls-keystore", path),
                property_change("management-server-tls-keystore-password", password)};
            if (auto stored = server_launch::edit_server_toml(folder, changes); !stored)
                return fail(stored.error().message);
        } else {
            password = management_keystore_password(model->management_server_tls_keystore_password,
                                                    keystore_password_from_environment());
        }
        // A keystore created just now is loaded in the same way as a configured one, so both meet
        // the same checks.
        auto loaded = load_management_keystore(folder, path, password);
        if (!loaded) {
            log_tls_help(*state);
            return fail(fmt::format("{}: {}", tls_failure, loaded.error().message));
        }
        tls = std::move(*loaded);
    }

    auto runtime = std::make_shared<Runtime>();
    runtime->service = std::make_shared<ManagementService>();
    // The configuration is filled in through this reference before any thread starts, so these
    // writes need no lock.
    auto& service = *runtime->service;
    service.state = state;
    service.config.secret = std::move(secret);
    service.config.allowed_origins = cut_at_commas(model->management_server_allowed_origins);
    service.config.tls = std::move(tls);
    // tls has been moved from, so the test and the fingerprint go through the configuration. The
    // logged fingerprint lets an operator compare the certificate a client is shown.
    if (service.config.tls)
        state->log("INFO", fmt::format("Management server TLS certificate SHA-256: {}",
                                       service.config.tls->fingerprint));

    const auto& host = model->management_server_host;
    const auto port = static_cast<std::uint16_t>(model->management_server_port & 0xFFFF);
    auto resolved = platform::resolve_tcp(host, port);
    if (!resolved || resolved->empty())
        return fail(fmt::format("management-server-host: can't resolve {}", host));
    // Only the first resolved address is bound; the others are not tried.
    const auto address = resolved->front();
    // Bound before the notifier is installed, so a port already in use leaves the server's state
    // without one.
    auto listener = platform::Listener::bind(address);
    if (!listener)
        return fail(fmt::format("the management server can't listen on {}: {}", address.to_string(),
                                core::system_error_text(listener.error())));
    // Asked while the listener is still here, as it is moved away below. With port 0 the system
    // picks the port, and only this address tells which.
    auto local = listener->local_address();
    if (!local) return fail(core::system_error_text(local.error()));
    runtime->listener = std::make_shared<platform::Listener>(std::move(*listener));

    runtime->heartbeat = std::make_shared<Heartbeat>(model->status_heartbeat_interval);
    // The table and the heartbeat thread share one Heartbeat, which is how a change made by a
    // client reaches the running count.
    add_management_methods(service.methods, runtime->heartbeat);
    runtime->queue = std::make_shared<NotificationQueue>();
    // Done before the sender thread exists; notifications raised in between wait in the queue.
    install_notifications(*state, runtime->queue);

    // The aliasing constructor: it points at the clients member but shares ownership of the whole
    // service, so the list cannot go while a thread holds it.
    const std::shared_ptr<const ManagementClients> clients(runtime->service,
                                                           &runtime->service->clients);
    auto started = platform::start_detached_thread(
        "management-heartbeat", service_thread_stack, [runtime, state, clients] {
            management_heartbeat_thread(state, runtime->heartbeat, clients, runtime->stop);
        });
    // Each thread is started only if the one before it was. The listener comes last, so no client
    // is accepted before the heartbeat and the sender have been started.
    if (started)
        started = platform::start_detached_thread(
            "management-notify", service_thread_stack,
            [runtime, clients] { management_notify_thread(runtime->queue, clients); });
    if (started)
        started = platform::start_detached_thread("management", service_thread_stack, [runtime] {
            management_listener_thread(*runtime->listener, runtime->service, runtime->stop);
        });
    if (!started) return fail(core::system_error_text(started.error()));
    // Hands back the address actually bound, which may differ from the configured one.
    return ManagementRunning{*local};
}

}  // namespace velmora::server::management
