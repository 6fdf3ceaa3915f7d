// The decoded performance capture: the root record `Capture` and every record it holds, as
// plain values that own their strings and lists. Numbers default to 0, strings and lists to
// empty; std::optional marks a field (or single record) whose presence is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::capture {

// Health samples and timing records carried in lists of larger records.

struct HealthSample {
    // Tells which side of the recording the sample belongs to; server_side at the end of this
    // header is the value for the server.
    std::uint32_t side = 0;
    double t = 0;
    // Optional readings must be tested before use: an absent one is not the same as a measured 0.
    std::optional<float> tps;
    std::optional<float> mspt_avg;
    std::optional<float> mspt_p50;
    std::optional<float> mspt_p95;
    std::optional<float> mspt_max;
    std::optional<float> fps;
    std::optional<float> frame_ms_p50;
    std::optional<float> frame_ms_p95;
    std::optional<float> frame_ms_p99;
    std::optional<float> frame_ms_max;
    std::optional<float> frame_cpu_ms_p50;
    std::optional<float> frame_gpu_ms_p50;
    // These plain numbers do not keep their presence, so a 0 here may also mean that the field was
    // not in the file.
    float cpu_process_cores = 0;
    float cpu_system_cores = 0;
    float rss_mb = 0;
    float physical_used_mb = 0;
    float swap_used_mb = 0;
    std::optional<float> allocator_commit_mb;
    std::optional<float> allocs_per_s;
    std::optional<float> alloc_mib_per_s;
    std::uint32_t players = 0;
    std::uint32_t chunks = 0;
    std::uint32_t entities = 0;
};

// Carries no side of its own. Its name id has to be looked up under the side of the SlowEvent or
// SpanSummary that holds it.
struct SpanCost {
    std::uint32_t name = 0;
    float wall_ms = 0;
    float cpu_ms = 0;
    std::uint32_t depth = 0;
};

// One type for two lists of the root record, slow_history and slow. The entries of top are held by
// value and go with the event.
struct SlowEvent {
    std::uint32_t side = 0;
    double t = 0;
    std::uint32_t unit = 0;
    std::uint64_t counter = 0;
    float wall_ms = 0;
    float cpu_ms = 0;
    std::vector<SpanCost> top;
};

struct GpuPart {
    std::uint32_t name = 0;
    float ms = 0;
};

// Used both in GpuPasses and in the single frames of GpuFrame. A pass can be listed without a
// time, while the ms of its parts is a plain number that reads 0 when absent.
struct GpuPass {
    std::uint32_t name = 0;
    std::optional<float> ms;
    std::vector<GpuPart> parts;
};

struct TypeCount {
    std::uint32_t type = 0;
    std::uint32_t count = 0;
};

// Holders keep this as an optional, so missing counts can be told from counts that are all zero.
struct GpuCounts {
    std::uint64_t vertex_shader_invocations = 0;
    std::uint64_t clipper_invocations = 0;
    std::uint64_t clipper_primitives_out = 0;
    std::uint64_t fragment_shader_invocations = 0;
};

// Start of recording, per side. Settings, Options and Build are the capture format's own
// records, unrelated to the server's settings of similar names.

struct Build {
    std::string version;
    std::string commit;
    std::string profile;
    std::string target;
    std::vector<std::string> features;
    std::uint32_t symbols = 0;
};

struct Machine {
    std::string os;
    std::string os_version;
    std::string arch;
    std::string cpu;
    std::uint32_t cpu_threads = 0;
    std::uint32_t cpu_cores = 0;
    std::uint64_t ram_mb = 0;
    // Without a value there is no cgroup figure to use; do not read that as a limit of 0.
    std::optional<float> cgroup_cpu_cores;
    std::optional<std::uint64_t> cgroup_memory_mb;
    std::string gpu;
};

struct Options {
    std::uint32_t hz = 0;
    std::uint32_t threads = 0;
    // Absent and 0 are different settings here, unlike the plain fields around it, where 0 or
    // false is also what a missing field gives.
    std::optional<float> ticks_over_ms;
    bool wall = false;
    bool timeline = false;
    std::uint32_t gpu = 0;
    bool samples = false;
    std::optional<double> window_s;
};

// The 32-bit integers of these records keep the varint's low 32 bits, read as signed (a
// compression threshold of -1 is one the game uses).
struct Settings {
    std::optional<std::int32_t> view_distance;
    std::optional<std::int32_t> simulation_distance;
    std::optional<std::int32_t> max_players;
    // For example, protobuf writes an int32 of -1 as a varint with all 64 bits set; its low 32
    // bits are 0xFFFFFFFF, which read as signed give -1 again.
    std::optional<std::int32_t> network_compression_threshold;
};

// Each flag has three states: absent, false and true. Testing the optional itself, as in if
// (rules.mob_griefing), asks only whether it is present, so a rule that is off would pass as on.
struct GameRules {
    std::optional<std::int32_t> random_tick_speed;
    std::optional<std::int32_t> max_entity_cramming;
    std::optional<std::int32_t> fire_spread_radius_around_player;
    std::optional<bool> advance_time;
    std::optional<bool> mob_griefing;
    std::optional<bool> spawn_mobs;
    std::optional<bool> spawn_monsters;
    std::optional<bool> spawner_blocks_work;
};

// Keeps presence in the same way as GameRules, so an option that was not recorded does not look
// like one that is switched off.
struct VelmoraOptions {
    std::optional<std::int32_t> max_view_distance;
    std::optional<std::int32_t> lod_distance;
    std::optional<bool> anticheat;
};

struct Mod {
    std::string id;
    std::string version;
    std::uint32_t kind = 0;
    std::string package_name;
};

// The nested records are optional as a whole: an absent machine differs from one whose fields are
// all at their defaults, so test each before reaching into it.
struct Start {
    std::uint32_t side = 0;
    std::uint32_t kind = 0;
    std::uint32_t trigger = 0;
    // Milliseconds need 64 bits here: present-day values are above 1,700,000,000,000, while 32
    // bits would run out after about 50 days.
    std::uint64_t started_unix_ms = 0;
    double uptime_s = 0;
    std::optional<Build> build;
    std::optional<Machine> machine;
    std::optional<Options> options;
    std::optional<Settings> settings;
    std::optional<GameRules> game_rules;
    std::optional<VelmoraOptions> velmora_options;
    std::vector<Mod> mods;
    bool same_process = false;
    std::uint32_t players = 0;
    std::uint64_t world_fs_used_mb = 0;
    std::uint64_t world_fs_total_mb = 0;
};

// The string table; records name texts by id within their side.
struct StringEntry {
    // The key of a text is the pair of side and id. The same id under another side may stand for a
    // different text, so a lookup by id alone can return the wrong one.
    std::uint32_t side = 0;
    std::uint32_t id = 0;
    std::string text;
};

// Health history, counters, marks and warnings.

struct HealthWindow {
    std::uint32_t side = 0;
    float step_s = 0;
    double t0 = 0;
    // The samples have their own side and t because the same type also stands alone in
    // Capture::health.
    std::vector<HealthSample> samples;
};

struct Label {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
};

// Describes a counter once; CounterSample then refers to it by id within the same side and carries
// only the numbers.
struct CounterDef {
    std::uint32_t side = 0;
    std::uint32_t id = 0;
    std::uint32_t name = 0;
    std::vector<Label> labels;
    std::uint32_t unit = 0;
    std::uint32_t kind = 0;
};

// The two lists run in parallel: with ids {4, 9} and values {20, 3.5}, counter 9 stood at 3.5. The
// type does not force equal lengths, so check both before indexing.
struct CounterSample {
    std::uint32_t side = 0;
    double t = 0;
    std::vector<std::uint32_t> ids;
    std::vector<double> values;
};

struct Mark {
    std::uint32_t side = 0;
    double t = 0;
    std::string name;  // the label itself, not a string id
};

// Holds a number and its arguments but no text, so whoever shows a warning has to supply the
// wording for the code.
struct Warning {
    std::uint32_t side = 0;
    double t = 0;
    std::uint32_t code = 0;
    std::vector<double> args;
};

// Span timings.

struct SpanTotal {
    // Sums are doubles and seen is 64-bit because they build up over many units; SpanCost, for a
    // single unit, makes do with floats.
    std::uint32_t name = 0;
    std::uint32_t parent = 0;  // 0: a root span
    std::uint32_t depth = 0;
    double wall_ms = 0;
    double cpu_ms = 0;
    std::uint64_t seen = 0;
};

// Edges and counts are separate lists. Look at both lengths before pairing a count with an edge.
struct Histogram {
    std::vector<float> edges_ms;
    std::vector<std::uint64_t> counts;
};

// Much like SlowEvent, but the side and the unit come from the SpanSummary around it.
struct WorstUnit {
    double t = 0;
    std::uint64_t counter = 0;
    float wall_ms = 0;
    float cpu_ms = 0;
    std::vector<SpanCost> spans;
};

struct TimingSummary {
    std::uint64_t count = 0;
    double slowest_1pct_ms = 0;
    double slowest_01pct_ms = 0;
};

// Check unit before calling anything here a tick: only 1 means game ticks. Histogram and timing
// may be missing even when spans are present.
struct SpanSummary {
    std::uint32_t side = 0;
    std::uint32_t thread = 0;
    std::uint32_t unit = 0;  // 1: game ticks
    std::uint64_t count = 0;
    std::vector<SpanTotal> spans;
    std::optional<Histogram> histogram;
    std::vector<WorstUnit> worst;
    double wall_ms_total = 0;
    double cpu_ms_total = 0;
    std::optional<TimingSummary> timing;
};

// Columns of one table: entry i of every list is one span.
struct SpanBlock {
    std::uint32_t side = 0;
    std::uint32_t thread = 0;
    std::uint32_t block = 0;
    double t0 = 0;
    float block_s = 0;
    std::uint32_t units = 0;
    // To read one row, take the same index from all five lists: row 3 is span[3], parent[3],
    // wall_ms[3], cpu_ms[3] and seen[3].
    std::vector<std::uint32_t> span;
    std::vector<std::uint32_t> parent;
    std::vector<float> wall_ms;
    std::vector<float> cpu_ms;
    std::vector<std::uint32_t> seen;
};

// Stored in columns like SpanBlock. A 32-bit duration in microseconds reaches about 4,295 seconds,
// a little over 71 minutes; start times are 64-bit and can go far beyond that.
struct TimelineChunk {
    std::uint32_t side = 0;
    std::uint32_t thread = 0;
    std::vector<std::uint32_t> name;
    std::vector<std::uint64_t> start_us;
    std::vector<std::uint32_t> dur_us;
    std::vector<std::uint32_t> depth;
};

// World, memory, workers and network.

struct DimensionCounts {
    std::uint32_t dimension = 0;
    std::uint32_t chunks = 0;
    std::vector<TypeCount> entities;
    std::vector<TypeCount> block_entities;
};

// The units differ: ms_per_tick is in milliseconds and us_per_mob in microseconds, so 5 there is
// 0.005 ms. Convert before comparing them.
struct EntityCost {
    std::uint32_t dimension = 0;
    std::uint32_t entity = 0;
    float ms_per_tick = 0;
    float mobs_ticked_per_tick = 0;
    float us_per_mob = 0;
};

struct WorldSnapshot {
    std::uint32_t side = 0;
    double t = 0;
    std::uint32_t label = 0;
    std::vector<DimensionCounts> dims;
    std::vector<EntityCost> entity_costs;
};

// Entry i of path belongs to entry i of value_mb, so the two lists must be sorted or filtered
// together.
struct MemorySnapshot {
    std::uint32_t side = 0;
    double t = 0;
    std::uint32_t label = 0;
    std::vector<std::uint32_t> path;
    std::vector<double> value_mb;
};

struct WorkerKind {
    std::uint32_t kind = 0;
    std::uint64_t jobs = 0;
    float cpu_cores = 0;
    float ms_per_job = 0;
};

// Has no time field, unlike the world and memory snapshots, so entries cannot be placed on the
// time line by themselves.
struct Workers {
    std::uint32_t side = 0;
    std::vector<WorkerKind> kinds;
};

struct PlayerTraffic {
    std::uint32_t index = 0;
    double joined_t = 0;
    // Absent when no leaving time was recorded, which a plain 0 could not tell from leaving at
    // time 0.
    std::optional<double> left_t;
    std::vector<std::uint64_t> bytes_in;
    std::vector<std::uint64_t> bytes_out;
    std::vector<std::uint32_t> packets_in;
    std::vector<std::uint32_t> packets_out;
    std::string name;
    std::string brand;
    std::uint32_t view_distance = 0;
};

struct NetTraffic {
    std::uint32_t side = 0;
    // The block length is given once for all players, so the traffic lists of a PlayerTraffic
    // cannot be put into seconds without this record.
    float block_s = 0;
    std::vector<PlayerTraffic> players;
};

// Sampled call trees; the four tables are kept column by column.

struct SampleKind {
    std::uint32_t source = 0;
    std::uint32_t unit = 0;
    double period = 0;
};

struct SampledThread {
    std::uint32_t name = 0;
    std::uint64_t units = 0;
    std::uint64_t slow_units = 0;
    std::uint32_t unit = 0;
};

struct BlockUnits {
    std::uint32_t thread = 0;
    std::vector<std::uint32_t> units;
};

// Function i is spread over all five lists. Removing or reordering entries in one list alone would
// give functions the wrong file, line or address.
struct Functions {
    std::vector<std::uint32_t> name;
    std::vector<std::uint32_t> file;
    std::vector<std::uint32_t> line;
    std::vector<std::uint32_t> package;
    std::vector<std::uint64_t> addr;
};

// The call tree is flat: a node names its parent by number instead of owning its children, so a
// call path is read from the inner node outwards.
struct Nodes {
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> function;
    std::vector<std::uint32_t> thread_root;
};

struct Contexts {
    std::vector<std::uint32_t> span;
    std::vector<std::uint32_t> entity;
    std::vector<std::uint32_t> block;
    std::vector<std::uint32_t> dim;
    // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so a wire value of 3 is chunk -2. The signed fields
    // of Settings do not use it; mixing up the two readings gives wrong numbers without an error.
    std::vector<std::int32_t> chunk_x;  // sint32: zigzag on the wire
    std::vector<std::int32_t> chunk_z;
};

struct Weights {
    std::vector<std::uint32_t> node;
    std::vector<std::uint32_t> thread;
    std::vector<std::uint32_t> kind;
    std::vector<std::uint32_t> state;
    // A std::vector<bool> packs its bits, so its elements have no bool address, and auto on an
    // element gives a proxy into the vector instead of a copy.
    std::vector<bool> slow;
    std::vector<std::uint32_t> context;
    std::vector<std::uint32_t> block;
    std::vector<std::uint64_t> count;
};

// The four column tables are optional: test each before use, since threads and kinds can be filled
// while a table is absent.
struct SampleProfile {
    std::uint32_t side = 0;
    std::vector<SampleKind> kinds;
    std::vector<SampledThread> threads;
    float block_s = 0;
    std::vector<BlockUnits> block_units;
    std::optional<Functions> functions;
    std::optional<Nodes> nodes;
    std::optional<Contexts> contexts;
    std::optional<Weights> weights;
    float slow_over_ms = 0;
};

// GPU timings.

struct GpuDevice {
    std::string adapter;
    std::uint32_t backend = 0;
    std::string driver;
    std::uint32_t parts_mode = 0;
    bool counters = false;
    std::uint32_t fragment_unit = 0;
    std::uint32_t pass_split = 0;
};

struct GpuPartCounts {
    std::uint32_t name = 0;
    std::optional<GpuCounts> counts;
};

struct GpuCounter {
    std::uint32_t pass = 0;
    // Optional beside the plain pixels: a missing total is visible as such, a missing pixel count
    // just reads 0.
    std::optional<GpuCounts> total;
    std::uint64_t pixels = 0;
    std::vector<GpuPartCounts> parts;
};

struct GpuPasses {
    std::uint32_t side = 0;
    std::optional<GpuDevice> device;
    std::vector<GpuPass> passes;
    std::vector<GpuCounter> counters;
    std::uint32_t source = 0;
};

// Has no side; take it from the GpuFrames record that holds the frame. The passes may be listed
// even when total_ms is absent.
struct GpuFrame {
    std::uint32_t source = 0;
    double t = 0;
    std::optional<float> total_ms;
    std::vector<GpuPass> passes;
};

struct GpuFrames {
    std::uint32_t side = 0;
    std::vector<GpuFrame> frames;
    // These times belong to the record, not to a GpuFrame, and carry no time stamps of their own.
    std::vector<float> cpu_frame_ms;
};

// End of recording, embedded benchmarks and attachments.

struct Overhead {
    float spans_ms_per_tick = 0;
    float spans_share = 0;
    float sampler_share_of_thread = 0;
    float writer_core_share = 0;
    std::uint64_t dropped_samples = 0;
    std::uint64_t dropped_messages = 0;
    // Present only when a stopping time was recorded, so test it before treating the timeline as
    // cut short.
    std::optional<double> timeline_stopped_t;
    float mob_timing_ms_per_tick = 0;
    float mob_timing_share = 0;
    std::uint64_t heap_samples = 0;
    // In nanoseconds, while the timing fields above are in milliseconds: 1,000,000 here is 1 ms.
    std::uint64_t heap_sample_ns = 0;
};

struct Stop {
    std::uint32_t side = 0;
    double t = 0;
    std::uint32_t reason = 0;
    // Without this record the overhead is unknown, which must not be shown as zero cost.
    std::optional<Overhead> overhead;
};

struct BenchResult {
    std::uint32_t side = 0;
    std::string format;
    std::string report_json;  // kept as text, never parsed
    std::string corpus_id;
};

struct Attachment {
    std::string name;
    std::string media_type;
    // A std::string can hold any bytes, zeros included, so use its size and not a C string length.
    std::string body;
};

// The root record of a capture file.
struct Capture {
    std::uint32_t format = 0;
    // As in the other lists, entries of all sides stand together, so filter by side before using
    // one. An empty list does not tell whether the field was missing.
    std::vector<Start> start;
    // Most other records refer to these texts by number, so build the lookup by side and id before
    // resolving names.
    std::vector<StringEntry> strings;
    std::vector<HealthWindow> history;
    std::vector<SlowEvent> slow_history;
    std::vector<WorldSnapshot> world;
    std::vector<Mark> marks;
    std::vector<Warning> warnings;
    std::vector<HealthSample> health;
    std::vector<CounterDef> counter_defs;
    std::vector<CounterSample> counters;
    std::vector<SlowEvent> slow;
    std::vector<SpanBlock> span_blocks;
    std::vector<MemorySnapshot> memory;
    std::vector<TimelineChunk> timeline;
    std::vector<SpanSummary> spans;
    std::vector<Workers> workers;
    std::vector<SampleProfile> samples;
    std::vector<GpuPasses> gpu;
    std::vector<NetTraffic> net;
    std::vector<BenchResult> bench;
    std::vector<Attachment> attachments;
    // A capture may hold no entry here, so check for an empty list before taking the first or last
    // one.
    std::vector<Stop> stop;
    std::vector<GpuFrames> gpu_frames;
};

// The side that the summary reads.
inline constexpr std::uint32_t server_side = 2;

}  // namespace velmora::capture
