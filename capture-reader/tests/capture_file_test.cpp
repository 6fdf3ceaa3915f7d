// Capture files: the name rule, the gzip framing as python3's gzip and zlib write it (several
// members, trailing bytes, header fields, damage, a cut at every offset), the completeness
// test as a file grows, and the limits on what reading may hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_peers.hpp"
#include "velmora/capture/capture_file.hpp"
#include "velmora/capture/decode.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::capture {
namespace {

using test::python;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each false case breaks one rule of the name, so a failure shows which check went wrong: a date
// the calendar lacks, a time part out of range, a wrong digit count, letter case, separator or
// suffix, or a non-digit where a digit belongs.
TEST(CaptureFileName, follows_the_calendar) {
    // February 29 covers the whole leap-year rule: 2024 divides by 4 and passes, 1900 divides by
    // 100 but not by 400 and fails, 2000 divides by 400 and passes. Year 0000 divides by 400 too,
    // so it counts as a leap year. Seconds stop at 59, so 120060 is refused and no leap second is
    // allowed.
    const std::vector<std::pair<std::string, bool>> cases{
        {"profile-20251107-143844Z.vmperf", true},   {"profile-20240229-235959Z.vmperf", true},
        {"profile-20000229-000000Z.vmperf", true},   {"profile-00000229-000000Z.vmperf", true},
        {"profile-99991231-235959Z.vmperf", true},   {"profile-20230229-120000Z.vmperf", false},
        {"profile-19000229-120000Z.vmperf", false},  {"profile-20251131-120000Z.vmperf", false},
        {"profile-20250431-120000Z.vmperf", false},  {"profile-20250001-120000Z.vmperf", false},
        {"profile-20251301-120000Z.vmperf", false},  {"profile-20251100-120000Z.vmperf", false},
        {"profile-20251107-240000Z.vmperf", false},  {"profile-20251107-126000Z.vmperf", false},
        {"profile-20251107-120060Z.vmperf", false},  {"profile-20251107-14384Z.vmperf", false},
        {"profile-20251107-1438440Z.vmperf", false}, {"PROFILE-20251107-143844Z.vmperf", false},
        {"profile-20251107-143844z.vmperf", false},  {"profile-20251107-143844Z.vmperf.gz", false},
        {"profile-20251107_143844Z.vmperf", false},  {"profile-2025110a-143844Z.vmperf", false},
        {"profile-+0251107-143844Z.vmperf", false},  {"", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_capture_file_name(name), valid) << name;
}

// A small capture with a server side, as protoc encodes it.
std::string sample_capture() {
    // The records all carry side 2, and the fields span several record types, so text printed from
    // a decoded copy shows whether anything was lost on the way through gzip.
    return test::protoc_encode("Capture", R"(
        format: 1 start { side: 2 kind: 1 }
        strings { side: 2 id: 1 text: "tick" }
        stop { side: 2 t: 60 })");
}

// python3 writes gzip files of one payload, each framed as its name says (one python run
// for them all).
void write_gzips(const std::string& payload,
                 const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
    // member() builds the header by hand to set flags and field lengths that the gzip module gives
    // no control over. Window bits of -15 make zlib emit raw deflate data with no wrapper, so the
    // script adds the ten-byte header and the little-endian CRC-32 and length itself. Flags 0x1e
    // announce an extra field, a name, a comment and a header checksum, which must follow in that
    // order. That checksum is the fixed pair 12 34, not one computed from the header.
    const std::string program = R"(
import gzip, sys, zlib, struct
payload = open(sys.argv[1], 'rb').read()
def member(data, flags=0, fields=b''):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    header = b'\x1f\x8b\x08' + bytes([flags]) + b'\0\0\0\0\0\xff' + fields
    return header + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)
def framed(framing):
  out = None
  if framing == 'plain': out = gzip.compress(payload, mtime=0)
  elif framing == 'named':
      import io
      buffer = io.BytesIO()
      with gzip.GzipFile(filename='capture.bin', mode='wb', fileobj=buffer, mtime=0) as f: f.write(payload)
      out = buffer.getvalue()
  elif framing == 'two members': out = gzip.compress(payload) + gzip.compress(b'\xff\xff junk')
  elif framing == 'trailing bytes': out = gzip.compress(payload) + b'not gzip at all'
  elif framing == 'every header field':
      out = member(payload, 0x1e, struct.pack('<H', 4) + b'ab\x01\x02' + b'name\0' + b'comment\0' + b'\x12\x34')
  elif framing == 'longest name': out = member(payload, 0x08, b'n' * 65535 + b'\0')
  elif framing == 'name too long': out = member(payload, 0x08, b'n' * 65536 + b'\0')
  elif framing == 'comment too long, unterminated': out = member(payload, 0x10, b'c' * 70000)
  elif framing == 'bad crc':
      out = bytearray(gzip.compress(payload)); out[-8] ^= 1; out = bytes(out)
  elif framing == 'bad size':
      out = bytearray(gzip.compress(payload)); out[-1] ^= 1; out = bytes(out)
  elif framing == 'corrupt deflate': out = b'\x1f\x8b\x08\0\0\0\0\0\0\xff' + b'\xff' * 20
  elif framing == 'not gzip': out = b'PK\x03\x04 this is a zip file'
  elif framing == 'reserved flag': out = b'\x1f\x8b\x08\x20' + gzip.compress(payload)[4:]
  return out
for i in range(2, len(sys.argv), 2):
  open(sys.argv[i + 1], 'wb').write(framed(sys.argv[i]))
)";
    TempDir scratch;
    // The payload travels through a file because a command-line argument ends at the first NUL
    // byte, and encoded captures may contain NULs.
    write_file(scratch / "payload", payload);
    std::vector<std::string> args{(scratch / "payload").string()};
    // The script reads its arguments in pairs from index 2, after the payload path at index 1, so
    // a framing and its path must be pushed together and in this order.
    for (const auto& [framing, path] : files) {
        args.push_back(framing);
        args.push_back(path.string());
    }
    python(program, args);
}

void write_gzip(const std::filesystem::path& path, const std::string& payload,
                std::string framing) {
    write_gzips(payload, {{std::move(framing), path}});
}

// What follows the first member must neither join the capture nor cause an error, whether it is a
// second valid member or plain text. The longest name has 65535 bytes before its terminating NUL;
// one byte more is refused in the damage test.
TEST(CaptureFile, reads_the_first_member_whatever_follows_it) {
    VELMORA_REQUIRE_PEER("protoc");
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    const auto payload = sample_capture();
    // The reference comes from decoding the payload directly, with no gzip involved, so a
    // difference below can only come from the framing or the file reading.
    const auto expected = capture_text(*decode_capture(payload));
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto* framing :
         {"plain", "named", "two members", "trailing bytes", "every header field", "longest name"})
        files.emplace_back(framing, dir / framing);
    write_gzips(payload, files);
    for (const auto& [framing, path] : files) {
        const auto complete = capture_file_is_complete(path);
        ASSERT_TRUE(complete) << framing << ": " << complete.error();
        EXPECT_TRUE(*complete) << framing;
        const auto capture = read_capture(path);
        ASSERT_TRUE(capture) << framing << ": " << capture.error();
        EXPECT_EQ(capture_text(*capture), expected) << framing;
    }
}

// The checksum cases flip one bit each in the trailer. Byte -8 is the lowest byte of the CRC, and
// byte -1 is the highest byte of the length, so that length is off by 16 MiB while the data itself
// stays intact. Both give the same message.
TEST(CaptureFile, names_each_kind_of_damage) {
    VELMORA_REQUIRE_PEER("protoc");
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    // The 70000-byte comment has no NUL of its own, so the error has to come from the length limit
    // and not from finding an end. In the corrupt deflate case the first 0xff sets the block type
    // bits to 3, which deflate reserves.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"name too long", "gzip header field too long"},
        {"comment too long, unterminated", "gzip header field too long"},
        {"bad crc", "corrupt gzip stream does not have a matching checksum"},
        {"bad size", "corrupt gzip stream does not have a matching checksum"},
        {"corrupt deflate", "corrupt deflate stream"},
        {"not gzip", "invalid gzip header"},
        {"reserved flag", "invalid gzip header"},
    };
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto& [framing, text] : cases) files.emplace_back(framing, dir / framing);
    write_gzips(sample_capture(), files);
    for (const auto& [framing, text] : cases) {
        const auto path = dir / framing;
        // The one-off check, the repeated poll and the full read must all report the same text,
        // prefixed with the path, so a caller sees the same reason whichever it used first.
        const auto expected = path.string() + ": " + text;
        const auto complete = capture_file_is_complete(path);
        ASSERT_FALSE(complete) << framing;
        EXPECT_EQ(complete.error().message, expected) << framing;
        // Polled again, a damaged file stays damaged.
        CaptureCompletion completion(path);
        for (int poll = 0; poll < 2; ++poll) {
            const auto polled = completion.poll();
            ASSERT_FALSE(polled) << framing;
            EXPECT_EQ(polled.error().message, expected) << framing;
        }
        const auto capture = read_capture(path);
        ASSERT_FALSE(capture) << framing;
        EXPECT_EQ(capture.error().message, expected) << framing;
    }
}

// A cut file gives two different answers. The completeness check returns false without an error,
// since more bytes may still arrive, while a full read fails, since it needs the whole stream now.
TEST(CaptureFile, a_file_cut_anywhere_is_still_being_written) {
    VELMORA_REQUIRE_PEER("protoc");
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    const auto whole_path = dir / "whole";
    write_gzip(whole_path, sample_capture(), "named");
    const auto whole = read_file(whole_path);
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    // The named header is 10 + 12 bytes; the trailer is the last 8.
    const std::size_t header_end = 22;
    const std::size_t trailer_start = whole.size() - 8;
    // The loop stops one byte short of the whole file, so the last round lacks just the final
    // trailer byte and must still count as incomplete.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        write_file(path, whole.substr(0, size));
        const auto complete = capture_file_is_complete(path);
        ASSERT_TRUE(complete) << size << ": " << complete.error();
        EXPECT_FALSE(*complete) << size;
        const auto capture = read_capture(path);
        ASSERT_FALSE(capture) << size;
        // At size 22 the header is whole but no deflate data has arrived, so the message changes
        // to the deflate one. At trailer_start the deflate data is whole and only the trailer is
        // missing, so it changes back.
        const char* text = size < header_end      ? "unexpected end of file"
                           : size < trailer_start ? "incomplete deflate stream"
                                                  : "unexpected end of file";
        EXPECT_EQ(capture.error().message, path.string() + ": " + text) << size;
    }
    write_file(path, whole);
    EXPECT_TRUE(*capture_file_is_complete(path));
}

TEST(CaptureFile, short_files_are_not_judged_before_a_whole_header_is_there) {
    TempDir dir;
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    // The last two cases sit on either side of the fixed header length: "not gzip!" has nine bytes
    // and is only incomplete, and "not gzip!!" has ten and is refused. Even "PK", which can never
    // start a gzip file, is not refused early.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"PK\x03", ""}, {"not gzip!", ""}, {"not gzip!!", "invalid gzip header"}};
    for (const auto& [bytes, error] : cases) {
        write_file(path, bytes);
        const auto complete = capture_file_is_complete(path);
        if (error.empty()) {
            ASSERT_TRUE(complete) << bytes;
            EXPECT_FALSE(*complete) << bytes;
        } else {
            ASSERT_FALSE(complete) << bytes;
            EXPECT_EQ(complete.error().message, path.string() + ": " + error);
        }
    }
    // An empty file read whole has nothing to decode, not an empty capture.
    write_file(path, "");
    EXPECT_EQ(read_capture(path).error().message, path.string() + ": unexpected end of file");
}

// Here the gzip framing is whole and holds zero bytes, which protobuf reads as a message with no
// fields set. That differs from a file of zero bytes, which has no gzip header and is an error.
TEST(CaptureFile, an_empty_stream_is_an_empty_capture) {
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    const auto path = dir / "c";
    write_gzip(path, "", "plain");
    const auto capture = read_capture(path);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture_text(*capture), "");
}

TEST(CaptureFile, polling_a_growing_file_is_false_until_its_last_byte) {
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    // Incompressible bytes, so the file is long and each append ends inside the deflate data.
    std::string payload;
    // A fixed seed gives the same payload on every run. The unsigned multiplication wraps by
    // design, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    std::uint64_t state = 1;
    for (int i = 0; i < 300'000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        payload += static_cast<char>(state >> 56);
    }
    write_gzip(dir / "whole", payload, "plain");
    const auto whole = read_file(dir / "whole");
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    write_file(path, "");
    // One object lives through all the appends, so whatever it keeps between polls has to stay
    // correct when new bytes arrive at arbitrary places.
    CaptureCompletion completion(path);
    std::size_t written = 0;
    // The first step leaves five bytes, half a header. The steps add up to 290006 bytes, less than
    // the roughly 300000 the compressed file needs, so no poll in the loop may return true.
    for (const std::size_t step : {5, 40'000, 1, 100'000, 150'000}) {
        {
            // The inner scope closes the stream before the poll; otherwise the appended bytes
            // could still sit in its buffer and the poll would see an older length.
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << whole.substr(written, step);
        }
        written += step;
        const auto polled = completion.poll();
        ASSERT_TRUE(polled) << polled.error();
        EXPECT_FALSE(*polled) << written;
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << whole.substr(written);
    }
    EXPECT_TRUE(*completion.poll());
    // A second poll finds no new bytes and must still say true, so completion holds once reached.
    EXPECT_TRUE(*completion.poll());
}

TEST(CaptureFile, polling_starts_over_when_the_file_was_replaced_by_a_shorter_one) {
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    // The long file is cut at half its length plus eight bytes, which is still longer than the
    // one-member file that replaces it. Progress kept from the first poll would then lie past the
    // new end.
    write_gzips(std::string(100, 'x'), {{"two members", dir / "long"}, {"plain", dir / "short"}});
    const auto long_file = read_file(dir / "long");
    write_file(path, long_file.substr(0, long_file.size() / 2 + 8));
    CaptureCompletion completion(path);
    // Only the absence of an error matters here; whether this prefix counts as complete is left
    // open.
    ASSERT_TRUE(completion.poll());
    write_file(path, read_file(dir / "short"));
    const auto polled = completion.poll();
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_TRUE(*polled);
}

// A file that does not exist is an error, not a file still being written, so a caller cannot wait
// on it forever by mistake.
TEST(CaptureFile, a_missing_file_gives_the_system_text) {
    TempDir dir;
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    const auto complete = capture_file_is_complete(path);
    ASSERT_FALSE(complete);
    EXPECT_EQ(complete.error().message, path.string() + ": No such file or directory");
    EXPECT_EQ(read_capture(path).error().message, path.string() + ": No such file or directory");
}

TEST(CaptureFile, refuses_captures_past_the_limits) {
    VELMORA_REQUIRE_PEER("python3");
    TempDir dir;
    const auto path = dir / "profile-20251107-143844Z.vmperf";
    // 256 KiB of empty Start records: a few hundred bytes on disk, each record two bytes of
    // wire and a whole Start in memory.
    std::string payload;
    // The length 2 is passed explicitly because the second byte is NUL, where a plain C string
    // would end. 0x12 is field 2 with wire type 2 (2 * 8 + 2 = 18), and the zero after it is the
    // record's length.
    for (int i = 0; i < 128 * 1024; ++i) payload += std::string("\x12\0", 2);
    write_gzip(path, payload, "plain");
    EXPECT_LT(std::filesystem::file_size(path), 4096u);

    // The limit is inclusive: 128 * 1024 records of two bytes make exactly 262144 bytes, which is
    // 256 << 10, and they are accepted. With one byte less allowed, the next read is refused.
    const auto big_enough = read_capture(path, {.max_decompressed_bytes = 256 << 10});
    ASSERT_TRUE(big_enough) << big_enough.error();
    EXPECT_EQ(big_enough->start.size(), payload.size() / 2);

    const auto too_long = read_capture(path, {.max_decompressed_bytes = (256 << 10) - 1});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message,
              path.string() +
                  ": the capture is larger than 262143 bytes once decompressed, the most that "
                  "is read");
    // 16 MiB shared by 131072 records leaves 128 bytes for each, and the decoded records are
    // expected to need more. The small wire size does not help, since this limit counts memory
    // after decoding.
    const auto too_big = read_capture(path, {.max_decoded_bytes = 16 << 20});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message,
              path.string() +
                  ": the decoded capture would take more than 16 MiB of memory, the most that is "
                  "allowed");
}

}  // namespace
}  // namespace velmora::capture
