// A small protobuf writer for the few capture records the step needs, and zlib's own gzip
// framing around it (deflateInit2 with the gzip wrapper), independent of the reader's parser.
#include "capture_writer.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::test_engine {
namespace {

// Builds a capture message from a scenario step, compresses it and writes it under reports/.
// Message is an append-only encoder: its methods add one tagged field to a byte string and return
// the object, so fields chain in call order. build() turns the JSON step into nested messages,
// gzip() packs the finished bytes in memory, and write_capture() runs both before it touches the
// disk, so a step that fails to encode leaves no file behind.
class Message {
  public:
    // The key in front of a value is the field number shifted left by three, with the wire type in
    // the low bits: 0 here, 1 for eight bytes, 2 for length-prefixed, 5 for four bytes. Field 23
    // gives 184, which is itself a varint of two bytes, B8 01.
    Message& varint(std::uint32_t number, std::uint64_t value) {
        put_varint(std::uint64_t{number} << 3);
        put_varint(value);
        return *this;
    }
    Message& float32(std::uint32_t number, float value) {
        put_varint(std::uint64_t{number} << 3 | 5);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        // Shifting out the low byte first gives the little-endian order protobuf requires,
        // whatever the byte order of the host.
        for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(bits >> (8 * i));
        return *this;
    }
    Message& float64(std::uint32_t number, double value) {
        put_varint(std::uint64_t{number} << 3 | 1);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, 8);
        for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>(bits >> (8 * i));
        return *this;
    }
    Message& bytes(std::uint32_t number, const std::string& value) {
        put_varint(std::uint64_t{number} << 3 | 2);
        put_varint(value.size());
        bytes_ += value;
        return *this;
    }
    // The inner bytes are copied with their length in front, so a nested message must be complete
    // before it is added; later changes to it don't reach the outer one.
    Message& message(std::uint32_t number, const Message& inner) {
        return bytes(number, inner.bytes_);
    }
    [[nodiscard]] const std::string& data() const { return bytes_; }

  private:
    // Seven bits go out per byte, lowest group first, with the top bit set while more follow. 300
    // becomes AC 02: the low seven bits 2C with 80 added, then 300 >> 7 = 2. Zero still writes one
    // byte.
    void put_varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes_ += static_cast<char>(value | 0x80);
            value >>= 7;
        }
        bytes_ += static_cast<char>(value);
    }
    std::string bytes_;
};

constexpr std::uint32_t server = 2;
constexpr std::uint32_t client = 1;

Message build(const nlohmann::json& step) {
    Message capture;
    capture.varint(1, 1);
    capture.message(2, Message().varint(1, client).varint(2, 2));
    capture.message(2, Message().varint(1, server).varint(2, step.value("kind", 1)));
    capture.message(3, Message().varint(1, client).varint(2, 1).bytes(3, "client tick"));
    Message ticks;
    ticks.varint(1, server).varint(3, 1).varint(4, step.value("ticks", std::uint64_t{0}));
    // Ids start at 1 and advance for unnamed phases too, so a span without a string entry keeps
    // its own id and can't pick up the name of a neighbour. The client's string also uses id 1, so
    // a reader has to match on side and id together.
    std::uint32_t id = 0;
    for (const auto& phase : step.value("phases", nlohmann::json::array())) {
        ++id;
        ticks.message(5, Message().varint(1, id).float64(4, phase.value("wall_ms", 0.0)));
        if (phase.contains("name") && phase["name"].is_string())
            capture.message(3, Message().varint(1, server).varint(2, id).bytes(
                                   3, phase["name"].get<std::string>()));
    }
    for (const auto& s : step.value("samples", nlohmann::json::array())) {
        Message sample;
        sample.varint(1, server);
        // An absent key leaves the field out altogether, which differs from the zeros written
        // below for the other missing values.
        if (s.contains("tps")) sample.float32(3, s["tps"].get<float>());
        if (s.contains("mspt_avg")) sample.float32(4, s["mspt_avg"].get<float>());
        if (s.contains("mspt_max")) sample.float32(7, s["mspt_max"].get<float>());
        sample.float32(15, s.value("cpu_process_cores", 0.0f));
        sample.float32(17, s.value("rss_mb", 0.0f));
        sample.varint(23, s.value("players", 0u));
        sample.varint(24, s.value("chunks", 0u));
        sample.varint(25, s.value("entities", 0u));
        capture.message(9, sample);
    }
    // The client sample reuses fields 17 and 23, which carry rss_mb and players for the server,
    // with values that would stand out in a summary that mixed the sides.
    capture.message(9, Message().varint(1, client).float32(8, 60).float32(17, 9999).varint(23, 99));
    capture.message(16, ticks);
    if (step.contains("stop_t"))
        capture.message(23, Message().varint(1, server).float64(2, step["stop_t"].get<double>()));
    return capture;
}

bool gzip(const std::string& in, std::string& out) {
    z_stream z{};
    // Window bits 15 plus 16 asks zlib for the largest window with a gzip header and trailer
    // instead of the zlib ones.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // The bound depends on the parameters set by deflateInit2, so it comes after that call. It
    // leaves room for the whole result, which lets a single Z_FINISH call reach Z_STREAM_END.
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool ended = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    return ended;
}

}  // namespace

bool write_capture(const nlohmann::json& step, std::string& error) {
    std::string file;
    try {
        // The temporary Message lives until the end of this full expression, so the reference from
        // data() stays valid throughout gzip().
        if (!gzip(build(step).data(), file)) {
            error = "capture: deflate failed";
            return false;
        }
    } catch (const nlohmann::json::exception& e) {
        error = std::string("capture: ") + e.what();
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories("reports", ec);
    const auto path = std::filesystem::path("reports") /
                      step.value("name", std::string("profile-20251107-143844Z.vmperf"));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    // Closing before the test flushes buffered bytes, so a write that fails only at that point is
    // reported as well. A folder that could not be created shows up here too, since the stream
    // then fails to open.
    out.close();
    if (!out) {
        error = "capture: cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace velmora::test_engine
