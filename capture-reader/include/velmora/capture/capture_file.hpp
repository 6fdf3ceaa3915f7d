// Capture files in a server folder's reports/: the name rule, the test for a file that the
// engine has finished writing, and reading one whole into a `Capture`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "velmora/capture/capture.hpp"
#include "velmora/capture/decode.hpp"
#include "velmora/core/error.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::capture {

// "profile-YYYYMMDD-HHMMSSZ.vmperf" with a real calendar date and time of day (years 0000 to
// 9999, leap years by the Gregorian rule). The name alone, no folder.
[[nodiscard]] bool is_capture_file_name(std::string_view name);

// Whether the engine has finished writing the capture: its first gzip member is whole and its
// trailer matches. A member cut short is false (still being written); any other damage is the
// gzip layer's error. The protobuf content is not looked at.
[[nodiscard]] std::expected<bool, core::Error> capture_file_is_complete(
    const std::filesystem::path& path);

class GzipMember;

// The same test for a caller that polls one file as it grows: each poll inflates only what
// was appended since the last one, so a long capture is not inflated whole at every poll. A
// file that got smaller than what was already read has been replaced and is read afresh.
class CaptureCompletion {
  public:
    explicit CaptureCompletion(std::filesystem::path path);
    ~CaptureCompletion();
    CaptureCompletion(CaptureCompletion&&) noexcept;
    CaptureCompletion& operator=(CaptureCompletion&&) noexcept;

    [[nodiscard]] std::expected<bool, core::Error> poll();

  private:
    std::filesystem::path path_;
    platform::File file_;
    std::unique_ptr<GzipMember> member_;
    std::uintmax_t consumed_ = 0;
    bool complete_ = false;
};

// What reading a capture may take: the decompressed bytes are held whole, and the decoded
// records cost more again, so both are capped.
struct ReadLimits {
    std::size_t max_decompressed_bytes = std::size_t{512} << 20;
    std::size_t max_decoded_bytes = default_max_decoded_bytes;
};

// Opens, decompresses and decodes one capture file. The error is one line: "PATH: " and then
// the system's text, the gzip layer's text, the decode error, or the limit that was passed.
[[nodiscard]] std::expected<Capture, core::Error> read_capture(const std::filesystem::path& path,
                                                               const ReadLimits& limits = {});

}  // namespace velmora::capture
