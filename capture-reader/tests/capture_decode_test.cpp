// The capture decoder against protoc: what protoc encodes from capture.proto, our decoder
// reads and prints back exactly as protoc decodes the same bytes, packed or unpacked, merged
// or with fields our records do not define; and the wire faults with their exact texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_peers.hpp"
#include "velmora/capture/decode.hpp"

namespace velmora::capture {
namespace {

using test::from_hex;
using test::nest;
using test::Packing;
using test::protoc_decode;
using test::protoc_encode;

// Checks decode_capture in two ways: against protoc's reading of the same bytes, and against
// results written out here where the exact values or error texts matter. Test messages are either
// encoded by protoc from text or spelled out in hex, then wrapped with nest where they belong
// inside outer records. decoded_text turns both success and failure into a string, so most
// comparisons come down to one string equality.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A failure becomes text too, so a mismatch shows the decoder's error next to the output that
// protoc gave.
std::string decoded_text(std::string_view bytes) {
    const auto capture = decode_capture(bytes);
    if (!capture) return "error: " + capture.error();
    return capture_text(*capture);
}

// Runs the same fixture with repeated numbers packed and unpacked, as a reader has to accept both
// forms whichever one the schema prefers.
TEST(CaptureDecode, reads_every_field_of_every_record_as_protoc_does) {
    VELMORA_REQUIRE_PEER("protoc");
    const auto fixture = read_text(test::data_dir / "every_record.txtpb");
    for (const auto packing : {Packing::packed, Packing::unpacked}) {
        const auto bytes = protoc_encode("Capture", fixture, packing);
        // Empty input decodes without error, so without this check an encoding that produced
        // nothing could let both sides agree on an empty capture.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(decoded_text(bytes), protoc_decode(bytes))
            << (packing == Packing::packed ? "packed" : "unpacked");
    }
}

// Looks at the decoded fields directly instead of their printed form, so a mistake in printing
// cannot hide one in decoding. The expected values are those of the fixture text.
TEST(CaptureDecode, keeps_the_numbers_the_format_defines) {
    VELMORA_REQUIRE_PEER("protoc");
    const auto bytes = protoc_encode("Capture", read_text(test::data_dir / "every_record.txtpb"));
    const auto capture = decode_capture(bytes);
    ASSERT_TRUE(capture) << capture.error();
    const auto& contexts = *capture->samples.at(0).contexts;
    // Small negative numbers, which have to come back with their sign.
    EXPECT_EQ(contexts.chunk_x, (std::vector<std::int32_t>{-1, 1, -2}));
    // This is 2^33, which would become 0 if the count were cut to 32 bits.
    EXPECT_EQ(capture->spans.at(0).spans.at(0).seen, 8589934592u);
    // A zero that was sent has to stay distinct from a value that was not: the first player has
    // left_t 0.0, the second has none.
    EXPECT_EQ(capture->net.at(0).players.at(0).left_t, 0.0);
    EXPECT_FALSE(capture->net.at(0).players.at(1).left_t.has_value());
    EXPECT_TRUE(capture->start.at(0).settings->simulation_distance.has_value());
    EXPECT_FALSE(capture->start.at(1).build.has_value());
    // Presence is kept at both levels: the overhead record is there although its
    // timeline_stopped_t is not.
    EXPECT_TRUE(capture->stop.at(1).overhead.has_value());
    EXPECT_FALSE(capture->stop.at(1).overhead->timeline_stopped_t.has_value());
    EXPECT_FALSE(capture->spans.at(0).spans.empty());
    // A plain field that is absent reads as 0, while an optional one, such as tps on the next
    // line, stays empty.
    EXPECT_EQ(capture->history.at(0).samples.at(1).side, 0u);
    EXPECT_FALSE(capture->history.at(0).samples.at(1).tps.has_value());
}

// Pieces of one record encoded apart (each packed or not) and sent one after the other,
// inside the fields that lead to that record: singular records merge, scalars take the last
// value, lists grow. protoc's decoding of the same bytes is the expected result.
struct MergeCase {
    std::string name;
    // The message type that protoc encodes the pieces as; it has to be the record that `path`
    // leads to.
    std::string message;
    std::vector<std::uint32_t> path;  // field numbers from Capture down to the record's list
    // Text and packing of each piece, in sending order, which matters because a later scalar
    // replaces an earlier one.
    std::vector<std::pair<std::string, Packing>> pieces;
};

// The cases cover merged nested records, growing lists, repeated scalars, and lists whose pieces
// mix the packed and unpacked forms.
TEST(CaptureDecode, merges_records_sent_in_pieces_as_protoc_does) {
    VELMORA_REQUIRE_PEER("protoc");
    const std::vector<MergeCase> cases{
        {"build twice",
         "Start",
         {2},
         {{R"(side: 2 build { version: "a" commit: "b" } mods { id: "x" })", Packing::packed},
          {R"(build { commit: "c" features: "f" } mods { id: "y" })", Packing::packed}}},
        {"timing and histogram twice",
         "SpanSummary",
         {16},
         {{"timing { count: 3 slowest_1pct_ms: 5 } histogram { edges_ms: 1 counts: 2 }",
           Packing::packed},
          {"timing { count: 4 slowest_01pct_ms: 9 } histogram { edges_ms: 3 counts: 4 }",
           Packing::unpacked}}},
        {"function tables concatenate",
         "SampleProfile",
         {18},
         {{"functions { name: 1 addr: 10 } weights { slow: true count: 1 }", Packing::packed},
          {"functions { name: 2 addr: 20 } weights { slow: false count: 2 }", Packing::unpacked}}},
        {"counter totals merge",
         "GpuCounter",
         {19, 4},
         {{"total { vertex_shader_invocations: 5 clipper_invocations: 1 }", Packing::packed},
          {"total { clipper_invocations: 7 }", Packing::packed}}},
        {"overhead merges",
         "Stop",
         {23},
         {{"side: 2 overhead { dropped_samples: 1 timeline_stopped_t: 3 }", Packing::packed},
          {"overhead { dropped_messages: 2 }", Packing::packed}}},
        {"ids packed, values one by one",
         "CounterSample",
         {11},
         {{"ids: 1 ids: 2 values: 0.5", Packing::packed},
          {"ids: 3 values: 1.5 values: 2.5", Packing::unpacked}}},
        {"bytes_in mixed",
         "PlayerTraffic",
         {20, 3},
         {{"bytes_in: 1 bytes_in: 2", Packing::unpacked},
          {"bytes_in: 3 bytes_in: 4", Packing::packed}}},
        {"last tps wins",
         "HealthSample",
         {9},
         {{"tps: 1 side: 2", Packing::packed}, {"tps: 2", Packing::packed}}},
        {"gpu counts of a part merge",
         "GpuPartCounts",
         {19, 4, 4},
         {{"counts { vertex_shader_invocations: 5 }", Packing::packed},
          {"counts { clipper_invocations: 7 }", Packing::packed}}},
    };
    for (const auto& c : cases) {
        // The pieces are joined without a key or length between them, so the decoder sees one
        // record in which fields occur again.
        std::string record;
        for (const auto& [text, packing] : c.pieces)
            record += protoc_encode(c.message, text, packing);
        std::string bytes = record;
        // Wrapped from the inside out: for path {19, 4} the record first becomes field 4, and the
        // result then becomes field 19 of the capture.
        for (auto it = c.path.rbegin(); it != c.path.rend(); ++it) bytes = nest(bytes, {*it});
        EXPECT_EQ(decoded_text(bytes), protoc_decode(bytes)) << c.name;
    }
}

// The messages are encoded with extras.proto, which has fields that the capture records lack.
// Skipping has to consume exactly the bytes of each such field, or the known fields after it would
// be misread.
TEST(CaptureDecode, skips_fields_the_records_do_not_define) {
    VELMORA_REQUIRE_PEER("protoc");
    // Unknown fields of every wire type, a group holding a group, before, between and after
    // the known ones, at the top and inside nested records.
    const auto bytes = protoc_encode("Capture", R"(
        format: 3 unknown_varint: 99999999999 unknown_fixed64: 7 unknown_bytes: "xyz"
        UnknownGroup { a: 5 Inner { b: "q" c: 9 } } unknown_fixed32: 4
        strings { before: 1 side: 2 Mid { x: 3 } id: 4 after: 1.5 text: "hi" tail: "t" }
    )",
                                     Packing::packed, "extras.proto");
    // Known fields after an unknown group, and list entries with unknown fields between them.
    const auto second =
        protoc_encode("Capture", R"(UnknownGroup { a: 1 } format: 5)", Packing::packed,
                      "extras.proto") +
        nest(protoc_encode("SlowEvent", "top { name: 1 }", Packing::packed,
                           "extras.proto") +
                 from_hex("f8 01 05") +  // field 31, varint
                 protoc_encode("SlowEvent", "top { name: 2 wall_ms: 1 }", Packing::packed,
                               "extras.proto") +
                 from_hex("fd 01 00 00 00 00") +  // field 31, 32-bit
                 protoc_encode("SlowEvent", "top { name: 3 }", Packing::packed, "extras.proto"),
             {12});
    // The expected text is written out and holds known fields only. The two encodings are decoded
    // as one capture, so format is 5, the later value, and the three top entries end up in a
    // single slow record despite the fields between them.
    EXPECT_EQ(decoded_text(bytes + second),
              "format: 5\n"
              "strings {\n  side: 2\n  id: 4\n  text: \"hi\"\n}\n"
              "slow {\n  top {\n    name: 1\n  }\n  top {\n    name: 2\n    wall_ms: 1\n  }\n"
              "  top {\n    name: 3\n  }\n}\n");
}

// Builds `depth` groups nested in each other with nothing inside, preceded by the bytes of
// `around`. All of them use the same field number, so the end keys match and only the depth can
// cause a failure.
std::string groups(int depth, std::string_view around) {
    std::string bytes;
    // The bytes f3 01 are the varint 243, which is 30 * 8 + 3; the end key 244 has wire type 4
    // instead.
    for (int i = 0; i < depth; ++i) bytes += from_hex("f3 01");  // field 30, start group
    for (int i = 0; i < depth; ++i) bytes += from_hex("f4 01");  // field 30, end group
    return std::string(around) + bytes;
}

// One input with its expected outcome; the error text includes the context pairs, so it also
// checks where the fault was noticed.
struct FaultCase {
    std::string name;
    std::string bytes;
    std::string error;  // after "failed to decode Protobuf message: "; empty: decodes
};

// The inputs are written by hand, since an encoder would not produce most of these faults, and so
// the test needs no protoc.
TEST(CaptureDecode, reports_wire_faults_with_their_context) {
    // Nine bytes of seven set bits with the continuation bit on give 63 bits. A tenth byte may
    // then add only bit 63, so 01 is accepted and 02 is not.
    const std::string ff9(9, '\xff');
    // To read an entry, split it into keys: in 22 04 22 02 18 00, field 4 holds 4 bytes, in which
    // field 4 holds 2 bytes, in which field 3 comes as a varint where a 32-bit value is expected.
    // The ragged float runs are 6 bytes long, so the second float lacks 2. If 2 more bytes follow,
    // the read succeeds and the length is found exceeded; at the end of the input it is an
    // underflow. A record uses up one level of the group depth, hence 99 inside one against 100 at
    // the top.
    const std::vector<FaultCase> cases{
        {"empty input", "", ""},
        {"format over 32 bits keeps the low bits", from_hex("08 80 80 80 80 10"), ""},
        {"ten-byte varint ending in 1", "\x08" + ff9 + "\x01", ""},
        {"ten-byte varint ending in 2", "\x08" + ff9 + "\x02", "Capture.format: invalid varint"},
        {"eleven-byte varint", "\x08" + ff9 + "\xff\x01", "Capture.format: invalid varint"},
        {"varint cut by the end", from_hex("08 ff"), "Capture.format: invalid varint"},
        {"key cut by the end", from_hex("80"), "invalid varint"},
        {"format as a length", from_hex("0a 00"),
         "Capture.format: invalid wire type: LengthDelimited (expected Varint)"},
        {"field number 0", from_hex("00"), "invalid tag value: 0"},
        {"wire type 6", from_hex("0e"), "invalid wire type value: 6"},
        {"wire type 7", from_hex("0f"), "invalid wire type value: 7"},
        {"key above 32 bits", from_hex("80 80 80 80 10"), "invalid key value: 4294967296"},
        {"tps as a varint", from_hex("4a 02 18 00"),
         "HealthSample.tps: Capture.health: invalid wire type: Varint (expected ThirtyTwoBit)"},
        {"tps inside a window", from_hex("22 04 22 02 18 00"),
         "HealthSample.tps: HealthWindow.samples: Capture.history: invalid wire type: Varint "
         "(expected ThirtyTwoBit)"},
        {"step_s as a varint", from_hex("22 02 10 00"),
         "HealthWindow.step_s: Capture.history: invalid wire type: Varint (expected ThirtyTwoBit)"},
        {"span cost of a slow event", from_hex("62 04 3a 02 10 00"),
         "SpanCost.wall_ms: SlowEvent.top: Capture.slow: invalid wire type: Varint (expected "
         "ThirtyTwoBit)"},
        {"strings entry past the end", from_hex("1a 05 08 01"),
         "Capture.strings: buffer underflow"},
        {"strings entry overruns its length", from_hex("1a 01 08 01"),
         "Capture.strings: delimited length exceeded"},
        {"text not UTF-8", from_hex("1a 03 1a 01 ff"),
         "StringEntry.text: Capture.strings: invalid string value: data is not UTF-8 encoded"},
        {"build version not UTF-8", from_hex("12 05 32 03 0a 01 c3"),
         "Build.version: Start.build: Capture.start: invalid string value: data is not UTF-8 "
         "encoded"},
        {"label value cut", from_hex("52 04 22 02 10 ff"),
         "Label.value: CounterDef.labels: Capture.counter_defs: invalid varint"},
        {"empty packed run", from_hex("6a 02 4a 00"), ""},
        {"empty packed varints", from_hex("6a 02 3a 00"), ""},
        {"ragged packed floats, bytes follow", from_hex("6a 08 4a 06 00 00 80 3f 00 00 00 00"),
         "SpanBlock.wall_ms: Capture.span_blocks: delimited length exceeded"},
        {"ragged packed floats at the end", from_hex("6a 08 4a 06 00 00 80 3f 00 00"),
         "SpanBlock.wall_ms: Capture.span_blocks: buffer underflow"},
        {"ragged packed doubles", from_hex("42 05 22 03 00 00 00"),
         "Warning.args: Capture.warnings: buffer underflow"},
        {"double with 7 bytes left", from_hex("3a 08 11 00 00 00 00 00 00 00"),
         "Mark.t: Capture.marks: buffer underflow"},
        {"timing key with field 0", from_hex("82 01 03 52 01 00"),
         "SpanSummary.timing: Capture.spans: invalid tag value: 0"},
        {"timing as a varint", from_hex("82 01 02 50 00"),
         "SpanSummary.timing: Capture.spans: invalid wire type: Varint (expected LengthDelimited)"},
        {"weights key cut", from_hex("92 01 02 4a 01 ff"),
         "SampleProfile.weights: Capture.samples: invalid varint"},
        {"period as 32-bit", from_hex("92 01 07 12 05 1d 00 00 00 00"),
         "SampleKind.period: SampleProfile.kinds: Capture.samples: invalid wire type: "
         "ThirtyTwoBit (expected SixtyFourBit)"},
        {"timeline_stopped_t as 32-bit", from_hex("ba 01 07 22 05 3d 00 00 00 00"),
         "Overhead.timeline_stopped_t: Stop.overhead: Capture.stop: invalid wire type: "
         "ThirtyTwoBit (expected SixtyFourBit)"},
        {"part counts key cut", from_hex("9a 01 05 22 03 22 01 80"),
         "GpuCounter.parts: GpuPasses.counters: Capture.gpu: invalid varint"},
        {"gpu counts of a part", from_hex("9a 01 07 22 05 22 03 12 01 0d"),
         "GpuCounts.vertex_shader_invocations: GpuPartCounts.counts: GpuCounter.parts: "
         "GpuPasses.counters: Capture.gpu: invalid wire type: ThirtyTwoBit (expected Varint)"},
        {"total_ms cut", from_hex("c2 01 04 12 02 1d 00"),
         "GpuFrame.total_ms: GpuFrames.frames: Capture.gpu_frames: buffer underflow"},
        {"body not UTF-8", from_hex("b2 01 03 1a 01 80"),
         "Attachment.body: Capture.attachments: invalid string value: data is not UTF-8 encoded"},
        {"unknown fixed64 cut", from_hex("f1 01 00"), "buffer underflow"},
        {"unknown length past the end", from_hex("f2 01 05 00"), "buffer underflow"},
        {"unknown field skipped inside a record", from_hex("1a 05 f0 01 01 08 02"), ""},
        {"unknown field of a record cut", from_hex("1a 02 f1 01"),
         "Capture.strings: buffer underflow"},
        {"end group outside a group", from_hex("f4 01"), "unexpected end group tag"},
        {"group closed by another number", from_hex("f3 01 fc 01"), "unexpected end group tag"},
        {"group never closed", from_hex("f3 01 08 01"), "invalid varint"},
        {"groups 100 deep at the top", groups(100, ""), ""},
        {"groups 101 deep at the top", groups(101, ""), "recursion limit reached"},
        {"groups 99 deep in a record", nest(groups(99, ""), {3}), ""},
        {"groups 100 deep in a record", nest(groups(100, ""), {3}),
         "Capture.strings: recursion limit reached"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_capture(c.bytes);
        if (c.error.empty()) {
            // The message is built only when the check fails, so error() is not called on a
            // capture that decoded.
            EXPECT_TRUE(decoded) << c.name << ": " << decoded.error();
        } else {
            // ASSERT ends the whole test here, because error() must not be read from a successful
            // result; the cases after this one are then not run.
            ASSERT_FALSE(decoded) << c.name;
            EXPECT_EQ(decoded.error(), "failed to decode Protobuf message: " + c.error) << c.name;
        }
    }
}

// Valid but unusual encodings, where the question is which value comes out and not whether
// decoding succeeds. Protoc's reading is the reference, so no expected values are listed.
TEST(CaptureDecode, protoc_agrees_on_the_values_of_odd_encodings) {
    VELMORA_REQUIRE_PEER("protoc");
    // Several varints are wider than their field: 85 80 80 80 10 is 2^32 + 5, of which the low 32
    // bits are 5. Others give a flag a number above 1, or send list entries one by one instead of
    // as a packed run.
    const std::vector<std::string> inputs{
        from_hex("08 ff ff ff ff ff ff ff ff ff 01"),  // format: low 32 bits of 2^64-1
        from_hex("6a 06 58 80 80 80 80 10"),           // SpanBlock seen over 32 bits
        from_hex("92 01 07 42 05 2a 03 01 02 03"),     // chunk_x 1, 2, 3 packed
        from_hex("92 01 06 4a 04 28 02 28 00"),        // weights slow 2 and 0
        from_hex("9a 01 04 12 02 28 05"),              // device counters 5
        from_hex("12 02 68 02"),                       // same_process 2
        from_hex("1a 00 1a 00"),                       // two empty entries
        from_hex("32 08 22 06 10 85 80 80 80 10"),     // dimension chunks over 32 bits
    };
    // The inputs have no names, so the index identifies the one that failed.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(decoded_text(inputs[i]), protoc_decode(inputs[i])) << i;
}

// Checks that the limit counts the memory of the decoded records and not the size of the input,
// which is only 20000 bytes here.
TEST(CaptureDecode, refuses_a_capture_that_would_take_too_much_memory) {
    // Empty records cost two bytes each on the wire but a whole record in memory.
    std::string bytes;
    // Field 2 with length 0, an empty start record.
    for (int i = 0; i < 10000; ++i) bytes += from_hex("12 00");
    // Shows that the input itself is valid, so the refusal below can only come from the smaller
    // limit.
    ASSERT_TRUE(decode_capture(bytes));
    // 65536 bytes for 10000 records leaves less than 7 bytes for each, far below the size of a
    // start record.
    const auto refused = decode_capture(bytes, 64 * 1024);
    ASSERT_FALSE(refused);
    // The text has no "failed to decode" prefix and no field context, and the limit is given in
    // bytes because it is not a whole number of MiB.
    EXPECT_EQ(refused.error(),
              "the decoded capture would take more than 65536 bytes of memory, the most that is "
              "allowed");
}

}  // namespace
}  // namespace velmora::capture
