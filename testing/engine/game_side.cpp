// The test engine's game port, as a proxy in front of it sees the game: offline logins with
// signed forwarding data, configuration, the play join, keep-alives and scripted failures.
#include "game_side.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/packets/status.hpp"
#include "velmora/protocol/uuid.hpp"

namespace velmora::test_engine {
namespace {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

// Ids of protocol 777 that the stand-in speaks raw.
constexpr std::int32_t config_finish_id = 3;      // both directions
constexpr std::int32_t config_keep_alive_id = 4;  // both directions
constexpr std::int32_t play_disconnect_id = 32;
constexpr std::int32_t play_login_id = 50;
constexpr std::int32_t play_keep_alive_id = 38;
constexpr std::int32_t forwarding_transaction = 7;

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

class PacketLog {
  public:
    explicit PacketLog(std::filesystem::path path) : path_(std::move(path)) {}
    void write(const nlohmann::json& record) {
        if (path_.empty()) return;
        std::lock_guard lock(mutex_);
        std::ofstream(path_, std::ios::app) << record.dump() << '\n';
    }

  private:
    std::filesystem::path path_;
    std::mutex mutex_;  // serialises appends
};

std::string read_secret(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::vector<std::uint8_t> raw(std::int32_t id, std::span<const std::uint8_t> body = {}) {
    protocol::PacketWriter out;
    out.write_varint(id);
    out.write_bytes(body);
    return std::move(out).into_bytes();
}

// A network NBT compound {"translate": key}, for disconnect reasons in play.
std::vector<std::uint8_t> nbt_text(std::string_view translate) {
    protocol::PacketWriter out;
    out.write_u8(10);
    out.write_u8(8);
    const std::string_view name = "translate";
    out.write_u16(static_cast<std::uint16_t>(name.size()));
    out.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    out.write_u16(static_cast<std::uint16_t>(translate.size()));
    out.write_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(translate.data()), translate.size()));
    out.write_u8(0);
    return std::move(out).into_bytes();
}

struct Forwarded {
    bool signature_ok = false;
    nlohmann::json record;
    protocol::UuidBytes uuid{};
    std::string name;
};

// Checks the HMAC over everything after the first 32 bytes, then reads the fields.
Forwarded check_forwarding(std::span<const std::uint8_t> data, const std::string& secret) {
    Forwarded out;
    if (data.size() < 32) return out;
    std::array<std::uint8_t, 32> expected{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), data.data() + 32,
         data.size() - 32, expected.data(), &length);
    out.signature_ok = CRYPTO_memcmp(expected.data(), data.data(), 32) == 0;
    protocol::PacketReader in(data.subspan(32));
    auto version = in.read_varint();
    auto ip = in.read_string(32767);
    auto uuid = in.read_uuid();
    auto name = in.read_string(16);
    auto count = in.read_varint();
    if (!version || !ip || !uuid || !name || !count) {
        out.signature_ok = false;
        return out;
    }
    nlohmann::json properties = nlohmann::json::array();
    for (std::int32_t i = 0; i < *count; ++i) {
        auto pname = in.read_string(32767);
        auto value = in.read_string(32767);
        auto has_signature = in.read_bool();
        if (!pname || !value || !has_signature) return out;
        nlohmann::json property{{"name", *pname}, {"value", *value}};
        if (*has_signature) {
            auto signature = in.read_string(32767);
            if (!signature) return out;
            property["signature"] = *signature;
        }
        properties.push_back(property);
    }
    out.record = {{"version", *version},
                  {"ip", *ip},
                  {"uuid", protocol::format_uuid(protocol::uuid_from_bytes(*uuid))},
                  {"name", *name},
                  {"properties", properties},
                  {"rest", in.remaining()}};
    out.uuid = *uuid;
    out.name = *name;
    return out;
}

class GameSide {
  public:
    explicit GameSide(const Scenario& scenario)
        : scenario_(scenario), log_(scenario.game_packet_log) {}

    void serve(platform::Socket socket) {
        auto connection = protocol::Connection::configure_socket(std::move(socket));
        if (!connection) return;
        (void)connection->set_read_timeout(std::chrono::seconds(60));
        run(*connection);
    }

  private:
    protocol::DecodeResult<protocol::RawPacket> read(protocol::Connection& c,
                                                     std::string_view state) {
        auto packet = c.read_packet();
        if (packet) log_.write({{"state", state}, {"id", packet->id}, {"body", hex(packet->body)}});
        return packet;
    }

    void run(protocol::Connection& c) {
        auto first = read(c, "handshake");
        if (!first) return;
        auto handshake = protocol::decode_handshake(first->id, first->body, 32767);
        if (!handshake) return;
        if (handshake->intent == 1) return status(c);
        if (handshake->intent == 2 || handshake->intent == 3) return login(c);
    }

    void status(protocol::Connection& c) {
        for (;;) {
            auto packet = read(c, "status");
            if (!packet) return;
            if (packet->id == 0) {
                if (scenario_.game_status_mode == "close") return;
                if (scenario_.game_status_mode == "silent") {
                    while (read(c, "status")) {
                    }
                    return;
                }
                const std::string json =
                    scenario_.game_status.empty()
                        ? R"({"description":{"text":"A Velmora test engine"},"players":{"max":20,"online":0},"version":{"name":"26.3","protocol":777}})"
                        : scenario_.game_status;
                const protocol::ClientboundStatusPacket response{
                    protocol::ClientboundStatusPacket::StatusResponse{json}};
                if (!c.write_packet(response.encode())) return;
            } else if (packet->id == 1) {
                (void)c.write_packet(raw(1, packet->body));
                return;
            } else {
                return;
            }
        }
    }

    void send_login(protocol::Connection& c, ClientboundLoginPacket::Variant packet) {
        (void)c.write_packet(ClientboundLoginPacket{std::move(packet)}.encode());
    }

    void login(protocol::Connection& c) {
        auto start = read(c, "login");
        if (!start) return;
        const auto& mode = scenario_.game_login;
        if (mode == "drop") return;
        if (mode == "silent") {
            while (read(c, "login")) {
            }
            return;
        }
        if (mode == "refuse")
            return send_login(c, ClientboundLoginPacket::Disconnect{scenario_.game_refuse_reason});
        if (mode == "encrypt")
            return send_login(c, ClientboundLoginPacket::Hello{"", {1, 2, 3}, {4, 5, 6, 7}, true});
        if (scenario_.game_compression >= 0) {
            send_login(c, ClientboundLoginPacket::Compression{scenario_.game_compression});
            c.set_compression(scenario_.game_compression);
        }
        send_login(c,
                   ClientboundLoginPacket::CustomQuery{
                       forwarding_transaction, protocol::Identifier("velocity:player_info"), {4}});
        auto answer = read(c, "login");
        if (!answer) return;
        protocol::PacketReader in(answer->body);
        auto decoded = ServerboundLoginPacket::decode(answer->id, in);
        const auto* query =
            decoded ? std::get_if<ServerboundLoginPacket::CustomQueryAnswer>(&decoded->value)
                    : nullptr;
        Forwarded forwarded;
        if (query != nullptr && query->transaction == forwarding_transaction && query->data)
            forwarded = check_forwarding(*query->data, read_secret(scenario_.game_secret_file));
        log_.write({{"forwarding", forwarded.record}, {"signature_ok", forwarded.signature_ok}});
        if (!forwarded.signature_ok)
            return send_login(c, ClientboundLoginPacket::Disconnect{
                                     R"({"text":"Unable to verify player details."})"});
        send_login(c,
                   ClientboundLoginPacket::LoginFinished{
                       protocol::GameProfile{forwarded.uuid, forwarded.name, {}}, forwarded.uuid});
        auto ack = read(c, "login");
        if (!ack || ack->id != 3) return;
        configuration(c);
    }

    void configuration(protocol::Connection& c) {
        if (!c.write_packet(raw(config_finish_id))) return;
        for (;;) {
            auto packet = read(c, "configuration");
            if (!packet) return;
            if (packet->id == config_finish_id) break;
        }
        const std::uint8_t join_body[] = {0, 0, 0, 1};
        if (!c.write_packet(raw(play_login_id, join_body))) return;
        if (scenario_.game_login == "shutdown_kick") {
            (void)c.write_packet(
                raw(play_disconnect_id, nbt_text("multiplayer.disconnect.server_shutdown")));
            return;
        }
        if (scenario_.game_login == "kick") {
            (void)c.write_packet(
                raw(play_disconnect_id, nbt_text("multiplayer.disconnect.kicked")));
            return;
        }
        if (scenario_.game_login == "drop_after_join") return;
        // Keep-alives from a thread of their own; the reader records what the player sends.
        auto writer_stream = c.writer().stream().try_clone();
        if (!writer_stream) return;
        auto [reader, writer] = std::move(c).split();
        std::atomic<bool> done{false};
        std::thread keep_alive([&writer, &done] {
            std::int64_t id = 0;
            while (!done.load()) {
                protocol::PacketWriter body;
                body.write_i64(++id);
                if (!writer.write_packet(raw(play_keep_alive_id, body.bytes()))) break;
                for (int i = 0; i < 20 && !done.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (;;) {
            auto packet = reader.read_packet();
            if (!packet) break;
            log_.write({{"state", "play"}, {"id", packet->id}, {"body", hex(packet->body)}});
        }
        done.store(true);
        writer_stream->shutdown();
        keep_alive.join();
    }

    const Scenario& scenario_;
    PacketLog log_;
};

// The server-port line of a server.properties, as the game reads it at start.
std::optional<std::uint16_t> server_port_from_properties(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("server-port=", 0) != 0) continue;
        const int port = std::stoi(line.substr(12));
        if (port < 0 || port > 65535) break;
        return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

}  // namespace

bool start_game_side(const Scenario& scenario) {
    std::optional<std::uint16_t> port = scenario.game_port;
    if (scenario.game_port_from_properties) {
        port = server_port_from_properties("server.properties");
        if (!port) return false;
    }
    if (!port) return true;
    auto address = platform::SocketAddress::from_literal("127.0.0.1", *port);
    auto listener = platform::Listener::bind(*address, scenario.game_backlog);
    if (!listener) return false;
    if (!scenario.game_port_file.empty()) {
        const auto local = listener->local_address();
        if (!local) return false;
        auto temporary = scenario.game_port_file;
        temporary += ".tmp";
        std::ofstream(temporary, std::ios::trunc) << local->port();
        std::error_code ec;
        std::filesystem::rename(temporary, scenario.game_port_file, ec);
    }
    static GameSide side(scenario);
    std::thread([l = std::move(*listener)]() mutable {
        for (;;) {
            auto socket = l.accept();
            if (!socket) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::thread([s = std::move(*socket)]() mutable { side.serve(std::move(s)); }).detach();
        }
    }).detach();
    return true;
}

}  // namespace velmora::test_engine
