// A player's session: attaching a game connection, the game-to-client relay, holds and closing.
#include "velmora/server/proxy/proxy_session.hpp"

#include <fmt/format.h>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/game_login.hpp"
#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::server::proxy {

namespace {

// Packet ids only have a meaning within a phase, so read_game and disconnect_id choose between the
// config_ and play_ values by the state of the player.
constexpr std::int32_t config_finish = 3;
constexpr std::int32_t config_disconnect = 2;
constexpr std::int32_t play_disconnect = 32;
constexpr std::int32_t play_login = 50;
constexpr std::int32_t play_start_configuration = 120;
constexpr std::int32_t play_chat_session = 10;
// A game that stays silent this long makes read_frame fail, and read_game then treats it as lost.
constexpr auto game_read_timeout = std::chrono::seconds(30);

// Builds a whole plugin message packet: id, channel name, then the raw data up to the end of the
// packet, with no length in front of it.
std::vector<std::uint8_t> channel_payload(std::string_view channel,
                                          std::span<const std::uint8_t> rest) {
    protocol::PacketWriter out;
    out.write_varint(2);
    out.write_string(channel);
    out.write_bytes(rest);
    return std::move(out).into_bytes();
}

// Tells a kick caused by the game shutting down from other kicks by its translation key. A body
// that can't be read, or a reason without that key, gives false, and read_game then relays the
// kick as it came.
bool is_shutdown_kick(std::span<const std::uint8_t> body) {
    protocol::PacketReader in(body);
    auto tag = in.read_nbt();
    if (!tag || !*tag) return false;
    const auto* translate = core::NbtCompound::get(**tag, "translate");
    if (translate == nullptr) return false;
    const auto* text = translate->as_string();
    return text != nullptr && *text == u"multiplayer.disconnect.server_shutdown";
}

}  // namespace

// Puts the id in front of a body that is already encoded. It adds no length or compression, so the
// result is meant for write_packet, towards either side.
std::vector<std::uint8_t> encode_packet(std::int32_t id, std::span<const std::uint8_t> body) {
    protocol::PacketWriter out;
    out.write_varint(id);
    out.write_bytes(body);
    return std::move(out).into_bytes();
}

// Rebuilds what the player has already told a game, so attach_game can repeat it to a new one.
// Parts not stored are skipped, so the list may be empty. It reads shared state, and attach_game
// calls it under state_mutex.
std::vector<std::vector<std::uint8_t>> HoldState::replay_packets() const {
    std::vector<std::vector<std::uint8_t>> out;
    if (client_information) out.push_back(encode_packet(0, *client_information));
    if (brand) out.push_back(channel_payload("minecraft:brand", *brand));
    if (!channels.empty()) {
        std::vector<std::uint8_t> names;
        for (const auto& name : channels) {
            // A zero byte stands between names, with none at either end: "a:b" and "c:d" become
            // a:b, 0, c:d.
            if (!names.empty()) names.push_back(0);
            names.insert(names.end(), name.begin(), name.end());
        }
        out.push_back(channel_payload("minecraft:register", names));
    }
    return out;
}

std::int32_t HoldState::disconnect_id() const {
    // Must be tested first: client_in_play can still be true after the start configuration packet
    // went out, but what follows that packet is read with configuration ids.
    if (start_configuration_sent) return config_disconnect;
    return client_in_play ? play_disconnect : config_disconnect;
}

// Sends the player back to configuration at most once while the flag is set. The flag changes only
// after a successful write; hold_if calls this with client_mutex and state_mutex held.
protocol::DecodeResult<void> send_start_configuration(HoldState& state,
                                                      protocol::ConnectionWriter& client) {
    if (state.start_configuration_sent) return {};
    auto written = client.write_packet(encode_packet(play_start_configuration, {}));
    if (!written) return written;
    state.start_configuration_sent = true;
    return {};
}

ProxySession::ProxySession(PlayerProxy& proxy, protocol::ConnectionWriter client_writer,
                           protocol::Stream client_stream, protocol::GameProfile profile,
                           std::string client_ip, std::int32_t intent, bool connecting)
    : client(std::move(client_writer)),
      proxy_(proxy),
      client_stream_(std::move(client_stream)),
      profile_(std::move(profile)),
      client_ip_(std::move(client_ip)),
      intent_(intent) {
    // Both times come from the proxy's clock, the one attach_game and hold_if read, so the hold
    // limit also counts for a player who has not had a game yet.
    const auto now = proxy.clock().now();
    state.last_keep_alive = now;
    state.hold_began = now;
    state.connecting = connecting;
}

// Joins a logged-in game connection to a held player. The epoch and generation are those the
// caller saw earlier; if either has moved on, the connection is dropped and the session stays
// untouched. A later failure goes through game_lost or close, so false can also mean that the
// session changed.
bool ProxySession::attach_game(protocol::Connection game, std::uint64_t epoch,
                               std::uint64_t generation, bool replay) {
    // A second handle to the same stream, taken before split() consumes the connection. It lets
    // hold_if and close shut the stream down while read_game is blocked reading it.
    auto handle = game.reader().stream().try_clone();
    if (!handle) return false;
    auto [reader, writer_half] = std::move(game).split();
    auto writer = std::make_shared<GameWriter>(std::move(writer_half));
    // Locked before the writer is published in state.game_writer, so a thread that finds it there
    // and takes its mutex waits until the acknowledgement and the replay are written.
    std::unique_lock writer_lock(writer->mutex);
    std::vector<std::vector<std::uint8_t>> replay_list;
    std::uint64_t attached_generation = 0;
    {
        // The game state lock comes before state_mutex, as in disconnect_if. Holding both makes
        // the check and the switch to attached one step.
        auto game_lock = proxy_.lock_game_state();
        const auto& game_state = proxy_.game_state_locked();
        std::lock_guard state_lock(state_mutex);
        const auto now = proxy_.clock().now();
        // The player must be waiting in configuration with no phase change under way, and within
        // the hold limit. With a limit of 60 seconds, an attach at exactly 60 is refused.
        const bool fits = game_state.mode == ProxyMode::Accepting && game_state.epoch == epoch &&
                          !state.closed && state.held && state.generation == generation &&
                          !state.client_in_play && !state.start_configuration_sent &&
                          !state.finish_configuration_sent && state.hold_began &&
                          now - *state.hold_began < proxy_.hold_limit();
        if (!fits) return false;
        if (replay) replay_list = state.replay_packets();
        // Each attach and each hold takes a new number, which retires older threads. Attaching at
        // 4 gives 5, a hold gives 6, and the reader started with 5 then stops.
        attached_generation = ++state.generation;
        state.attached_epoch = epoch;
        state.game_writer = writer;
        state.game_stream = std::move(*handle);
        state.held = false;
        state.hold_began.reset();
        state.replay_pending = replay;
    }
    // The acknowledgement ends the login phase for the game, so it has to go before the replayed
    // configuration packets.
    bool written = static_cast<bool>(writer->writer.write_packet(protocol::ServerboundLoginPacket{
        protocol::ServerboundLoginPacket::LoginAcknowledged{}}.encode()));
    for (const auto& packet : replay_list) {
        if (!written) break;
        written = static_cast<bool>(writer->writer.write_packet(packet));
    }
    // Released before game_lost, which takes client_mutex: read_game takes client_mutex first and
    // a writer's mutex second.
    writer_lock.unlock();
    if (!written) {
        game_lost(attached_generation);
        return false;
    }
    // The closure keeps both the session and the proxy alive, since the session itself holds no
    // ownership of the proxy.
    auto started = platform::start_detached_thread(
        "Proxy game reader", platform::small_thread_stack,
        [self = shared_from_this(), keep = proxy_.weak_from_this().lock(),
         reader = std::make_shared<protocol::ConnectionReader>(std::move(reader)), writer,
         attached_generation] {
            self->read_game(std::move(*reader), writer, attached_generation);
        });
    // Without a reader nothing would relay the game or notice its loss, so the session is closed
    // rather than held.
    if (!started) {
        close();
        return false;
    }
    return true;
}

// Relays one attachment from game to player on its own thread. It blocks on the game without
// holding a lock, then checks the generation under the locks before each write, so a reader left
// over from an earlier game can't reach the player.
void ProxySession::read_game(protocol::ConnectionReader reader, std::shared_ptr<GameWriter> writer,
                             std::uint64_t generation) {
    (void)reader.set_read_timeout(game_read_timeout);
    // Frames the game sent in one burst may wait in the client's writer for the rest of it;
    // they go out before this thread can block on the game.
    bool unflushed = false;
    for (;;) {
        if (unflushed && !reader.frame_buffered()) {
            unflushed = false;
            std::unique_lock client_lock(client_mutex);
            bool closed = false;
            {
                // Checked under client_mutex, which close also needs to set the flag. A closed
                // session skips the flush; its game stream is shut down, so the next read fails
                // and the loop ends.
                std::lock_guard state_lock(state_mutex);
                closed = state.closed;
            }
            const bool flushed = closed || client.flush();
            // close locks client_mutex itself, so it must be free before the call.
            client_lock.unlock();
            if (!flushed) {
                close();
                return;
            }
        }
        auto frame = reader.read_frame();
        if (!frame) {
            game_lost(generation);
            return;
        }
        const std::int32_t id = frame->id;
        // The packets looked at below are read whole; every other one goes to the player as
        // the frame it came in, unless the client's compression differs from the game's.
        std::optional<protocol::PacketView> packet;
        // The phase is not known yet, so ids of both phases are matched. An id 3 during play is
        // read whole too, but the checks on in_play below give it no effect.
        if (id == config_disconnect || id == config_finish || id == play_disconnect ||
            id == play_login || id == play_start_configuration) {
            auto whole = reader.packet_of(*frame);
            if (!whole) {
                game_lost(generation);
                return;
            }
            packet = *whole;
        }
        const bool watched = packet.has_value();
        // Held from the state check until the frame is written, so a hold or close can't come in
        // between and have an old game's frame follow it.
        std::unique_lock client_lock(client_mutex);
        std::unique_lock state_lock(state_mutex);
        if (state.generation != generation || state.held || state.closed) {
            // The frame just read is dropped, but earlier ones were accepted while the attachment
            // was valid and still go out.
            if (unflushed && !state.closed) (void)client.flush();
            return;
        }
        bool chat_follows = false;
        const bool in_play = state.client_in_play;
        if (!in_play && id == config_finish) state.finish_configuration_sent = true;
        if (in_play && id == play_start_configuration) state.start_configuration_sent = true;
        // The first play login after a replayed attach. Clearing the flag makes the chat session
        // go out once per attachment.
        if (in_play && id == play_login && state.replay_pending) {
            state.replay_pending = false;
            chat_follows = true;
        }
        // Must be free before the writer's mutex and the game state lock are taken, because
        // attach_game takes state_mutex after both of them.
        state_lock.unlock();
        std::unique_lock<std::mutex> writer_lock;
        // Taken before the player sees the login packet. Anything the player then sends to the
        // game waits for this mutex and so arrives after the chat session.
        if (chat_follows) writer_lock = std::unique_lock(writer->mutex);
        const bool disconnect = id == (in_play ? play_disconnect : config_disconnect);
        // Both disconnect ids are among those read whole above, so packet is set here. A shutdown
        // kick while the proxy is not stopping means a restart: the player is held and never sees
        // it.
        if (disconnect && is_shutdown_kick(packet->body)) {
            bool stopping = false;
            {
                auto game_lock = proxy_.lock_game_state();
                stopping = proxy_.game_state_locked().mode == ProxyMode::Stopping;
            }
            if (!stopping) {
                if (unflushed) (void)client.flush();
                writer_lock = {};
                client_lock.unlock();
                game_lost(generation);
                return;
            }
        }
        // Only a frame that the client's writer can't take unchanged is unpacked here, to be
        // encoded again for the client.
        if (!packet && !client.takes_frame(*frame)) {
            auto whole = reader.packet_of(*frame);
            if (!whole) {
                if (unflushed) (void)client.flush();
                client_lock.unlock();
                game_lost(generation);
                return;
            }
            packet = *whole;
        }
        // The packets looked at go out at once; the others may wait for the next frame when
        // it is already here.
        const bool more = !watched && reader.frame_buffered();
        const auto written =
            packet ? client.write_packet(packet->packet, more) : client.write_frame(*frame, more);
        // If the expected next frame turns out not to be complete, the top of the loop flushes
        // before it blocks.
        unflushed = more;
        if (!written) {
            writer_lock = {};
            client_lock.unlock();
            close();
            return;
        }
        client_lock.unlock();
        // The player has been told to leave, so the session ends here instead of being held.
        if (disconnect) {
            writer_lock = {};
            close();
            return;
        }
        if (chat_follows) {
            // Read now rather than at attach, so a chat session stored in the meantime is the one
            // sent.
            std::optional<std::vector<std::uint8_t>> chat;
            {
                std::lock_guard again(state_mutex);
                chat = state.chat_session;
            }
            if (chat) (void)writer->writer.write_packet(encode_packet(play_chat_session, *chat));
        }
    }
}

// Decides what losing the game means: a notice and a disconnect when the proxy is stopping, a hold
// otherwise. Both paths compare the generation again under the locks, so a late call from an old
// reader does nothing.
void ProxySession::game_lost(std::uint64_t generation) {
    ProxyMode mode{};
    {
        // The lock ends with this block because disconnect_if takes client_mutex before the game
        // state.
        auto game_lock = proxy_.lock_game_state();
        mode = proxy_.game_state_locked().mode;
    }
    if (mode == ProxyMode::Stopping) {
        // The game went without its shutdown kick: the player still learns why.
        protocol::PacketWriter notice;
        notice.write_nbt(stop_notice());
        (void)disconnect_if(notice.bytes(), [generation](const GameState&, const HoldState& s) {
            return s.generation == generation;
        });
        return;
    }
    hold_if([](const HoldState& s, std::uint64_t g) { return s.generation == g; }, generation);
}

// Matches by epoch instead of generation. A held session has no attached_epoch, so it never
// matches.
void ProxySession::hold_attached(std::uint64_t epoch) {
    hold_if([](const HoldState& s, std::uint64_t e) { return s.attached_epoch == e; }, epoch);
}

// Moves an attached player to the held state if the test still passes under both mutexes. Held or
// closed sessions are left alone, so several threads may report the same loss.
void ProxySession::hold_if(bool (*still_attached)(const HoldState&, std::uint64_t),
                           std::uint64_t value) {
    std::optional<protocol::Stream> stream;
    {
        std::unique_lock client_lock(client_mutex);
        std::unique_lock state_lock(state_mutex);
        if (state.held || state.closed || !still_attached(state, value)) return;
        const auto now = proxy_.clock().now();
        state.held = true;
        state.hold_began = now;
        ++state.generation;
        state.attached_epoch.reset();
        state.replay_pending = false;
        state.last_keep_alive = now;
        // A player in play has to return to configuration before another game can take over. If
        // that can't be sent, both locks are dropped and close also shuts the game stream still in
        // state.
        if (state.client_in_play && !send_start_configuration(state, client)) {
            state_lock.unlock();
            client_lock.unlock();
            close();
            return;
        }
        state.game_writer.reset();
        stream = std::move(state.game_stream);
        // A moved-from optional still counts as filled, so it is emptied explicitly.
        state.game_stream.reset();
    }
    // Wakes a read_game still blocked on this stream. Its generation is already out of date, so
    // its call to game_lost changes nothing.
    if (stream) stream->shutdown();
    proxy_.log("INFO", fmt::format("Holding {} while the game restarts", profile_.name));
}

// Ends one particular wait. If the player was attached or held again since the caller looked, the
// generation differs and nothing is sent.
void ProxySession::kick_if_held(const core::NbtTag& text, std::uint64_t epoch,
                                std::uint64_t generation) {
    protocol::PacketWriter body;
    body.write_nbt(text);
    (void)disconnect_if(body.bytes(), [&](const GameState& game, const HoldState& held) {
        return game.mode == ProxyMode::Accepting && game.epoch == epoch && held.held &&
               held.generation == generation;
    });
}

// Closes the session with a reason if the test allows it, and returns whether this call did so.
// The test runs with client_mutex, the game state and state_mutex locked, so it must not take them
// itself.
bool ProxySession::disconnect_if(
    std::span<const std::uint8_t> reason,
    const std::function<bool(const GameState&, const HoldState&)>& may) {
    std::optional<protocol::Stream> stream;
    {
        std::lock_guard client_lock(client_mutex);
        std::int32_t id = 0;
        {
            auto game_lock = proxy_.lock_game_state();
            std::lock_guard state_lock(state_mutex);
            if (state.closed || !may(proxy_.game_state_locked(), state)) return false;
            // Set before the reason is written, but client_mutex is still held, so no relayed
            // frame can follow the disconnect.
            state.closed = true;
            state.game_writer.reset();
            stream = std::move(state.game_stream);
            state.game_stream.reset();
            id = state.disconnect_id();
        }
        // The player is going either way.
        (void)client.write_packet(encode_packet(id, reason));
    }
    shut_down(std::move(stream));
    return true;
}

// Ends the session without a message. Callers must hold neither client_mutex nor state_mutex.
void ProxySession::close() {
    std::optional<protocol::Stream> stream;
    bool already_closed = false;
    {
        // Under `client` too, so no write to the player that checked `closed` is still under way.
        std::lock_guard client_lock(client_mutex);
        std::lock_guard state_lock(state_mutex);
        if (state.closed) {
            // Closed by the other side's thread, which may not have left the list yet: whoever
            // returns from close() finds the session gone.
            already_closed = true;
        } else {
            state.closed = true;
            state.game_writer.reset();
            stream = std::move(state.game_stream);
            state.game_stream.reset();
        }
    }
    if (already_closed) {
        proxy_.remove_session(this);
        return;
    }
    shut_down(std::move(stream));
}

// Reached only by the call that set closed, after the locks are released. Shutting both streams
// ends blocked reads, then waiting threads are woken and the session leaves the list.
void ProxySession::shut_down(std::optional<protocol::Stream> game_stream) {
    client_stream_.shutdown();
    if (game_stream) game_stream->shutdown();
    raise_transition();
    proxy_.remove_session(this);
}

void ProxySession::raise_transition() {
    {
        // The counter is atomic, but changing it under the mutex keeps a waiter from missing the
        // wake between its check and its sleep.
        std::lock_guard lock(signal_mutex_);
        transition_signal.fetch_add(1);
    }
    signal_wake_.notify_all();
}

// The caller reads the counter before looking at the state it depends on. If it saw 3 and the
// counter is already 4, this returns at once.
void ProxySession::wait_transition(std::uint32_t seen) {
    std::unique_lock lock(signal_mutex_);
    signal_wake_.wait(lock, [&] { return transition_signal.load() != seen; });
}

// Returns on a change or at the deadline without saying which, so the caller has to look again.
// The loop covers early wakes, and time is taken from the proxy's clock.
void ProxySession::wait_transition_until(std::uint32_t seen, platform::Clock::time_point deadline) {
    auto& clock = proxy_.clock();
    std::unique_lock lock(signal_mutex_);
    while (transition_signal.load() == seen && clock.now() < deadline)
        clock.wait_until(signal_wake_, lock, deadline);
}

}  // namespace velmora::server::proxy
