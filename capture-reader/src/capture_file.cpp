// Reading capture files: the completeness test (whole-file and polled) and read_capture.
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "gzip_member.hpp"
#include "velmora/capture/capture_file.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"
#include "wire_decoder.hpp"

namespace velmora::capture {

namespace {

// Gzip-compressed captures go through one chunked loop shape: read a block, feed it to a
// GzipMember, stop when the member completes. The completeness test throws the decompressed output
// away and keeps its file and member between polls, so a growing file is read onward rather than
// from the start. read_capture instead gathers the output in memory under a limit and hands it to
// decode_capture. Failures are reported with the path in front.
constexpr std::size_t chunk_size = 64 * 1024;

core::Error path_error(const std::filesystem::path& path, std::string_view text) {
    return core::Error(fmt::format("{}: {}", path.string(), text));
}

// Accepts every piece of output, so checking completeness needs no memory for the decompressed
// capture and has no size limit.
bool discard(void*, const std::uint8_t*, std::size_t) {
    return true;
}

// Feeds everything the file holds from where it stands. True when the member completed,
// false when the file ended first.
std::expected<bool, core::Error> feed_rest(const std::filesystem::path& path, platform::File& file,
                                           GzipMember& member, std::uintmax_t& consumed) {
    std::array<std::uint8_t, chunk_size> buffer;
    for (;;) {
        const auto read = file.read_some(std::as_writable_bytes(std::span(buffer)));
        if (!read) return std::unexpected(core::file_error(path, read.error()));
        if (*read == 0) return false;
        // Counts compressed bytes read from the file, which is what poll compares with the file's
        // size.
        consumed += *read;
        const auto fed = member.feed(std::span(buffer.data(), *read), discard, nullptr);
        if (!fed) return std::unexpected(path_error(path, fed.error().text));
        if (*fed) return true;
    }
}

}  // namespace

std::expected<bool, core::Error> capture_file_is_complete(const std::filesystem::path& path) {
    CaptureCompletion check(path);
    return check.poll();
}

CaptureCompletion::CaptureCompletion(std::filesystem::path path) : path_(std::move(path)) {}
CaptureCompletion::~CaptureCompletion() = default;
CaptureCompletion::CaptureCompletion(CaptureCompletion&&) noexcept = default;
CaptureCompletion& CaptureCompletion::operator=(CaptureCompletion&&) noexcept = default;

std::expected<bool, core::Error> CaptureCompletion::poll() {
    // Completion is final: later polls answer without looking at the file again.
    if (complete_) return true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    if (ec) return std::unexpected(core::file_error(path_, ec));
    // An empty file counts as not finished yet, not as an error.
    if (size == 0) return false;
    // A file shorter than what was already read cannot be the same content, so reading restarts:
    // with 70000 bytes consumed, a size of 50000 reopens it. The first poll and the one after a
    // failure also come here, having no open file.
    if (size < consumed_ || !file_.is_open()) {
        auto opened = platform::File::open_read(path_);
        if (!opened) return std::unexpected(core::file_error(path_, opened.error()));
        file_ = std::move(*opened);
        member_ = std::make_unique<GzipMember>();
        consumed_ = 0;
    }
    const auto done = feed_rest(path_, file_, *member_, consumed_);
    if (!done) {
        // A damaged file is judged afresh at the next poll, not from a reader left mid-fault.
        file_ = platform::File();
        member_.reset();
        return std::unexpected(done.error());
    }
    // The file and member stay as they are, so the next poll carries on at the first unread byte.
    if (!*done) return false;
    complete_ = true;
    file_ = platform::File();
    member_.reset();
    return true;
}

namespace {

struct Collected {
    std::string bytes;
    std::size_t limit;
};

bool collect(void* context, const std::uint8_t* data, std::size_t size) {
    auto& out = *static_cast<Collected*>(context);
    // Subtracting avoids an overflowing sum, and cannot wrap because the stored size never passes
    // the limit. With a limit of 100 and 90 held, 10 more bytes fit, while 11 are refused and none
    // of them is stored.
    if (size > out.limit - out.bytes.size()) return false;
    out.bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
}

}  // namespace

std::expected<Capture, core::Error> read_capture(const std::filesystem::path& path,
                                                 const ReadLimits& limits) {
    auto opened = platform::File::open_read(path);
    if (!opened) return std::unexpected(core::file_error(path, opened.error()));
    GzipMember member;
    Collected collected{{}, limits.max_decompressed_bytes};
    std::array<std::uint8_t, chunk_size> buffer;
    for (;;) {
        const auto read = opened->read_some(std::as_writable_bytes(std::span(buffer)));
        if (!read) return std::unexpected(core::file_error(path, read.error()));
        // Unlike in poll, running out of bytes before the member completes is an error here.
        if (*read == 0) return std::unexpected(path_error(path, member.early_end().text));
        const auto fed = member.feed(std::span(buffer.data(), *read), collect, &collected);
        if (!fed) {
            if (fed.error().kind == GzipFailureKind::sink_refused)
                return std::unexpected(path_error(
                    path, fmt::format("the capture is larger than {} once decompressed, the "
                                      "most that is read",
                                      wire::limit_text(limits.max_decompressed_bytes))));
            return std::unexpected(path_error(path, fed.error().text));
        }
        if (*fed) break;
    }
    // This second limit is separate from the one on decompressed bytes: it bounds what the decoder
    // charges for the values it builds.
    auto decoded = decode_capture(collected.bytes, limits.max_decoded_bytes);
    if (!decoded) return std::unexpected(path_error(path, decoded.error()));
    return std::move(*decoded);
}

}  // namespace velmora::capture
