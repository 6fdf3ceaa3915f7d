// Every typed clientbound play packet: each encodes to its own id and decodes back whole,
// and no two types claim the same id.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <typeinfo>

#include "body_test_support.hpp"
#include "velmora/protocol/packets/play/attributes_effects.hpp"
#include "velmora/protocol/packets/play/block_state.hpp"
#include "velmora/protocol/packets/play/boss_event.hpp"
#include "velmora/protocol/packets/play/chat.hpp"
#include "velmora/protocol/packets/play/entity_links.hpp"
#include "velmora/protocol/packets/play/housekeeping.hpp"
#include "velmora/protocol/packets/play/join.hpp"
#include "velmora/protocol/packets/play/player_team.hpp"
#include "velmora/protocol/packets/play/positions.hpp"
#include "velmora/protocol/packets/play/scoreboard_titles.hpp"
#include "velmora/protocol/packets/play/scores_and_links.hpp"
#include "velmora/protocol/packets/play/small_state.hpp"
#include "velmora/protocol/packets/play/sounds.hpp"
#include "velmora/protocol/packets/play/text_notices.hpp"
#include "velmora/protocol/packets/play/waypoint.hpp"
#include "velmora/protocol/packets/play/world_view.hpp"

namespace velmora::protocol {
namespace {

using namespace test;

// Checks one packet type and records its id in owners, which is shared by all calls. It returns
// void because the ASSERT macros leave the function with a plain return. Such a failure ends the
// check of this type only, and the remaining types still run.
template <class Packet>
void round_trip(const Packet& packet, std::map<std::int32_t, std::string>& owners) {
    // The name is implementation-defined and may be mangled. It serves only to tell types apart in
    // failure messages.
    const std::string name = typeid(Packet).name();
    // emplace leaves an existing entry alone, so on a clash fresh is false and it points at the
    // earlier claimant, letting the message name both types.
    auto [it, fresh] = owners.emplace(Packet::packet_id, name);
    EXPECT_TRUE(fresh) << "id " << Packet::packet_id << " claimed by " << it->second << " and "
                       << name;
    // The encoded form is the VarInt id followed by the body. The id has to be read off first,
    // because decode_whole_body expects the reader to stand at the first body byte.
    Bytes wire = encode_packet(packet);
    PacketReader in(wire);
    auto id = in.read_varint();
    ASSERT_TRUE(id.has_value()) << name;
    EXPECT_EQ(*id, Packet::packet_id) << name;
    auto back = decode_whole_body<Packet>(in);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().message;
    // The comparison sits inside EXPECT_TRUE, so a failure prints the type name and the wire
    // bytes. Samples must avoid NaN, which never equals itself and would fail here even when
    // carried correctly.
    EXPECT_TRUE(*back == packet) << name << " " << hex(wire);
}

TEST(PlayPacketSet, every_typed_packet_round_trips_under_its_own_id) {
    // One spawn value serves both the login and the respawn sample. Its optional fields are filled
    // so that their present forms are exercised. A previous game mode of 0 matters because it must
    // stay distinct from no mode at all, and the -2 tests a signed coordinate.
    PlayerSpawnInfo spawn;
    spawn.dimension_name = Identifier("minecraft:overworld");
    spawn.previous_game_mode = 0;
    spawn.death_location = GlobalPos{Identifier("a:b"), {1, -2, 3}};
    // Login is built by assignment because only two of its fields differ from their defaults.
    PlayLogin login;
    login.dimension_names = {Identifier("minecraft:overworld")};
    login.spawn = spawn;

    // A tuple keeps each sample's static type, which round_trip needs to reach packet_id and the
    // right decoder. Use one sample per type: a second one of the same type would be reported as a
    // clash of the id with itself. A new packet type is covered only once a sample is added here.
    // Samples written with empty braces check the default values, so their lists and optional
    // fields are tested only in that state.
    const auto all = std::make_tuple(
        // small state
        EmptySignal0{}, BlockChangedAck{{1}}, ChangeDifficulty{{2, true}}, ClearTitles{true},
        EmptySignal51{}, OpenBook{{1}}, PlayerAbilities{3, 0.1f, 0.2f},
        PlayerInfoRemove{{UuidBytes{1}}}, SetHeldSlot{{4}}, StartConfiguration{},
        FourVarInts123{{1, 2, 3, 4}}, TickingState{20.0f, false}, TickingStep{{5}},
        // join, positions
        login, Respawn{spawn, 3}, PlayerPosition{1, {1, 2, 3}, {}, 1.0f, 2.0f, 7},
        PlayerRotation{1.0f, true, 2.0f, false}, RotateHead{{1, 200}}, TakeItemEntity{{1, 2, 3}},
        TeleportEntity{1, {}, {1, 2, 3}, 0, 0, 0, true}, ProjectilePower{1, 0.5},
        // sounds, boss bar, teams
        EntitySound{{SoundEvent::Registry{4}}, 1, 2, 1.0f, 1.0f, 9},
        PositionedSound{{SoundEvent::Inline{"a:b", 3.0f}}, 1, {1, 2, 3}, 1.0f, 1.0f, 9},
        StopSound{3, "a:b"},
        BossEvent{
            UuidBytes{2},
            {boss_event_op::Add{core::NbtTag::of_string("t"), 0.5f, 1, 2, {true, false, true}}}},
        SetPlayerTeam{"t", 0, TeamParameters{}, {"a"}},
        // entity links and status
        EntityAnimation{1, 2}, RemoveEntities{{1, 2}}, SetCamera{{3}}, SetEntityLink{1, -1},
        SetExperience{0.5f, 1, 2}, SetHealth{20.0f, 20, 5.0f}, SetPassengers{1, {2}},
        // scoreboard and titles
        ResetScore{"a", "b"}, SetDisplayObjective{1, "o"},
        SetObjective{"o", 0, ObjectiveParameters{core::NbtTag::of_string("d"), 1, std::nullopt}},
        SetSubtitleText{core::NbtTag::of_string("s")}, SetTitleText{core::NbtTag::of_string("t")},
        SetTitlesAnimation{1, 2, 3},
        // world view
        SectionBlocksUpdate{{1, -2, 3}, {7}}, SetBorderCenter{1, 2}, SetBorderLerpSize{1, 2, 3},
        SetBorderSize{4}, SetBorderWarningDelay{{5}}, SetBorderWarningDistance{{6}},
        SetRenderDistance{{7}}, SetSimulationDistance{{8}},
        SetDefaultSpawnPosition{{Identifier("a:b"), {1, 2, 3}}, 1.0f, 2.0f},
        SetTime{9, {{1, 2, 3.0f, 4.0f}}},
        // blocks and chunks
        BlockDestruction{1, {1, 2, 3}, 4},
        BlockEntityData{{1, 2, 3}, 4, core::NbtTag::of_string("x")}, BlockEvent{{1, 2, 3}, 4, 5, 6},
        BlockUpdate{{{1, 2, 3}, 4}}, BlockPositionValue{{{1, 2, 3}, 4}}, ChunkBatchFinished{{1}},
        ChunkBatchStart{}, ForgetChunk{-1, 2}, TestHighlightPositions{{1, 2, 3}, {4, 5, 6}},
        LevelEvent{1, {1, 2, 3}, 4, true},
        // waypoints, notices, attributes and tags
        Waypoint{1, std::string("w"), Identifier("a:b"), 0xFF010203u,
                 waypoint_position::Chunk{1, 2}},
        PlayDisconnect{core::NbtTag::of_string("bye")}, ActionBarText{core::NbtTag::of_string("a")},
        SystemChat{core::NbtTag::of_string("s"), true},
        TestInstanceStatus{core::NbtTag::of_string("s"), Vec3i{1, 2, 3}}, ClearDialog{},
        ShowDialog{ShowDialog::Reference{3}},
        UpdateAttributes{1, {{2, 1.0, {{Identifier("a:b"), 0.5, 1}}}}},
        UpdateMobEffect{1, 2, 3, 4, 5},
        PlayUpdateTags{{{{Identifier("a:b"), {{Identifier("c:d"), {1}}}}}}},
        // housekeeping, scores and links
        AwardStatistics{}, PlayPing{1}, PingResponse{2}, RemoveResourcePack{},
        SelectAdvancementsTab{}, GameRuleValues{}, PlayKeepAlive{3},
        SetScore{"a", "b", 1, std::nullopt, std::nullopt}, TabList{}, ServerLinks{}, DeleteChat{},
        DisguisedChat{}, PlayerChat{}, AddResourcePack{}, CustomChatCompletions{},
        IdentifierListUpdate{});

    // Lives outside the calls, since a clash can be seen only by comparing ids across all samples.
    std::map<std::int32_t, std::string> owners;
    // The comma fold expands to one round_trip call per element, run strictly left to right. When
    // two types share an id, the one earlier in the tuple is therefore named as its owner.
    std::apply([&](const auto&... packet) { (round_trip(packet, owners), ...); }, all);
}

}  // namespace
}  // namespace velmora::protocol
