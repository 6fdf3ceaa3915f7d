// Admission with a session: the client's login end, the game attach and the client relay loop.
#include "velmora/server/proxy/session_admission.hpp"

#include <fmt/format.h>

#include "client_login_finish.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/game_login.hpp"

namespace velmora::server::proxy {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

namespace {

// Takes a client from the end of its login into the game or into a hold, then passes on what it
// sends until one side is done. The game login is tried first, while a refusal can still reach the
// client as a login packet. After that the client login ends, the session opens, and the session
// is attached to the game or left to a resume thread. The relay loop shows each packet to the
// watching code under the session's locks. That code tracks the client's protocol phase and keeps
// what a later game needs to be told.
constexpr std::size_t channel_name_max = 32767;

// Two lowercase digits a byte and no dashes, so 16 bytes give 32 characters for the log.
std::string hex_uuid(const protocol::UuidBytes& uuid) {
    std::string out;
    for (const auto b : uuid) out += fmt::format("{:02x}", b);
    return out;
}

// Splits at zero bytes, skipping empty pieces; each piece as UTF-8 with bad sequences
// replaced.
template <typename F>
void for_each_channel(std::span<const std::uint8_t> bytes, F&& f) {
    std::size_t start = 0;
    // Runs one step past the last byte so that a final piece without a closing zero is still
    // handed over. For "a:b", a zero and "c:d", pieces end at i = 3 and at i = 7, the size.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != 0) continue;
        if (i > start) {
            const std::string_view raw(reinterpret_cast<const char*>(bytes.data() + start),
                                       i - start);
            std::string name;
            for (std::size_t at = 0; at < raw.size();) {
                const auto c = core::decode_utf8_at(raw, at);
                core::append_utf8(name, c.value);
                at += c.length;
            }
            f(std::move(name));
        }
        start = i + 1;
    }
}

// Keeps `body` in `slot` when the game would take it: what is longer is not replayed.
void keep(std::optional<std::vector<std::uint8_t>>& slot, std::span<const std::uint8_t> body,
          std::size_t limit) {
    // A body over the limit leaves the slot as it was, so an earlier body that fitted stays there.
    if (body.size() <= limit) slot.emplace(body.begin(), body.end());
}

// Counts channel_bytes as the names joined by one separator each. After "a:b" it is 3, and adding
// "c:de" makes 3 + 1 + 4 = 8. A duplicate, or a name that would pass either limit, changes
// nothing.
void register_channel(HoldState& state, std::string name) {
    if (state.channels.contains(name) || state.channels.size() >= max_registered_channels) return;
    const std::size_t joined = state.channel_bytes + (state.channels.empty() ? 0 : 1) + name.size();
    if (joined > max_registered_channel_bytes) return;
    state.channel_bytes = joined;
    state.channels.insert(std::move(name));
}

// Mirrors the sum made on registering: erasing "c:de" from 8 takes off 4 + 1 and leaves 3, and
// erasing the last name takes off no separator and leaves 0. A name that was not registered
// returns early, so the count cannot drop below zero.
void unregister_channel(HoldState& state, const std::string& name) {
    if (state.channels.erase(name) == 0) return;
    state.channel_bytes -= name.size() + (state.channels.empty() ? 0 : 1);
}

void watch_channels(HoldState& state, std::span<const std::uint8_t> body) {
    protocol::PacketReader in(body);
    auto channel = in.read_string(channel_name_max);
    if (!channel) return;
    // What was read so far is the size less what remains. With "minecraft:brand" that is one
    // length byte and 15 characters, so the payload starts at offset 16.
    const auto rest = body.subspan(body.size() - in.remaining());
    if (*channel == "minecraft:brand") {
        keep(state.brand, rest, max_brand_bytes);
    } else if (*channel == "minecraft:register") {
        for_each_channel(rest, [&](std::string name) { register_channel(state, std::move(name)); });
    } else if (*channel == "minecraft:unregister") {
        for_each_channel(rest, [&](const std::string& name) { unregister_channel(state, name); });
    }
}

// Reads the id as big-endian, so a body ending in 01 02 after six zero bytes is 258. With no id
// pending, or a body that is not 8 bytes long, it is no match and the packet is treated like any
// other.
bool keep_alive_answer(const HoldState& state, std::span<const std::uint8_t> body) {
    if (!state.pending_keep_alive || body.size() != 8) return false;
    std::uint64_t id = 0;
    for (const auto b : body) id = (id << 8U) | b;
    return static_cast<std::int64_t>(id) == *state.pending_keep_alive;
}

}  // namespace

// The caller holds client_mutex and state_mutex: this changes the state and may write to the
// client. Packet ids are numbered separately in play and in configuration, so client_in_play picks
// the switch, and the cases that change it must stay in step with what the client was sent.
ClientPacketVerdict watch_client_packet(ProxySession& session, const protocol::RawPacket& packet) {
    auto& state = session.state;
    const auto body = std::span<const std::uint8_t>(packet.body);
    bool forward = true;
    if (state.client_in_play) {
        switch (packet.id) {
            case 10:
                keep(state.chat_session, body, max_chat_session_bytes);
                break;
            case 14:
                keep(state.client_information, body, max_client_information_bytes);
                break;
            case 16:
                // Clearing the flag lets a resume thread that waits for the client to settle go
                // on. It looks at the flags again under state_mutex, so it sees this whole change
                // at once.
                if (state.start_configuration_sent) {
                    state.start_configuration_sent = false;
                    session.raise_transition();
                }
                state.client_in_play = false;
                break;
            case 22:
                watch_channels(state, body);
                break;
            default:
                break;
        }
    } else {
        switch (packet.id) {
            case 0:
                keep(state.client_information, body, max_client_information_bytes);
                break;
            case 2:
                watch_channels(state, body);
                break;
            case 3:
                // An acknowledgement nobody asked for is dropped and the phase stays as it is.
                if (!state.finish_configuration_sent) {
                    forward = false;
                    break;
                }
                state.finish_configuration_sent = false;
                state.client_in_play = true;
                // The game was lost while the client was finishing configuration, so it has just
                // entered play with no game behind it. It is sent back to configuration, where a
                // new game can take it; if that write fails, the relay ends.
                if (state.held && !send_start_configuration(state, session.client))
                    return {false, true};
                session.raise_transition();
                break;
            case 4:
                // This answers the id in pending_keep_alive, so it stops here. Any other
                // keep-alive goes on to the game.
                if (keep_alive_answer(state, body)) {
                    state.pending_keep_alive.reset();
                    forward = false;
                }
                break;
            default:
                break;
        }
    }
    // While the player is held the state above is still tracked, but nothing is forwarded.
    return {forward && !state.held, false};
}

// Every path returns success: failures end in a disconnect text, a hold or a log line, not in an
// error to the caller.
std::expected<void, core::Error> admit_with_session(const AdmissionContext& context,
                                                    AdmissionRequest request) {
    auto& client = request.client;
    const auto& profile = request.profile;
    const auto end_quietly = [&]() -> std::expected<void, core::Error> {
        request.deadline->cancel();
        return {};
    };
    std::optional<std::uint64_t> admission_epoch;
    {
        const auto state = context.game_state();
        // Stays empty when the game is not accepting, which skips the login attempt and leads
        // straight to the hold.
        if (state.mode == ProxyMode::Accepting) admission_epoch = state.epoch;
    }
    std::optional<protocol::Connection> game;
    if (admission_epoch) {
        GameLoginRequest login{profile.name,
                               profile.id,
                               profile.properties,
                               request.intent,
                               request.client_ip,
                               context.game_addr,
                               context.forwarding_secret,
                               context.game_connect,
                               context.game_login_read};
        auto attempt = login_to_game(login);
        if (attempt) {
            game.emplace(std::move(*attempt));
        } else {
            if (attempt.error().kind == GameLoginError::Kind::Refused) {
                const auto now = context.game_state();
                // A refusal counts only if the run that gave it is still accepting. If the epoch
                // was 4 at the start and is 5 now, the player is held instead.
                if (now.mode == ProxyMode::Accepting && now.epoch == *admission_epoch) {
                    const ClientboundLoginPacket refusal{
                        ClientboundLoginPacket::Disconnect{attempt.error().reason_json}};
                    (void)client.write_packet(refusal.encode());
                    return end_quietly();
                }
            }
            context.log("DEBUG", fmt::format("{} is held: no login to the game ({})", profile.name,
                                             attempt.error().text));
        }
    }
    // Room matters just for a player without a game; one whose game login worked passes
    // regardless.
    if (!game && !context.has_room_to_hold(request.client_ip)) {
        const ClientboundLoginPacket refusal{ClientboundLoginPacket::Disconnect{
            login_disconnect_text("velmora.proxy.full",
                                  "Too many players are waiting for the server. Try again in a "
                                  "moment.")}};
        (void)client.write_packet(refusal.encode());
        context.log("DEBUG", fmt::format("{} is not held: too many players wait", profile.name));
        return end_quietly();
    }
    if (!finish_client_login(request, context.compression_threshold, context.client_read))
        return {};
    // The clone has to be taken before the split below moves the connection away.
    auto handle = client.reader().stream().try_clone();
    if (!handle) return {};

    auto [client_reader, client_writer] = std::move(client).split();
    const auto session = context.open_session(std::move(client_writer), std::move(*handle), profile,
                                              request.client_ip, request.intent, game.has_value());
    bool attached = false;
    if (game) attached = session->attach_game(std::move(*game), *admission_epoch, 0, false);
    {
        std::lock_guard state_lock(session->state_mutex);
        // spawn_resume returns at once while connecting is set, so this must come before it.
        session->state.connecting = false;
    }
    if (attached) {
        context.log("INFO", fmt::format("{} joined through the proxy (UUID {})", profile.name,
                                        hex_uuid(profile.id)));
    } else {
        context.log("INFO", fmt::format("Holding {} until the game accepts them", profile.name));
        session->spawn_resume();
    }

    // Frames of one burst from the client may wait in the game writer for the rest of it;
    // they go out before this thread can block on the client.
    std::shared_ptr<GameWriter> unflushed;
    for (;;) {
        if (unflushed && !client_reader.frame_buffered()) {
            std::lock_guard writer_lock(unflushed->mutex);
            bool closed = false;
            {
                std::lock_guard state_lock(session->state_mutex);
                closed = session->state.closed;
            }
            if (!closed) (void)unflushed->writer.flush();
            unflushed.reset();
        }
        auto frame = client_reader.read_frame();
        if (!frame) break;
        // The ids watch_client_packet reads the body of, in either state, are read whole;
        // every other packet goes to the game as the frame it came in, unless the game's
        // compression differs from the client's.
        const std::int32_t id = frame->id;
        // This list must hold each id that has a case in watch_client_packet. An id left out would
        // reach its case with an empty body.
        const bool watched = id == 0 || id == 2 || id == 3 || id == 4 || id == 10 || id == 14 ||
                             id == 16 || id == 22;
        std::optional<protocol::PacketView> whole;
        protocol::RawPacket packet{id, {}};
        if (watched) {
            auto view = client_reader.packet_of(*frame);
            if (!view) break;
            whole = *view;
            packet.body.assign(view->body.begin(), view->body.end());
        }
        std::unique_lock client_lock(session->client_mutex);
        std::unique_lock state_lock(session->state_mutex);
        if (session->state.closed) break;
        const auto verdict = watch_client_packet(*session, packet);
        if (verdict.failed) break;
        if (!verdict.forward) continue;
        auto writer = session->state.game_writer;
        // Both locks go before the writer's is taken. The flush above takes the writer's lock
        // first and state_mutex inside it, so holding state_mutex here could deadlock.
        state_lock.unlock();
        client_lock.unlock();
        if (!writer) continue;
        std::lock_guard writer_lock(writer->mutex);
        if (!whole && !writer->writer.takes_frame(*frame)) {
            auto view = client_reader.packet_of(*frame);
            if (!view) break;
            whole = *view;
        }
        // The packets looked at go out at once; the others may wait for the next frame when
        // it is already here.
        const bool more = !watched && client_reader.frame_buffered();
        (void)(whole ? writer->writer.write_packet(whole->packet, more)
                     : writer->writer.write_frame(*frame, more));
        if (more)
            unflushed = writer;
        else
            unflushed.reset();
    }
    // Every way out of the loop ends here: a failed read, an unreadable packet, a session closed
    // elsewhere or a failed verdict.
    session->close();
    context.log("INFO", fmt::format("{} left through the proxy", profile.name));
    return {};
}

}  // namespace velmora::server::proxy
