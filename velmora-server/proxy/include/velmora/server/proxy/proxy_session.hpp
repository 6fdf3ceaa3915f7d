// One admitted player: the hold record, the game connection it is attached to and the
// operations that attach, hold and close it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velmora/core/nbt.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packets/game_profile.hpp"

namespace velmora::server::proxy {

class PlayerProxy;
struct GameState;

inline constexpr std::size_t max_registered_channels = 128;
// The register replay is one payload on a channel the game does not know; the game takes at
// most this many bytes of such a payload, so the names kept, joined, stay within it.
inline constexpr std::size_t max_registered_channel_bytes = 32767;
// The largest client information (a locale of 16 units, then eight short fields) and chat
// session update (a UUID, an expiry, a key of 512 and a signature of 4096 bytes) the game
// reads, and a brand: one string of at most 32767 units. Longer ones are not kept.
inline constexpr std::size_t max_client_information_bytes = 69;
inline constexpr std::size_t max_chat_session_bytes = 4636;
inline constexpr std::size_t max_brand_bytes = 3 + 3 * 32767;

// The game connection's writing half, shared by the session and its game reader.
struct GameWriter {
    explicit GameWriter(protocol::ConnectionWriter w) : writer(std::move(w)) {}
    std::mutex mutex;
    protocol::ConnectionWriter writer;  // guarded by mutex
};

struct HoldState {
    std::optional<std::uint64_t> attached_epoch;
    std::optional<std::vector<std::uint8_t>> client_information;
    std::optional<std::vector<std::uint8_t>> brand;
    std::optional<std::vector<std::uint8_t>> chat_session;
    std::set<std::string> channels;
    std::size_t channel_bytes = 0;  // of the names in `channels`, joined by single zero bytes
    platform::Clock::time_point last_keep_alive{};
    std::optional<platform::Clock::time_point> hold_began;
    std::optional<std::int64_t> pending_keep_alive;
    std::optional<protocol::Stream> game_stream;
    std::shared_ptr<GameWriter> game_writer;
    std::uint64_t generation = 0;
    bool held = true;
    bool client_in_play = false;
    bool start_configuration_sent = false;
    bool finish_configuration_sent = false;
    bool replay_pending = false;
    bool connecting = false;
    bool closed = false;

    // Serverbound configuration packets that re-create the client's settings on a new game.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> replay_packets() const;
    // Id of the disconnect packet fitting the client's protocol state.
    [[nodiscard]] std::int32_t disconnect_id() const;
};

// One packet buffer: the id as a VarInt, then the body.
[[nodiscard]] std::vector<std::uint8_t> encode_packet(std::int32_t id,
                                                      std::span<const std::uint8_t> body);

// Sends play "start configuration" unless already sent; caller holds client and state.
[[nodiscard]] protocol::DecodeResult<void> send_start_configuration(
    HoldState& state, protocol::ConnectionWriter& client);

class ProxySession : public std::enable_shared_from_this<ProxySession> {
  public:
    ProxySession(PlayerProxy& proxy, protocol::ConnectionWriter client,
                 protocol::Stream client_stream, protocol::GameProfile profile,
                 std::string client_ip, std::int32_t intent, bool connecting);

    [[nodiscard]] bool attach_game(protocol::Connection game, std::uint64_t epoch,
                                   std::uint64_t generation, bool replay);
    void read_game(protocol::ConnectionReader reader, std::shared_ptr<GameWriter> writer,
                   std::uint64_t generation);
    void game_lost(std::uint64_t generation);
    // A restart's hold: holds the session if its game connection is of `epoch`.
    void hold_attached(std::uint64_t epoch);
    // Sends a held player away with `text`, only while the game accepts in `epoch` and the
    // session is still held in `generation`.
    void kick_if_held(const core::NbtTag& text, std::uint64_t epoch, std::uint64_t generation);
    // Closes the session and sends the player the disconnect packet with `reason` (an encoded
    // text component), when `may(game, state)` holds under the client, game and state locks.
    // Says whether it did.
    bool disconnect_if(std::span<const std::uint8_t> reason,
                       const std::function<bool(const GameState&, const HoldState&)>& may);
    void close();
    void shut_down(std::optional<protocol::Stream> game_stream);

    // Starts a "Proxy resume" thread when the game accepts and this held session has none.
    void spawn_resume();
    // Body of one resume: logs the player in to the game of `epoch` again and attaches it,
    // unless the session has moved on from `generation`.
    void resume(std::uint64_t epoch, std::uint64_t generation);

    void raise_transition();
    // Waits until transition_signal differs from `seen`.
    void wait_transition(std::uint32_t seen);
    // As wait_transition, but gives up at `deadline` on the proxy's clock.
    void wait_transition_until(std::uint32_t seen, platform::Clock::time_point deadline);

    [[nodiscard]] const protocol::GameProfile& profile() const { return profile_; }
    [[nodiscard]] const std::string& client_ip() const { return client_ip_; }
    [[nodiscard]] std::int32_t intent() const { return intent_; }

    // Lock order: client_mutex, a game writer's mutex, the proxy's game state, state_mutex.
    std::mutex client_mutex;
    protocol::ConnectionWriter client;  // guarded by client_mutex
    std::mutex state_mutex;
    HoldState state;  // guarded by state_mutex
    std::atomic<std::uint32_t> transition_signal{0};

  private:
    // The hold itself, when `still_attached(state, value)` holds under client and state.
    void hold_if(bool (*still_attached)(const HoldState&, std::uint64_t), std::uint64_t value);

    PlayerProxy& proxy_;
    protocol::Stream client_stream_;
    protocol::GameProfile profile_;
    std::string client_ip_;
    std::int32_t intent_;
    std::mutex signal_mutex_;
    std::condition_variable signal_wake_;  // with signal_mutex_
};

}  // namespace velmora::server::proxy
