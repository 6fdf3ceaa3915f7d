// Standard output through the pipe writer on its handle, which the writer does not own here.
#include "velmora/platform/standard_output.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include "velmora/platform/pipe.hpp"

namespace velmora::platform {

std::expected<void, std::error_code> write_standard_output(std::string_view text) {
#ifdef _WIN32
    const PipeHandle out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
#else
    const PipeHandle out = 1;
#endif
    PipeWriter writer{PipeEnd(out)};
    auto written = writer.write_all(text);
    (void)writer.end().release();
    return written;
}

}  // namespace velmora::platform
