// The field table of every capture record, leaf records first so that each table is complete
// before a container's table refers to it. Both the decoder and the text printer run on them.
#pragma once

#include <array>
#include <string_view>

#include "field_table.hpp"
#include "velmora/capture/capture.hpp"

namespace velmora::capture::wire {

// Each table ties wire field numbers to the members of one record, and the member's C++ type picks
// the functions that decode and print it. decode_fields looks a row up by number, trying position
// number - 1 before searching the whole table, while print_fields walks the rows in the order
// written here. Numbers are therefore the wire contract: changing one makes existing captures fill
// another member, fail or lose the field. Names are taken from the member's spelling, so renaming
// a member changes the printed text and the error texts but not what can be decoded.
#define VELMORA_CAPTURE_FIELD(number, member) field<&R::member>(number, #member)
// One record's table: its name as error texts show it, then its rows in field-number order.
#define VELMORA_CAPTURE_RECORD(type, ...)                \
    template <>                                          \
    struct RecordTable<type> {                           \
        using R = type;                                  \
        static constexpr std::string_view name = #type;  \
        static constexpr std::array fields{__VA_ARGS__}; \
    }
// Stands for the macro's name without taking arguments itself, so the field macro must stay
// defined until the last table has been written.
#define F VELMORA_CAPTURE_FIELD

// Small records carried in lists of larger ones.
VELMORA_CAPTURE_RECORD(HealthSample, F(1, side), F(2, t), F(3, tps), F(4, mspt_avg), F(5, mspt_p50),
                       F(6, mspt_p95), F(7, mspt_max), F(8, fps), F(9, frame_ms_p50),
                       F(10, frame_ms_p95), F(11, frame_ms_p99), F(12, frame_ms_max),
                       F(13, frame_cpu_ms_p50), F(14, frame_gpu_ms_p50), F(15, cpu_process_cores),
                       F(16, cpu_system_cores), F(17, rss_mb), F(18, physical_used_mb),
                       F(19, swap_used_mb), F(20, allocator_commit_mb), F(21, allocs_per_s),
                       F(22, alloc_mib_per_s), F(23, players), F(24, chunks), F(25, entities));
// The rows say &R::name, so they reach the record's own member and not the table's static name,
// which holds the record's type name.
VELMORA_CAPTURE_RECORD(SpanCost, F(1, name), F(2, wall_ms), F(3, cpu_ms), F(4, depth));
VELMORA_CAPTURE_RECORD(SlowEvent, F(1, side), F(2, t), F(3, unit), F(4, counter), F(5, wall_ms),
                       F(6, cpu_ms), F(7, top));
// When a field fails, its record and field name are added to the failure, and each enclosing
// record then adds its own pair on the way out. A bad ms here puts GpuPart and ms first, with the
// containers after them.
VELMORA_CAPTURE_RECORD(GpuPart, F(1, name), F(2, ms));
VELMORA_CAPTURE_RECORD(GpuPass, F(1, name), F(2, ms), F(3, parts));
// A member called type does not clash with the record macro's parameter of that name, because text
// passed in as an argument is not substituted a second time.
VELMORA_CAPTURE_RECORD(TypeCount, F(1, type), F(2, count));
VELMORA_CAPTURE_RECORD(GpuCounts, F(1, vertex_shader_invocations), F(2, clipper_invocations),
                       F(3, clipper_primitives_out), F(4, fragment_shader_invocations));

// Start of recording.
VELMORA_CAPTURE_RECORD(Build, F(1, version), F(2, commit), F(3, profile), F(4, target),
                       F(5, features), F(6, symbols));
VELMORA_CAPTURE_RECORD(Machine, F(1, os), F(2, os_version), F(3, arch), F(4, cpu),
                       F(5, cpu_threads), F(6, cpu_cores), F(7, ram_mb), F(8, cgroup_cpu_cores),
                       F(9, cgroup_memory_mb), F(10, gpu));
// Whether a zero shows up in the printed text depends on the member's type. A plain number or bool
// at its default is left out, whereas an optional scalar is printed once it was met, even as 0 or
// false. Floating-point defaults are compared by bits, so -0.0 is printed.
VELMORA_CAPTURE_RECORD(Options, F(1, hz), F(2, threads), F(3, ticks_over_ms), F(4, wall),
                       F(5, timeline), F(6, gpu), F(7, samples), F(8, window_s));
VELMORA_CAPTURE_RECORD(Settings, F(1, view_distance), F(2, simulation_distance), F(3, max_players),
                       F(4, network_compression_threshold));
VELMORA_CAPTURE_RECORD(GameRules, F(1, random_tick_speed), F(2, max_entity_cramming),
                       F(3, fire_spread_radius_around_player), F(4, advance_time),
                       F(5, mob_griefing), F(6, spawn_mobs), F(7, spawn_monsters),
                       F(8, spawner_blocks_work));
VELMORA_CAPTURE_RECORD(VelmoraOptions, F(1, max_view_distance), F(2, lod_distance),
                       F(3, anticheat));
VELMORA_CAPTURE_RECORD(Mod, F(1, id), F(2, version), F(3, kind), F(4, package_name));
// Fields may arrive in any order. If a plain scalar occurs twice the later value wins, while a
// second occurrence of an optional record is decoded into the one already there and leaves its
// other fields as they were.
VELMORA_CAPTURE_RECORD(Start, F(1, side), F(2, kind), F(3, trigger), F(4, started_unix_ms),
                       F(5, uptime_s), F(6, build), F(7, machine), F(8, options), F(9, settings),
                       F(10, game_rules), F(11, velmora_options), F(12, mods), F(13, same_process),
                       F(14, players), F(15, world_fs_used_mb), F(16, world_fs_total_mb));
VELMORA_CAPTURE_RECORD(StringEntry, F(1, side), F(2, id), F(3, text));

// Health history, counters, marks and warnings.
VELMORA_CAPTURE_RECORD(HealthWindow, F(1, side), F(2, step_s), F(3, t0), F(4, samples));
VELMORA_CAPTURE_RECORD(Label, F(1, key), F(2, value));
VELMORA_CAPTURE_RECORD(CounterDef, F(1, side), F(2, id), F(3, name), F(4, labels), F(5, unit),
                       F(6, kind));
VELMORA_CAPTURE_RECORD(CounterSample, F(1, side), F(2, t), F(3, ids), F(4, values));
VELMORA_CAPTURE_RECORD(Mark, F(1, side), F(2, t), F(3, name));
VELMORA_CAPTURE_RECORD(Warning, F(1, side), F(2, t), F(3, code), F(4, args));

// Span timings.
VELMORA_CAPTURE_RECORD(SpanTotal, F(1, name), F(2, parent), F(3, depth), F(4, wall_ms),
                       F(5, cpu_ms), F(6, seen));
// A list of numbers accepts single elements and packed runs, even mixed in one record. Both
// append, so several runs join up in the order they arrive.
VELMORA_CAPTURE_RECORD(Histogram, F(1, edges_ms), F(2, counts));
VELMORA_CAPTURE_RECORD(WorstUnit, F(1, t), F(2, counter), F(3, wall_ms), F(4, cpu_ms), F(5, spans));
VELMORA_CAPTURE_RECORD(TimingSummary, F(1, count), F(2, slowest_1pct_ms), F(3, slowest_01pct_ms));
VELMORA_CAPTURE_RECORD(SpanSummary, F(1, side), F(2, thread), F(3, unit), F(4, count), F(5, spans),
                       F(6, histogram), F(7, worst), F(8, wall_ms_total), F(9, cpu_ms_total),
                       F(10, timing));
VELMORA_CAPTURE_RECORD(SpanBlock, F(1, side), F(2, thread), F(3, block), F(4, t0), F(5, block_s),
                       F(6, units), F(7, span), F(8, parent), F(9, wall_ms), F(10, cpu_ms),
                       F(11, seen));
VELMORA_CAPTURE_RECORD(TimelineChunk, F(1, side), F(2, thread), F(3, name), F(4, start_us),
                       F(5, dur_us), F(6, depth));

// World, memory, workers and network.
VELMORA_CAPTURE_RECORD(DimensionCounts, F(1, dimension), F(2, chunks), F(3, entities),
                       F(4, block_entities));
VELMORA_CAPTURE_RECORD(EntityCost, F(1, dimension), F(2, entity), F(3, ms_per_tick),
                       F(4, mobs_ticked_per_tick), F(5, us_per_mob));
VELMORA_CAPTURE_RECORD(WorldSnapshot, F(1, side), F(2, t), F(3, label), F(4, dims),
                       F(5, entity_costs));
VELMORA_CAPTURE_RECORD(MemorySnapshot, F(1, side), F(2, t), F(3, label), F(4, path),
                       F(5, value_mb));
VELMORA_CAPTURE_RECORD(WorkerKind, F(1, kind), F(2, jobs), F(3, cpu_cores), F(4, ms_per_job));
VELMORA_CAPTURE_RECORD(Workers, F(1, side), F(2, kinds));
VELMORA_CAPTURE_RECORD(PlayerTraffic, F(1, index), F(2, joined_t), F(3, left_t), F(4, bytes_in),
                       F(5, bytes_out), F(6, packets_in), F(7, packets_out), F(8, name),
                       F(9, brand), F(10, view_distance));
VELMORA_CAPTURE_RECORD(NetTraffic, F(1, side), F(2, block_s), F(3, players));

// Sampled call trees.
VELMORA_CAPTURE_RECORD(SampleKind, F(1, source), F(2, unit), F(3, period));
VELMORA_CAPTURE_RECORD(SampledThread, F(1, name), F(2, units), F(3, slow_units), F(4, unit));
VELMORA_CAPTURE_RECORD(BlockUnits, F(1, thread), F(2, units));
VELMORA_CAPTURE_RECORD(Functions, F(1, name), F(2, file), F(3, line), F(4, package), F(5, addr));
VELMORA_CAPTURE_RECORD(Nodes, F(1, parent), F(2, function), F(3, thread_root));
// The chunk coordinates are zigzag encoded, which F cannot express, so their rows call field
// directly and spell out the name. Wire values 1, 2 and 3 become -1, 1 and -2; read as plain they
// would stay 1, 2 and 3, with no error to show the mistake.
VELMORA_CAPTURE_RECORD(Contexts, F(1, span), F(2, entity), F(3, block), F(4, dim),
                       field<&R::chunk_x, Encoding::zigzag>(5, "chunk_x"),
                       field<&R::chunk_z, Encoding::zigzag>(6, "chunk_z"));
VELMORA_CAPTURE_RECORD(Weights, F(1, node), F(2, thread), F(3, kind), F(4, state), F(5, slow),
                       F(6, context), F(7, block), F(8, count));
// For a list of records, the element's size is charged before it is built, so even records with no
// bytes of their own count toward the decoded limit.
VELMORA_CAPTURE_RECORD(SampleProfile, F(1, side), F(2, kinds), F(3, threads), F(4, block_s),
                       F(5, block_units), F(6, functions), F(7, nodes), F(8, contexts),
                       F(9, weights), F(10, slow_over_ms));

// GPU timings.
VELMORA_CAPTURE_RECORD(GpuDevice, F(1, adapter), F(2, backend), F(3, driver), F(4, parts_mode),
                       F(5, counters), F(6, fragment_unit), F(7, pass_split));
VELMORA_CAPTURE_RECORD(GpuPartCounts, F(1, name), F(2, counts));
VELMORA_CAPTURE_RECORD(GpuCounter, F(1, pass), F(2, total), F(3, pixels), F(4, parts));
VELMORA_CAPTURE_RECORD(GpuPasses, F(1, side), F(2, device), F(3, passes), F(4, counters),
                       F(5, source));
VELMORA_CAPTURE_RECORD(GpuFrame, F(1, source), F(2, t), F(3, total_ms), F(4, passes));
VELMORA_CAPTURE_RECORD(GpuFrames, F(1, side), F(2, frames), F(3, cpu_frame_ms));

// End of recording, benchmarks, attachments.
VELMORA_CAPTURE_RECORD(Overhead, F(1, spans_ms_per_tick), F(2, spans_share),
                       F(3, sampler_share_of_thread), F(4, writer_core_share),
                       F(5, dropped_samples), F(6, dropped_messages), F(7, timeline_stopped_t),
                       F(8, mob_timing_ms_per_tick), F(9, mob_timing_share), F(10, heap_samples),
                       F(11, heap_sample_ns));
VELMORA_CAPTURE_RECORD(Stop, F(1, side), F(2, t), F(3, reason), F(4, overhead));
VELMORA_CAPTURE_RECORD(BenchResult, F(1, side), F(2, format), F(3, report_json), F(4, corpus_id));
VELMORA_CAPTURE_RECORD(Attachment, F(1, name), F(2, media_type), F(3, body));

// The root record, decoded with the full budget of 100, so a record held directly in it gets 99.
// Field 24 is found at once in rows[23]. A field 25 has no row and is skipped rather than refused,
// so a capture with added fields can still be read. A new field needs an unused number, and goes
// last to keep the direct lookup working.
VELMORA_CAPTURE_RECORD(Capture, F(1, format), F(2, start), F(3, strings), F(4, history),
                       F(5, slow_history), F(6, world), F(7, marks), F(8, warnings), F(9, health),
                       F(10, counter_defs), F(11, counters), F(12, slow), F(13, span_blocks),
                       F(14, memory), F(15, timeline), F(16, spans), F(17, workers), F(18, samples),
                       F(19, gpu), F(20, net), F(21, bench), F(22, attachments), F(23, stop),
                       F(24, gpu_frames));

#undef F
#undef VELMORA_CAPTURE_RECORD
#undef VELMORA_CAPTURE_FIELD

}  // namespace velmora::capture::wire
